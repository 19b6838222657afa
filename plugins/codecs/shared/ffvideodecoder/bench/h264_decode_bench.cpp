// 1080p H.264 with B-frames decoded to 2vuy by our decoder filter beside the
// ffmpeg tool decoding the same file to 2vuy, in the same run. The default
// run decodes a second of pictures; VORLAN_BENCH_FULL=1 ten seconds.
#include <string>
#include <thread>

#include <ffvideodecoder/ff_video_decoder.h>
#include <trv/identifiers.h>

#include "../tests/decoder_harness.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"

namespace {

using namespace trv::codecs;

class Decoder final : public FFVideoDecoder {
 public:
  Decoder() : FFVideoDecoder(kAvcDecoderTraits) {}
};

// Counts what reaches the end of the chain.
class Count final : public trv::RefCounted<TRVFilter> {
 public:
  int pictures = 0;
  const char* getName() override { return "count"; }
  TRVStatus setProperty(TRVProperty*) override { return 0; }
  TRVStatus getProperty(TRVProperty*) override { return 8; }
  TRVStatus append(TRVFilter*) override { return 0; }
  TRVStatus process(TRVSample*) override {
    ++pictures;
    return 0;
  }
  TRVStatus endOfStream(int32_t, int32_t) override { return 0; }
};

}  // namespace

int main() {
  const int frames = vorlan::test::fullBenchmark() ? 250 : 25;
  const auto file = vorlan::test::fixture(
      {"bench_h264_bframes_" + std::to_string(frames) + ".mp4",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", std::to_string(frames), "-c:v",
        "libx264", "-preset", "veryfast", "-b:v", "20M", "-pix_fmt", "yuv420p"}});
  const test::Demuxed stream = test::demux(file);
  std::vector<TRVSample*> samples;
  for (size_t i = 0; i < stream.packets.size(); ++i)
    samples.push_back(test::makeSample(&stream.packets[i], kSampleFrame, int32_t(i)));
  int decoded = 0;
  const double ours = vorlan::test::bestSeconds(1, [&] {
    auto* decoder = new Decoder;
    auto* count = new Count;
    decoder->append(count);
    const TRVProperty config = test::privateDataRecord(stream.extradata);
    decoder->setProperty(const_cast<TRVProperty*>(&config));
    for (TRVSample* s : samples) decoder->process(s);
    decoder->endOfStream(0, 0);
    decoded = count->pictures;
    decoder->release();
    count->release();
  });
  const double peer = vorlan::test::bestSeconds(1, [&] {
    vorlan::test::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-pix_fmt", "uyvy422",
                                                 "-sws_flags", "fast_bilinear", "-f", "null", "-"});
  });
  for (TRVSample* s : samples) s->release();
  if (decoded != frames) {
    std::printf("decoded %d of %d pictures\n", decoded, frames);
    return 1;
  }
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  vorlan::test::printFigure("decode H.264 1080p (B-frames) to 2vuy, " + std::to_string(frames) +
                                " frames (FFmpeg's default threads; the tool " + std::to_string(threads) + ")",
                            frames / ours, frames / peer, "fps", "ffmpeg -pix_fmt uyvy422", peer / ours, "info");
  return 0;
}
