// XDCAM HD50 at 1080i25 through our encoder filter beside the ffmpeg tool's
// mpeg2video encoder with the same settings on the same pictures, in the
// same run. The default run codes a second; VORLAN_BENCH_FULL=1 ten seconds.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <trv/glue/ref_counted.h>
#include <trv/glue/sample.h>
#include <trv/identifiers.h>
#include <trv/property.h>
#include <trv/property_ids.h>
#include <trv/property_payloads.h>

#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "xdcam_encoder.h"

namespace {

using namespace vorlan::test;

class Count final : public trv::RefCounted<TRVFilter> {
 public:
  int frames = 0;
  const char* getName() override { return "count"; }
  TRVStatus setProperty(TRVProperty*) override { return 0; }
  TRVStatus getProperty(TRVProperty*) override { return 8; }
  TRVStatus append(TRVFilter*) override { return 0; }
  TRVStatus process(TRVSample*) override {
    ++frames;
    return 0;
  }
  TRVStatus endOfStream(int32_t, int32_t) override { return 0; }
};

class Encoder final : public trv::xdcam::XdcamEncoderFilter {};

constexpr size_t kDistinct = 10;  // pictures cycled, so memory stays small

}  // namespace

int main() {
  const int frames = fullBenchmark() ? 250 : 25;
  const auto source = fixture({"bench_xdcam_src_" + std::to_string(frames) + ".uyvy",
                               {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v",
                                std::to_string(frames), "-pix_fmt", "uyvy422", "-f", "rawvideo"}});
  const size_t picture = 1920 * 2 * 1080;
  std::vector<TRVSample*> samples;
  std::ifstream in(source, std::ios::binary);
  for (size_t i = 0; i < std::min<size_t>(kDistinct, size_t(frames)); ++i) {
    const uint32_t sizes[1] = {uint32_t(picture)}, strides[1] = {3840};
    TRVDataSample* data = nullptr;
    trv::createDataSample(&data, nullptr, sizes, strides, 1, nullptr, nullptr);
    in.read(static_cast<char*>(data->getBuffer(0)), std::streamsize(picture));
    TRVSample* sample = nullptr;
    trv::createSample(&sample, data, nullptr, nullptr, nullptr, kSampleFrame, 0, 1, 0, 0);
    data->release();
    samples.push_back(sample);
  }
  int coded = 0;
  const double ours = bestSeconds(1, [&] {
    auto* encoder = new Encoder;
    auto* count = new Count;
    encoder->append(count);
    TRVProperty geometry = trv::makeProperty(trv::prop::FrameGeometry{kPropFrameGeometry, 1920, 1080, 1});
    encoder->setProperty(&geometry);
    TRVProperty rate = trv::makeProperty(kPropFrameRate);
    rate.write<uint32_t>(4, 25);
    rate.write<uint32_t>(8, 1);
    encoder->setProperty(&rate);
    for (int i = 0; i < frames; ++i) encoder->process(samples[size_t(i) % samples.size()]);
    encoder->endOfStream(0, 0);
    coded = count->frames;
    encoder->release();
    count->release();
  });
  const double peer = bestSeconds(1, [&] {
    runProgram("/usr/bin/ffmpeg",
               {"-v", "error", "-f", "rawvideo", "-pix_fmt", "uyvy422", "-s", "1920x1080", "-r", "25", "-i",
                source.string(), "-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "50M", "-minrate", "50M",
                "-maxrate", "50M", "-bufsize", "17825792", "-rc_init_occupancy", "17825792", "-g", "12", "-bf", "2",
                "-qmax", "28", "-non_linear_quant", "1", "-intra_vlc", "1", "-dc", "10", "-flags", "+ildct+ilme",
                "-top", "1", "-f", "null", "-"});
  });
  for (TRVSample* s : samples) s->release();
  if (coded != frames) {
    std::printf("coded %d of %d frames\n", coded, frames);
    return 1;
  }
  printFigure("encode 2vuy 1080i25 to XDCAM HD50, " + std::to_string(frames) + " frames", frames / ours,
              frames / peer, "fps", "ffmpeg -c:v mpeg2video, same settings", peer / ours, ">= 0.9");
  return 0;
}
