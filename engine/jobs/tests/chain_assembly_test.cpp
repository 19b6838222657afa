// The core's operations build their chains from the loader's plug-ins in
// the specified order, send every property record in the specified
// sequence, log their members, and leave nothing behind when they fail.
#include <filesystem>
#include <functional>
#include <regex>

#include "chain_test_support.h"

namespace chaintest {
namespace {

using Ids = std::vector<int32_t>;

class ChainAssembly : public ChainTest {
 protected:
  TRVStatus transcode(TRVTranscoder** job, bool burnIn, int32_t threads = 1) {
    return core_->createTranscoder(job, sink_, kWrapperMov, kCodecProRes, 2, 24, 8, source_.c_str(),
                                   target_.c_str(), threads, burnIn);
  }
  TRVStatus rewrap(TRVRewrapper** job, int32_t mode = 1) {
    return core_->getRewraper(job, sink_, kWrapperMov, 0, source_.c_str(), target_.c_str(), 8, 24, mode, nullptr,
                              nullptr, true);
  }
  // Runs a started job to its end.
  int32_t waitEnd() { return sink_->waitEnd(); }
};

TEST_F(ChainAssembly, TranscodeLinksTheStagesInOrder) {
  struct Case {
    bool burnIn;
    std::vector<std::string> order;
  } cases[] = {
      {false, {"decoder", "csc1-2", "scale", "audio", "encoder", "aacencoder", "rdd6encoder", "writer", "sink"}},
      {true,
       {"decoder", "csc1-50", "lut", "burnin", "csc50-2", "scale", "audio", "encoder", "aacencoder", "rdd6encoder",
        "writer", "sink"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.burnIn);
    journal().reset();
    TRVTranscoder* job = nullptr;
    ASSERT_EQ(transcode(&job, c.burnIn), kStatusOk);
    ASSERT_EQ(job->start(0, 1), kStatusOk);
    EXPECT_EQ(waitEnd(), 0);
    job->release();
    EXPECT_EQ(journal().processOrder(), c.order);
    delete sink_;  // a fresh sink per case
    sink_ = new Sink;
  }
}

TEST_F(ChainAssembly, TranscodeSendsItsRecordsInOrder) {
  TRVTranscoder* job = nullptr;
  ASSERT_EQ(transcode(&job, true), kStatusOk);
  EXPECT_EQ(job->setTimecode(25, 10, 0), kStatusOk);
  EXPECT_EQ(job->setLutPath(L"x.cube"), kStatusOk);
  ASSERT_EQ(job->start(0, 0), kStatusOk);
  EXPECT_EQ(waitEnd(), 0);
  job->release();
  // The loader's logger and writer kind, then the core's records: pool,
  // kind, geometry to the scale stage; the pixel format to the encoder;
  // written-by-self to the writer; the job's time code and frame count.
  // The LUT path goes to the head and travels the whole chain.
  EXPECT_EQ(journal().idsAt("writer"), ids({47, 34, 37, 34, 1, 0, 91, 9, 40, 14}));
  EXPECT_EQ(journal().idsAt("encoder"), ids({47, 37, 37, 34, 1, 0, 9, 40, 14}));
  EXPECT_EQ(journal().idsAt("scale"), ids({37, 34, 1, 9, 40, 14}));
  EXPECT_EQ(journal().idsAt("lut"), ids({1, 0, 40}));
  EXPECT_EQ(journal().idsAt("burnin"), ids({1, 0, 40}));
  // The LUT stage's geometry and format come before the second conversion
  // joins it.
  EXPECT_EQ(journal().idsAt("csc50-2"), ids({1, 40}));
  EXPECT_EQ(journal().idsAt("csc1-50"), ids({1, 10, 1}));
  // The GOP reader learns last the layout of the decoded pictures (for the
  // black ones of a picture's lead-in): the first conversion's source.
  EXPECT_EQ(journal().idsAt("gop"), ids({47, 92, 7, 24, 66, 0}));
  EXPECT_EQ(journal().lastRecord("gop", kPropPixelFormat).value32(), 1);
  EXPECT_EQ(journal().lastRecord("lut", kPropPixelFormat).value32(), 50);
  EXPECT_EQ(journal().lastRecord("encoder", kPropPixelFormat).value32(), 2);
  EXPECT_EQ(journal().lastRecord("writer", kPropWrittenBySelf).read<uint8_t>(4), 1);
  EXPECT_EQ(journal().lastRecord("writer", kPropTimecode).read<int32_t>(12), 10);
}

TEST_F(ChainAssembly, ParallelStagesTakeTheThreadCount) {
  TRVTranscoder* job = nullptr;
  ASSERT_EQ(transcode(&job, true, 2), kStatusOk);
  job->release();
  auto events = journal().eventsOf("parallel");
  auto workers = [&](const std::string& name) {
    return std::count(events.begin(), events.end(), "worker " + name);
  };
  EXPECT_EQ(workers("lut"), 3);
  EXPECT_EQ(workers("csc1-50"), 2);
  EXPECT_EQ(workers("csc50-2"), 2);
  EXPECT_EQ(workers("scale"), 2);
  EXPECT_EQ(workers("encoder"), 2);
}

TEST_F(ChainAssembly, RewrapLinksAndConfiguresItsChain) {
  TRVRewrapper* job = nullptr;
  ASSERT_EQ(rewrap(&job), kStatusOk);
  ASSERT_EQ(job->start(), kStatusOk);
  EXPECT_EQ(waitEnd(), 0);
  job->release();
  EXPECT_EQ(journal().processOrder(), (std::vector<std::string>{"audio", "bitratefix", "wavinserter", "writer", "sink"}));
  EXPECT_EQ(journal().idsAt("writer"), ids({47, 34, 0, 4, 10, 1, 11, 12, 2, 31, 73, 7, 34, 41, 91, 14}));
  EXPECT_EQ(journal().idsAt("wavinserter"), ids({47, 9, 0, 4, 10, 1, 11, 12, 2, 14}));
  EXPECT_EQ(journal().lastRecord("wavinserter", kPropTimecode).read<int32_t>(12), 90000);
  EXPECT_EQ(journal().lastRecord("writer", kPropDataTrack).value64(), 0);
  EXPECT_EQ(journal().lastRecord("writer", kPropWrittenBySelf).read<uint8_t>(4), 0);
  // The reader fills 31 and 73 before the writer gets them.
  EXPECT_EQ(journal().lastRecord("writer", kPropColorDescription).read<int32_t>(2000), 7);
  std::smatch m;
  destroyCore();
  const std::string log = logText();
  EXPECT_TRUE(std::regex_search(log, m, std::regex("ADD OPERATION MEMBER TO: ([0-9A-F]{16} ){7}")))
      << log;
  EXPECT_NE(log.find("TRVCoreImpl::getRewraper"), std::string::npos);
}

TEST_F(ChainAssembly, RewrapFiltersFollowTheSourceCodec) {
  struct Case {
    int32_t codec;
    int32_t audioCodec;
    int32_t mode;
    std::vector<std::string> order;
  } cases[] = {
      {kCodecProRes, 0, 1, {"audio", "bitratefix", "wavinserter", "writer", "sink"}},
      {kCodecXdcam, 1, 2, {"xdcamanalyzer", "wavinserter", "writer", "sink"}},
      {kCodecJpeg2000, 1, 4, {"rdd6encoder", "parallel", "j2kbitrate", "wavinserter", "writer", "sink"}},
      {kCodecH264, 2, 0, {"audio", "wavinserter", "writer", "sink"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec);
    journal().reset();
    scenario().codec = c.codec;
    scenario().audioCodec = c.audioCodec;
    TRVRewrapper* job = nullptr;
    ASSERT_EQ(rewrap(&job, c.mode), kStatusOk);
    ASSERT_EQ(job->start(), kStatusOk);
    EXPECT_EQ(waitEnd(), 0);
    job->release();
    EXPECT_EQ(journal().processOrder(), c.order);
    EXPECT_EQ(journal().lastRecord("writer", kPropDataTrack).value64(), c.mode >= 2 ? 1 : 0);
    delete sink_;
    sink_ = new Sink;
  }
}

TEST_F(ChainAssembly, TapeCreatorAndRestriperChains) {
  TRVTapeCreator* tape = nullptr;
  ASSERT_EQ(core_->getTapeCreator(&tape, sink_, kWrapperMov, kCodecProRes, 3, target_.c_str(), true), kStatusOk);
  ASSERT_EQ(tape->start(2), kStatusOk);
  EXPECT_EQ(waitEnd(), 0);
  tape->release();
  EXPECT_EQ(journal().processOrder(), (std::vector<std::string>{"csc3-3", "encoder", "writer", "sink"}));
  EXPECT_EQ(journal().idsAt("writer"), ids({47, 34, 2, 34, 91, 0, 41, 14}));

  journal().reset();
  delete sink_;
  sink_ = new Sink;
  TRVRestriper* restripe = nullptr;
  ASSERT_EQ(core_->createRestriper(&restripe, sink_, source_.c_str()), kStatusOk);
  ASSERT_EQ(restripe->start(100, 0, 25), kStatusOk);
  EXPECT_EQ(waitEnd(), 0);
  restripe->release();
  EXPECT_EQ(journal().idsAt("restriper"), ids({47, 7, 9}));
  EXPECT_EQ(journal().eventsOf("restriper").back(), "eos 1,0");
  destroyCore();
  EXPECT_NE(logText().find("TRVCoreImpl::getTapeCreator"), std::string::npos);
}

TEST_F(ChainAssembly, ExtractorRoutesEveryOutput) {
  const std::wstring a = path("a.wav"), b = path("b.wav");
  const wchar_t* paths[] = {a.c_str(), b.c_str()};
  const int32_t channels[] = {2, 1}, bits[] = {24, 16}, kinds[] = {kWrapperWav, kWrapperWav};
  const int32_t routeA[] = {3, 4}, routeB[] = {0};
  const int32_t* routes[] = {routeA, routeB};
  TRVExtractor* job = nullptr;
  ASSERT_EQ(core_->createExtractor(&job, sink_, source_.c_str(), 2, paths, channels, bits, routes, kinds, false),
            kStatusOk);
  EXPECT_EQ(job->setFrameCount(2), kStatusOk);
  EXPECT_EQ(job->start(), kStatusOk);
  EXPECT_EQ(waitEnd(), 0);
  job->release();
  auto audio = journal().eventsOf("audio");
  EXPECT_EQ(std::count(audio.begin(), audio.end(), "set 8"), 3);
  EXPECT_EQ(journal().eventsOf("reader"),
            (std::vector<std::string>{"set 47", "set 92", "open", "read 0 mask 2", "read 1 mask 2"}));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "a.wav"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "b.wav"));
}

TEST_F(ChainAssembly, ThumbnailsComeFromTheEndOfTheConversionChain) {
  TRVThumbGenerator* thumbs = nullptr;
  ASSERT_EQ(core_->createThumbGenerator(&thumbs, source_.c_str()), kStatusOk);
  TRVDataSample* picture = nullptr;
  EXPECT_EQ(thumbs->generate(&picture, 2, 0, 8, 12), kStatusWrongData);
  ASSERT_EQ(thumbs->generate(&picture, 2, 16, 8, 12), kStatusOk);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(journal().processOrder(), (std::vector<std::string>{"decoder", "csc1-12", "scale"}));
  EXPECT_EQ(journal().idsAt("scale"), ids({35, 36}));
  picture->release();
  scenario().readFailAt = 9;
  picture = nullptr;
  EXPECT_EQ(thumbs->generate(&picture, 9, 16, 8, 12), kStatusReadError);
  EXPECT_EQ(picture, nullptr);
  // Past the last int32 frame number: refused, not read as frame -1 (a
  // movie's picture before its edit).
  EXPECT_EQ(thumbs->generate(&picture, 0xFFFFFFFFu, 16, 8, 12), kStatusWrongData);
  EXPECT_EQ(picture, nullptr);
  thumbs->release();
}

// A failure at any step releases everything made so far, hands out no job
// and keeps no pool thread.
TEST_F(ChainAssembly, AFailurePartWayLeavesNothingBehind) {
  struct Case {
    const char* operation;
    const char* refused;
    TRVStatus status;
    int32_t codec = kCodecProRes;
  } cases[] = {
      {"transcode", "fileinfo", kStatusUnsupportedFile}, {"transcode", "gop", kStatusUnsupportedFile},
      {"transcode", "decoder", kStatusUnsupportedFile},  {"transcode", "csc1-50", kStatusUnsupportedFile},
      {"transcode", "csc50-2", kStatusUnsupportedFile},  {"transcode", "lut", kStatusUnsupportedFile},
      {"transcode", "burnin", kStatusUnsupportedFile},   {"transcode", "scale", kStatusUnsupportedFile},
      {"transcode", "encoder", kStatusUnsupportedFile},  {"transcode", "writer", kStatusUnsupportedFile},
      {"transcode", "parallel", kStatusUnsupportedFile}, {"rewrap", "reader", kStatusUnsupportedFile},
      {"rewrap", "writer", kStatusUnsupportedFile},      {"rewrap", "wavinserter", kStatusAllBits},
      {"rewrap", "bitratefix", kStatusUnsupportedFile},  {"rewrap", "audio", kStatusAllBits},
      {"rewrap", "xdcamanalyzer", kStatusUnsupportedFile, kCodecXdcam},
      {"rewrap", "j2kbitrate", kStatusUnsupportedFile, kCodecJpeg2000},
      {"tape", "writer", kStatusUnsupportedFile},        {"tape", "encoder", kStatusUnsupportedFile},
      {"restripe", "fileinfo", kStatusUnsupportedFile},  {"restripe", "restriper", kStatusUnsupportedFile},
      {"extract", "reader", kStatusUnsupportedFile},     {"extract", "writer", kStatusUnsupportedFile},
      {"extract", "audio", kStatusUnsupportedFile},      {"thumbs", "gop", kStatusUnsupportedFile},
      {"thumbs", "csc1-12", kStatusAllBits},             {"thumbs", "scale", kStatusAllBits},
  };
  const std::wstring a = path("a.wav");
  const wchar_t* paths[] = {a.c_str()};
  const int32_t channels[] = {1}, bits[] = {24}, kinds[] = {kWrapperWav}, route[] = {0};
  const int32_t* routes[] = {route};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " without " + c.refused);
    journal().reset();
    scenario().codec = c.codec;
    scenario().refused.insert(c.refused);
    TRVBase* job = reinterpret_cast<TRVBase*>(1);
    TRVStatus status = kStatusOk;
    const std::string op = c.operation;
    if (op == "transcode") {
      status = transcode(reinterpret_cast<TRVTranscoder**>(&job), true, c.refused == std::string("parallel") ? 2 : 1);
    } else if (op == "rewrap") {
      status = rewrap(reinterpret_cast<TRVRewrapper**>(&job), 4);
    } else if (op == "tape") {
      status = core_->getTapeCreator(reinterpret_cast<TRVTapeCreator**>(&job), sink_, kWrapperMov, kCodecProRes, 3,
                                     target_.c_str(), false);
    } else if (op == "restripe") {
      status = core_->createRestriper(reinterpret_cast<TRVRestriper**>(&job), sink_, source_.c_str());
    } else if (op == "extract") {
      status = core_->createExtractor(reinterpret_cast<TRVExtractor**>(&job), sink_, source_.c_str(), 1, paths,
                                      channels, bits, routes, kinds, false);
    } else {
      status = core_->createThumbGenerator(reinterpret_cast<TRVThumbGenerator**>(&job), source_.c_str());
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(job, nullptr);
    EXPECT_EQ(liveObjects(), 0);
    expectPoolIdle();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "target.mov"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "a.wav"));
  }
  // Nothing temporary is left beside the targets either.
  size_t files = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir_.path())) files += entry.path().filename() != "engine.log";
  EXPECT_EQ(files, 1u);  // the source
}

TEST_F(ChainAssembly, NullArgumentsAnswerWrongPointer) {
  EXPECT_EQ(core_->createTranscoder(nullptr, sink_, 0, 0, 0, 0, 0, source_.c_str(), target_.c_str(), 1, false),
            kStatusWrongPointer);
  TRVTranscoder* transcoder = nullptr;
  EXPECT_EQ(core_->createTranscoder(&transcoder, sink_, 0, 0, 0, 0, 0, nullptr, target_.c_str(), 1, false),
            kStatusWrongPointer);
  EXPECT_EQ(core_->getRewraper(nullptr, sink_, 0, 0, source_.c_str(), target_.c_str(), 0, 0, 0, nullptr, nullptr,
                               false),
            kStatusWrongPointer);
  TRVThumbGenerator* thumbs = nullptr;
  EXPECT_EQ(core_->createThumbGenerator(&thumbs, nullptr), kStatusWrongPointer);
  TRVExtractor* extractor = nullptr;
  EXPECT_EQ(core_->createExtractor(&extractor, sink_, source_.c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, false),
            kStatusWrongPointer);
  EXPECT_EQ(liveObjects(), 0);
}

}  // namespace
}  // namespace chaintest
