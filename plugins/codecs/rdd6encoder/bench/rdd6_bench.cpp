// What the audio metadata plug-ins add to a chain that codes nothing: the
// engine's rewrap of a 1080i XDCAM HD 422 OP1a file with the metadata
// written into every frame (generate mode, so the writer adds an ancillary
// track) beside the same rewrap without it, in turns that change their
// order; and the decoder and encoder's own time per frame beside that
// chain's time per frame. The default run rewraps 50 frames;
// VORLAN_BENCH_FULL=1 500.
#include <algorithm>
#include <filesystem>
#include <memory>

#include "completion_sink.h"
#include "rdd6_decoder.h"
#include "rdd6_encoder.h"
#include "rdd6_info.h"
#include "rdd6_test_frames.h"
#include "trv/glue/sample.h"
#include "trv/sdk.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/rdd6/rdd6_xml.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace rdd6test;

std::shared_ptr<vorlan::rdd6::Frame> benchFrame() {
  auto frame = std::make_shared<vorlan::rdd6::Frame>();
  const Bytes data = subFrame(true, 0, {{1, dolbyEComplete(0, {})}, {5, dolbyDigitalComplete(0)}}) +
                     subFrame(false, 0, {{5, dolbyDigitalComplete(1)}}) + endSync();
  vorlan::rdd6::parseFrame(*frame, data.data(), data.size(), nullptr, 0, nullptr);
  frame->descriptionTexts = {"Main", "Commentary"};
  return frame;
}

class Drop final : public trv::RefCounted<TRVFilter> {
 public:
  const char* getName() override { return "drop"; }
  TRVStatus setProperty(TRVProperty*) override { return 0; }
  TRVStatus getProperty(TRVProperty*) override { return 0; }
  TRVStatus append(TRVFilter*) override { return 0; }
  TRVStatus process(TRVSample*) override { return 0; }
  TRVStatus endOfStream(int32_t, int32_t) override { return 0; }
};

// Seconds per frame of the decoder watching, and the encoder writing, the
// metadata of frames that carry it.
double pluginSecondsPerFrame(int frames) {
  auto* info = new vorlan::rdd6plugin::RDD6Info(benchFrame());
  auto* encoder = new vorlan::rdd6plugin::TRVRDD6Encoder;
  auto* decoder = new vorlan::rdd6plugin::TRVRDD6Decoder;
  auto* drop = new Drop;
  encoder->append(decoder);
  encoder->append(drop);
  TRVProperty enable = trv::makeProperty(kPropRdd6Enable);
  enable.write<uint8_t>(kPropertyPayloadOffset, 1);
  encoder->setProperty(&enable);
  TRVProperty record = trv::makeProperty(kPropRdd6Info);
  record.write<TRVRDD6Info*>(kPropertyPayloadOffset, info);
  encoder->setProperty(&record);
  TRVSample* sample = nullptr;
  trv::createSample(&sample, nullptr, nullptr, nullptr, nullptr, 1, 0, 1, 0, 0);
  const double seconds = vorlan::test::bestSeconds(3, [&] {
    for (int f = 0; f < frames; ++f) encoder->process(sample);
  });
  sample->release();
  encoder->release();
  decoder->release();
  drop->release();
  info->release();
  return seconds / frames;
}

}  // namespace

