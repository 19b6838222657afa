// DNxHD 185 at 1080p through our encoder and decoder filters beside the
// ffmpeg tool's dnxhd encoder and decoder on the same pictures, in the same
// run. The default run codes a few frames; VORLAN_BENCH_FULL=1 ten seconds.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <dnx_decoder.h>
#include <dnx_encoder.h>
#include <trv/glue/ref_counted.h>
#include <trv/glue/sample.h>
#include <trv/pixel_format.h>
#include <trv/property.h>
#include <trv/property_ids.h>
#include <trv/property_payloads.h>

#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/coded_frames.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

using namespace vorlan::test;
using Bytes = std::vector<uint8_t>;

// Pictures are cycled from a few distinct ones, so memory stays small.
constexpr size_t kDistinct = 10;

double runFfmpeg(const std::vector<std::string>& args) {
  return bestSeconds(1, [&] { runProgram("/usr/bin/ffmpeg", args); });
}

}  // namespace

int main() {
  const int frames = fullBenchmark() ? 250 : 10;
  const auto source = fixture({"bench_dnx_src_" + std::to_string(frames) + ".uyvy",
                               {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v",
                                std::to_string(frames), "-pix_fmt", "uyvy422", "-f", "rawvideo"}});
  // The peer reads every picture from the file; ours are cycled in memory.
  const size_t picture = 1920 * 2 * 1080;
  Bytes raw(picture * std::min<size_t>(kDistinct, size_t(frames)));
  std::ifstream(source, std::ios::binary).read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
  std::vector<TRVSample*> samples;
  for (size_t at = 0; at + picture <= raw.size() && samples.size() < kDistinct; at += picture)
    samples.push_back(pictureSample(&raw[at], picture, 3840));

  const trv::dnx::DNxLibrary library(DNX_PLUGIN_FOLDER);
  KeptFrames* coded = new KeptFrames(kDistinct);
  const double encode = bestSeconds(1, [&] {
    auto* encoder = new trv::dnx::DnxEncoderFilter(library);
    encoder->append(coded);
    setIntegers(encoder, kPropPixelFormat, 0);
    setIntegers(encoder, kPropFrameGeometry, 1920, 1080, 0);
    setIntegers(encoder, kPropCodecQuality, 110, 2);
    setIntegers(encoder, kPropFrameRate, 25, 1);
    for (int i = 0; i < frames; ++i) encoder->process(samples[size_t(i) % samples.size()]);
    encoder->release();
  });
  TempDir dir;
  const double peerEncode = runFfmpeg({"-v", "error", "-f", "rawvideo", "-pix_fmt", "uyvy422", "-s", "1920x1080", "-r",
                                       "25", "-i", source.string(), "-c:v", "dnxhd", "-b:v", "185M", "-pix_fmt",
                                       "yuv422p", "-f", "dnxhd", (dir.path() / "peer.dnxhd").string()});
  printFigure("encode 2vuy 1080p25 to DNxHD 185, " + std::to_string(frames) + " frames", frames / encode,
              frames / peerEncode, "fps", "ffmpeg -c:v dnxhd", peerEncode / encode, ">= 0.9");

  std::vector<TRVSample*> codedSamples;
  for (const Bytes& f : coded->frames) codedSamples.push_back(pictureSample(f.data(), f.size(), int32_t(f.size())));
  KeptFrames* pictures = new KeptFrames(kDistinct);
  const double decode = bestSeconds(1, [&] {
    auto* decoder = new trv::dnx::DnxDecoderFilter(library);
    decoder->append(pictures);
    for (int i = 0; i < frames; ++i) decoder->process(codedSamples[size_t(i) % codedSamples.size()]);
    decoder->release();
  });
  const double peerDecode = runFfmpeg({"-v", "error", "-f", "dnxhd", "-i", (dir.path() / "peer.dnxhd").string(),
                                       "-pix_fmt", "uyvy422", "-f", "null", "-"});
  printFigure("decode DNxHD 185 1080p to 2vuy, " + std::to_string(frames) + " frames", frames / decode,
              frames / peerDecode, "fps", "ffmpeg dnxhd decoder", peerDecode / decode, ">= 0.9");
  for (TRVSample* s : samples) s->release();
  for (TRVSample* s : codedSamples) s->release();
  coded->release();
  pictures->release();
  return 0;
}