int main() {
  const bool full = vorlan::test::fullBenchmark();
  const int frames = full ? 500 : 50;
  const std::string seconds = std::to_string(frames / 25.0);
  const fs::path source = vorlan::test::fixture(
      {"rdd6_bench_xdcam_" + std::to_string(frames) + ".mxf",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", seconds, "-c:v", "mpeg2video", "-pix_fmt",
        "yuv422p", "-b:v", "50M", "-minrate", "50M", "-maxrate", "50M", "-bufsize", "17825792", "-g", "12", "-bf",
        "2", "-flags", "+ildct+ilme", "-top", "1", "-f", "mxf"}});
  vorlan::test::TempDir dir("rdd6-bench");
  const fs::path xml = dir.path() / "metadata.xml";
  vorlan::rdd6::saveFrameXml(*benchFrame(), xml.string(), nullptr);
  vorlan::core::TRVCoreImpl core(vorlan::fromUtf8((dir.path() / "engine.log").string()).c_str(),
                                 (vorlan::test::distDir() / "plugins" / "plugin").string(),
                                 vorlan::core::engineStageMakers());
  TRVMisc* misc = nullptr;
  core.createMisc(&misc, vorlan::fromUtf8(xml.string()).c_str());
  auto* info = static_cast<TRVRDD6Info*>(misc);
  if (info == nullptr || !info->isValid()) {
    std::fprintf(stderr, "no info object from the XML file\n");
    return 1;
  }
  int failures = 0;
  auto rewrap = [&](int32_t mode) {
    return [&, mode] {
      const fs::path target = dir.path() / ("rewrap" + std::to_string(mode) + ".mxf");
      auto* sink = new chaintest::Completion;
      TRVRewrapper* job = nullptr;
      core.getRewraper(&job, sink, kWrapperMxfOp1a, 0, vorlan::fromUtf8(source.string()).c_str(),
                       vorlan::fromUtf8(target.string()).c_str(), 0, 24, mode, nullptr, nullptr, false);
      if (job == nullptr) {
        ++failures;
        sink->release();
        return;
      }
      job->setTimecode(25, 0, 0, 25);
      if (mode == 4) job->setRdd6Info(info);
      if (job->start() != 0 || sink->wait() != 0) ++failures;
      job->release();
      sink->release();
    };
  };
  // Turns of with, without, without, with: whichever run comes first in a
  // turn pays for the file the other left behind, so both take each place.
  double with = 1e300, without = 1e300;
  const auto withMetadata = rewrap(4), withoutMetadata = rewrap(0);
  // Each run writes a file of its own that nothing else wrote before, its
  // old one gone before the clock starts: a file written over makes the file
  // system let go of the old pages and flush the new ones at its close,
  // which would weigh more than the metadata does.
  auto fresh = [&](const auto& run, int32_t mode) {
    fs::remove(dir.path() / ("rewrap" + std::to_string(mode) + ".mxf"));
    return vorlan::test::bestSeconds(1, run);
  };
  for (int turn = 0; turn < (full ? 15 : 4); ++turn) {
    with = std::min(with, fresh(withMetadata, 4));
    without = std::min(without, fresh(withoutMetadata, 0));
    without = std::min(without, fresh(withoutMetadata, 0));
    with = std::min(with, fresh(withMetadata, 4));
  }
  info->release();
  if (failures != 0) {
    std::fprintf(stderr, "%d rewraps failed\n", failures);
    return 1;
  }
  const double chainPerFrame = without / frames;
  // The whole rewrap with the metadata also writes the ancillary track, a
  // slot of about 4.6 KB in every frame (1.8 % more bytes for a rewrap whose
  // time is mostly the kernel copying bytes), and swings by more than the
  // plug-ins' share from run to run with the page cache: for the record.
  // What the plug-ins add is the figure after it.
  vorlan::test::printFigure("1080i XDCAM OP1a rewrap with the metadata and its ancillary track, " +
                                std::to_string(frames) + " frames, time per frame",
                            with / frames * 1e3, chainPerFrame * 1e3, "ms", "the rewrap without metadata",
                            with / without, "reported");
  const double plugins = pluginSecondsPerFrame(full ? 20000 : 2000);
  vorlan::test::printFigure("decoder + encoder time per frame against that chain's", (chainPerFrame + plugins) * 1e3,
                            chainPerFrame * 1e3, "ms", "the rewrap without metadata",
                            (chainPerFrame + plugins) / chainPerFrame, "<= 1.01");
  return 0;
}
