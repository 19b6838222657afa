// The jobs' runs: statuses, stop and release, running time codes, and the
// target file that appears only when a job succeeds.
#include <filesystem>
#include <functional>
#include <thread>

#include "chain_test_support.h"
#include "trv/glue/timecode.h"
#include "vorlan/core/thread_pool.h"
#include "vorlan/jobs/jobs.h"

namespace chaintest {
namespace {

// Runs the engine's jobs against recording test stages and a test sink, then checks three things:
// the status the sink receives, what start, stop and the setters answer, and which files are left
// in the directory. The table tests set the scenario before the job starts, because its loop reads
// on a pool thread while the test goes on. They then wait for the end at the sink, release the
// job, and only after that look at the files. A refused or failed run usually shows at the sink
// and not in start's answer, so both are checked. A sink counts its ends over its whole life, so a
// case that has used one replaces it before the next.
class Jobs : public ChainTest {
 protected:
  TRVTranscoder* transcoder() {
    TRVTranscoder* job = nullptr;
    EXPECT_EQ(core_->createTranscoder(&job, sink_, kWrapperMov, kCodecProRes, 2, 24, 8, source_.c_str(),
                                      target_.c_str(), 1, false),
              kStatusOk);
    return job;
  }
  // Counts every directory entry except the engine's log, folders included. The tests expect 1
  // when no target was left and 2 when there is one, so a forgotten temporary file shows up as one
  // too many.
  size_t filesInDir() {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_.path())) n += e.path().filename() != "engine.log";
    return n;
  }
  // Keeps the journal's order. The search with rfind at position 0 is a prefix test, so other
  // events of the same stage, such as "eos", are dropped.
  std::vector<std::string> processed(const std::string& name) {
    std::vector<std::string> out;
    for (const std::string& e : journal().eventsOf(name))
      if (e.rfind("process", 0) == 0) out.push_back(e);
    return out;
  }
};

TEST_F(Jobs, TranscodeEndStatuses) {
  struct Case {
    const char* name;
    std::map<std::string, TRVStatus> answer;
    std::map<std::string, std::pair<int32_t, TRVStatus>> fail;
    int32_t readFailAt;
    int32_t status;
    size_t reads;
    bool target;
    uint32_t first = 0, count = 3;
    int32_t readNullAt = -1;
  } cases[] = {
      {"all frames", {}, {}, -1, 0, 3, true},
      {"12 continues", {{"scale", kStatusNeedMoreData}}, {}, -1, 0, 3, true},
      {"encoder fails", {}, {{"encoder", {1, kStatusEncodeFailed}}}, -1, 9, 2, false},
      {"read fails", {}, {}, 1, kStatusReadError, 2, false},
      // The end lies past frame 2^32 − 1: refused, not wrapped round to 4.
      {"range past the last frame", {}, {}, -1, kStatusWrongData, 0, false, 5, 0xFFFFFFFFu},
      // Readers number frames in int32: a frame past 2^31 − 1 is refused,
      // never read as a negative number.
      {"range from past the last frame number", {}, {}, -1, kStatusWrongData, 0, false, 0x80000000u, 1},
      {"range running past the last frame number", {}, {}, -1, kStatusWrongData, 2, false, 0x7FFFFFFEu, 3},
      // A frame the source announced but did not give is not a complete copy.
      {"read gives no frame", {}, {}, -1, kStatusReadError, 2, false, 0, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal().reset();
    scenario().answerProcess = c.answer;
    scenario().failProcess = c.fail;
    scenario().readFailAt = c.readFailAt;
    scenario().readNullAt = c.readNullAt;
    TRVTranscoder* job = transcoder();
    ASSERT_EQ(job->start(c.first, c.count), kStatusOk);
    EXPECT_EQ(sink_->waitEnd(), c.status);
    auto reads = journal().eventsOf("gop");
    EXPECT_EQ(std::count_if(reads.begin(), reads.end(), [](auto& e) { return e.rfind("read", 0) == 0; }),
              static_cast<long>(c.reads));
    // The loop marks the job finished just after the end has reached the
    // sink; start answers 0 until then, 7 from then on.
    TRVStatus again;
    while ((again = job->start(0, 3)) == kStatusOk) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(again, kStatusFileIsBusy);
    EXPECT_EQ(job->release(), 0);
    EXPECT_EQ(std::filesystem::exists(dir_ / "target.mov"), c.target);
    EXPECT_EQ(filesInDir(), c.target ? 2u : 1u);  // no temporary file in either case
    EXPECT_EQ(sink_->ends(), 1);
    std::filesystem::remove(dir_ / "target.mov");
    delete sink_;
    sink_ = new Sink;
  }
}

TEST_F(Jobs, StoppedTranscodeEndsWithOutOfRangeAndNoTarget) {
  // An older target stays as it was.
  vorlan::test::writeFile(dir_ / "target.mov", "old");
  TRVTranscoder* job = transcoder();
  // The count 0xFFFFFFF0 from frame 0 ends below 2^32, so the range is accepted, yet it is far too
  // long to finish before the stop.
  ASSERT_EQ(job->start(0, 0xFFFFFFF0u), kStatusOk);
  EXPECT_EQ(job->start(0, 1), kStatusOk);  // already running: nothing happens
  // Stopping a running transcoder does not answer kStatusOk, although the stop works; the
  // rewrapper and the extractor do answer kStatusOk. Callers cannot treat a nonzero answer here as
  // a failed stop.
  EXPECT_EQ(job->stop(), kStatusUnsupportedFile);
  EXPECT_EQ(sink_->ends(), 1);  // the end arrived before stop returned
  // A stopped run ends with a nonzero status, so the sink cannot take it for a complete copy.
  EXPECT_EQ(sink_->waitEnd(), static_cast<int32_t>(kStatusOutOfRange));
  EXPECT_EQ(job->setTapeName("x"), kStatusFileIsBusy);
  EXPECT_EQ(job->stop(), static_cast<TRVStatus>(3));  // finished: the state
  job->release();
  EXPECT_EQ(vorlan::test::readFile(dir_ / "target.mov"), "old");
  // The old target and one other entry: the stopped run has taken its temporary file away.
  EXPECT_EQ(filesInDir(), 2u);
  expectPoolIdle();
}

TEST_F(Jobs, ReleasingARunningJobStopsIt) {
  TRVTranscoder* job = transcoder();
  ASSERT_EQ(job->start(0, 0xFFFFFFF0u), kStatusOk);
  // Release does the stopping by itself and returns only after the loop has ended. That is why the
  // checks below need no wait of their own.
  EXPECT_EQ(job->release(), 0);
  EXPECT_EQ(sink_->ends(), 1);
  EXPECT_EQ(sink_->waitEnd(), static_cast<int32_t>(kStatusOutOfRange));
  EXPECT_EQ(liveObjects(), 0);
  expectPoolIdle();
}

// A stop before any start moves the job straight to its finished state. No loop ever ran, so the
// sink hears of no end, and later starts and settings are refused.
TEST_F(Jobs, StopBeforeStartFinishesTheJob) {
  TRVTranscoder* job = transcoder();
  EXPECT_EQ(job->stop(), kStatusOk);
  EXPECT_EQ(job->start(0, 1), kStatusFileIsBusy);
  EXPECT_EQ(job->setCodec(1, 0, 0), kStatusFileIsBusy);
  // The null pointer would be refused with kStatusWrongPointer on a fresh job, as the setter test
  // below shows. Here the busy answer wins, so the job's state is checked before its arguments.
  EXPECT_EQ(job->setAudioLanguage(0, nullptr, 0), kStatusFileIsBusy);
  job->release();
  EXPECT_EQ(sink_->ends(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "target.mov"));
  EXPECT_EQ(filesInDir(), 1u);
}

TEST_F(Jobs, TranscodeSettersCheckTheirArguments) {
  TRVTranscoder* job = transcoder();
  EXPECT_EQ(job->setAudioLanguage(0, nullptr, 0), kStatusWrongPointer);
  EXPECT_EQ(job->setAudioTrackName(0, nullptr), kStatusWrongPointer);
  EXPECT_EQ(job->setRdd6Info(nullptr), kStatusWrongPointer);
  int32_t map[40];
  // Entry i holds i + 1, so a value read back from the record tells which entry it came from: 32
  // can only be entry 31.
  for (int32_t i = 0; i < 40; ++i) map[i] = i + 1;
  EXPECT_EQ(job->setAudioTrack(1, 40, map, 0, 24, 1, 192), kStatusOk);
  const TRVProperty track = journal().lastRecord("writer", kPropAudioTrack);
  // The map starts at offset 28 with four bytes for each entry, so entry 31 lies at 28 + 124 = 152
  // and the next field at 156. Copying all 40 entries would put 33 at 156, where the next check
  // expects 1.
  EXPECT_EQ(track.read<int32_t>(28 + 31 * 4), 32);  // the 32 entries of the record, no more
  EXPECT_EQ(track.read<int32_t>(156), 1);
  EXPECT_EQ(track.read<int32_t>(160), -1);
  // The bit rate goes in as 192 and is recorded times 1000.
  EXPECT_EQ(track.read<int32_t>(164), 192000);
  EXPECT_EQ(job->setLongGopH264(100, 0, 5000000), kStatusOk);
  // One call leaves two records at the writer. The first argument arrives in the profile record,
  // while the quality reads 900, which is none of the arguments.
  EXPECT_EQ(journal().lastRecord("writer", kPropCodecQuality).read<int32_t>(4), 900);
  EXPECT_EQ(journal().lastRecord("writer", kPropProfileLevel).read<int32_t>(4), 100);
  job->release();
}

TEST_F(Jobs, RunningTimecodeWrapsAtMidnight) {
  const int64_t day = trv::framesPerDay(25, false);
  TRVTranscoder* job = transcoder();
  // The time code belongs to the first frame of the run, not to frame 0 of the source: the run
  // starts at frame 4, and frame 4 carries day - 2. Frame 5 then has the day's last number and
  // frame 6 starts again at 0.
  job->setTimecode(25, static_cast<uint32_t>(day - 2), 0);
  job->setFrameRate(25, 1);
  ASSERT_EQ(job->start(4, 3), kStatusOk);
  EXPECT_EQ(sink_->waitEnd(), 0);
  job->release();
  EXPECT_EQ(processed("scale"), (std::vector<std::string>{"process 4 tc " + std::to_string(day - 2) + " type 0",
                                                          "process 5 tc " + std::to_string(day - 1) + " type 0",
                                                          "process 6 tc 0 type 0"}));
}

// A stage that answers kStatusNeedMoreData ends a rewrap with that status and no target, whereas a
// transcode simply goes on to the next frame.
TEST_F(Jobs, RewrapEndStatuses) {
  struct Case {
    const char* name;
    int32_t readFailAt;
    std::map<std::string, TRVStatus> answer;
    int32_t status;
    bool target;
  } cases[] = {
      {"all frames", -1, {}, 0, true},
      {"read fails", 2, {}, kStatusReadError, false},
      {"12 ends", -1, {{"wavinserter", kStatusNeedMoreData}}, kStatusNeedMoreData, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal().reset();
    scenario().readFailAt = c.readFailAt;
    scenario().answerProcess = c.answer;
    TRVRewrapper* job = nullptr;
    // The rewrapper's start takes no range, so the length of the run comes from the source that
    // the scenario describes.
    ASSERT_EQ(core_->getRewraper(&job, sink_, kWrapperMov, 0, source_.c_str(), target_.c_str(), 8, 24, 2, nullptr,
                                 nullptr, false),
              kStatusOk);
    EXPECT_EQ(job->setTimecode(25, 7, 0, 25), kStatusOk);
    ASSERT_EQ(job->start(), kStatusOk);
    EXPECT_EQ(sink_->waitEnd(), c.status);
    job->release();
    EXPECT_EQ(std::filesystem::exists(dir_ / "target.mov"), c.target);
    EXPECT_EQ(filesInDir(), c.target ? 2u : 1u);
    std::filesystem::remove(dir_ / "target.mov");
    delete sink_;
    sink_ = new Sink;
  }
}

// A reader that answers a frame's read with all bits set (the DPX reader's
// unreadable frame) has not given the frame: the job ends with a read error,
// never with the all-bits status the tools count as success, and no target
// is put in place.
TEST_F(Jobs, AReadAnsweredWithAllBitsEndsTheJobAsAReadError) {
  // Each of the three lambdas makes and starts one kind of job and returns it as its base, which
  // is all the loop needs to release it. They use EXPECT because an ASSERT returns without a value
  // and so cannot stand in a function that returns one.
  const auto transcode = [this] {
    TRVTranscoder* job = transcoder();
    EXPECT_EQ(job->start(0, 3), kStatusOk);
    return static_cast<TRVBase*>(job);
  };
  const auto rewrap = [this] {
    TRVRewrapper* job = nullptr;
    EXPECT_EQ(core_->getRewraper(&job, sink_, kWrapperMov, 0, source_.c_str(), target_.c_str(), 8, 24, 3, nullptr,
                                 nullptr, false),
              kStatusOk);
    EXPECT_EQ(job->start(), kStatusOk);
    return static_cast<TRVBase*>(job);
  };
  const auto insert = [this] {
    // An insert writes into a movie that already exists, so it gets a file of its own. The later
    // check that target.mov is absent then holds for this case as well.
    const std::wstring target = movieFile("target_in_place.mov");
    TRVInserter* job = nullptr;
    EXPECT_EQ(core_->insert(&job, sink_, source_.c_str(), target.c_str(), kInsertVideo | kInsertAudio, 1), kStatusOk);
    // The range has to reach frame 1, the one whose read is made to fail.
    EXPECT_EQ(job->setLastOffset(2), kStatusOk);
    EXPECT_EQ(job->start(), kStatusOk);
    return static_cast<TRVBase*>(job);
  };
  const struct {
    const char* name;
    std::function<TRVBase*()> run;
  } cases[] = {{"transcode", transcode}, {"rewrap", rewrap}, {"insert", insert}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal().reset();
    // Set before the job is made, since the lambda also starts it and the loop may reach frame 1
    // at once.
    scenario().readFailAt = 1;
    scenario().readFailStatus = kStatusAllBits;
    TRVBase* job = c.run();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(sink_->waitEnd(), static_cast<int32_t>(kStatusReadError));
    job->release();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "target.mov"));
    delete sink_;
    sink_ = new Sink;
  }
}

// A stage that answers a frame with all bits set (the WAV writer that could
// not create its file) has failed the target: the job ends with a write
// error, which the tools report, and no target is put in place.
TEST_F(Jobs, AStageAnsweringAllBitsEndsTheJobAsAWriteError) {
  const auto transcode = [this] {
    TRVTranscoder* job = transcoder();
    EXPECT_EQ(job->start(0, 3), kStatusOk);
    return static_cast<TRVBase*>(job);
  };
  const auto rewrap = [this] {
    TRVRewrapper* job = nullptr;
    EXPECT_EQ(core_->getRewraper(&job, sink_, kWrapperMov, 0, source_.c_str(), target_.c_str(), 8, 24, 1, nullptr,
                                 nullptr, false),
              kStatusOk);
    EXPECT_EQ(job->setFrameCount(3), kStatusOk);
    EXPECT_EQ(job->start(), kStatusOk);
    return static_cast<TRVBase*>(job);
  };
  const auto trim = [this] {
    TRVTrimmer* job = nullptr;
    EXPECT_EQ(core_->getTrimmer(&job, sink_, 0, source_.c_str(), target_.c_str(), nullptr, 8, 24, 0, nullptr, nullptr,
                                false),
              kStatusOk);
    EXPECT_EQ(job->addSegment(0, 3, 0, 0, 0), kStatusOk);
    EXPECT_EQ(job->start(), kStatusOk);
    return static_cast<TRVBase*>(job);
  };
  const auto tape = [this] {
    TRVTapeCreator* job = nullptr;
    EXPECT_EQ(core_->getTapeCreator(&job, sink_, kWrapperMov, kCodecProRes, 3, target_.c_str(), false), kStatusOk);
    EXPECT_EQ(job->start(3), kStatusOk);
    return static_cast<TRVBase*>(job);
  };
  const struct {
    const char* name;
    std::function<TRVBase*()> run;
  } cases[] = {{"transcode", transcode}, {"rewrap", rewrap}, {"trim", trim}, {"tape", tape}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal().reset();
    scenario().failProcess["writer"] = {1, kStatusAllBits};
    TRVBase* job = c.run();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(sink_->waitEnd(), static_cast<int32_t>(kStatusWriteError));
    job->release();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "target.mov"));
    delete sink_;
    sink_ = new Sink;
  }
}

TEST_F(Jobs, StoppedRewrapIsNotASuccess) {
  // The rewrapper has no count to set here, so the source itself is made so long that the run is
  // still going when stop comes.
  scenario().duration = 0x7FFFFFFF;
  TRVRewrapper* job = nullptr;
  ASSERT_EQ(core_->getRewraper(&job, sink_, kWrapperMov, 0, source_.c_str(), target_.c_str(), 8, 24, 1, nullptr,
                               nullptr, false),
            kStatusOk);
  ASSERT_EQ(job->start(), kStatusOk);
  EXPECT_EQ(job->stop(), kStatusOk);
  EXPECT_EQ(sink_->waitEnd(), static_cast<int32_t>(kStatusOutOfRange));
  job->release();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "target.mov"));
  EXPECT_EQ(filesInDir(), 1u);
}

TEST_F(Jobs, TapeCreatorGeometryAndAudio) {
  TRVTapeCreator* job = nullptr;
  ASSERT_EQ(core_->getTapeCreator(&job, sink_, kWrapperMov, kCodecXdcam, 3, target_.c_str(), false), kStatusOk);
  EXPECT_EQ(job->setCodec(503, kCodecXdcam, 0), kStatusOk);
  EXPECT_EQ(job->setGeometry(1920, 1080, 1), kStatusOk);
  // With this codec the recorded width is 1440 for an input of 1920 and also for the input of 720
  // below. The height is passed on as given, 576 in the second call.
  EXPECT_EQ(journal().lastRecord("writer", kPropFrameGeometry).read<int32_t>(4), 1440);
  EXPECT_EQ(job->setGeometry(720, 576, 1), kStatusOk);
  EXPECT_EQ(journal().lastRecord("writer", kPropFrameGeometry).read<int32_t>(4), 1440);
  EXPECT_EQ(journal().lastRecord("writer", kPropFrameGeometry).read<int32_t>(8), 576);
  const int32_t map[2] = {0, 1};
  EXPECT_EQ(job->setAudioTrack(0, 2, map, 0, 24), kStatusOk);
  EXPECT_EQ(job->setFrameRate(30000, 1001), kStatusOk);
  EXPECT_EQ(job->setDataTrack(1), kStatusOk);
  // A tape has no source to read, so start is given the number of frames to make.
  ASSERT_EQ(job->start(3), kStatusOk);
  EXPECT_EQ(sink_->waitEnd(), 0);
  job->release();
  EXPECT_EQ(processed("writer").size(), 3u);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "target.mov"));
}

// A tape with sound but no usable frame rate is refused with 5 before its
// first frame: no frame would carry a sample.
TEST_F(Jobs, TapeWithSoundRefusesAMissingFrameRate) {
  struct Case {
    const char* name;
    // When false, the setter is never called, which tests the job's initial rate; the other rows
    // pass a zero in one half of the fraction.
    bool setRate;
    uint32_t num, den;
  } cases[] = {{"no frame rate", false, 0, 0}, {"zero denominator", true, 25, 0}, {"zero numerator", true, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal().reset();
    TRVTapeCreator* job = nullptr;
    ASSERT_EQ(core_->getTapeCreator(&job, sink_, kWrapperMov, kCodecProRes, 3, target_.c_str(), false), kStatusOk);
    const int32_t map[2] = {0, 1};
    ASSERT_EQ(job->setAudioTrack(0, 2, map, 0, 24), kStatusOk);
    if (c.setRate) {
      // The setter takes a zero numerator or denominator without complaint. The rate is judged in
      // the run, and only the sink learns of the refusal.
      ASSERT_EQ(job->setFrameRate(c.num, c.den), kStatusOk);
    }
    ASSERT_EQ(job->start(3), kStatusOk);
    EXPECT_EQ(sink_->waitEnd(), static_cast<int32_t>(kStatusWrongData));
    job->release();
    EXPECT_TRUE(processed("writer").empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "target.mov"));
    delete sink_;
    sink_ = new Sink;
  }
}

// A stage that keeps every frame until the end, as a reordering encoder
// keeps pictures, and then notes the audio each kept frame carries.
class KeepingStage final : public Node {
 public:
  KeepingStage() : Node("keeping") {}
  // Gives back the references taken in process, one for each kept frame.
  ~KeepingStage() override {
    for (TRVSample* s : kept_) s->release();
  }
  TRVStatus process(TRVSample* sample) override {
    // The reference keeps the sample alive after this call returns. Without it the job could free
    // the sample before its size is read at the end.
    sample->addRef();
    kept_.push_back(sample);
    // Tells the job to go on although nothing was passed to the next stage.
    return kStatusNeedMoreData;
  }
  TRVStatus endOfStream(int32_t flag, int32_t status) override {
    // Sizes are read only now, not on arrival: if the job reused one audio buffer for several
    // frames, the earlier frames would show a later frame's size. A frame without audio notes -1,
    // which no real size can match.
    for (TRVSample* s : kept_) bytes.push_back(s->getAudio() ? s->getAudio()->getSize(0) : -1);
    return Node::endOfStream(flag, status);
  }
  std::vector<int32_t> bytes;

 private:
  // Holds one reference for each entry, in the order the frames came.
  std::vector<TRVSample*> kept_;
};

// Each frame of a tape carries its own cadence's samples, also while a
// stage still holds it, and a rate below 23.976 fps gets all of its own.
TEST_F(Jobs, TapeFramesKeepTheirAudioCadence) {
  struct Case {
    uint32_t num, den;
  } cases[] = {{30000, 1001}, {60000, 1001}, {24000, 1001}, {25, 1}, {15, 1}, {10, 1}};
  vorlan::core::TRVThreadPoolImpl pool{1};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den));
    auto* stage = new KeepingStage;
    stage->append(sink_);
    TRVTapeCreator* job = nullptr;
    // Made directly and not through the core, so that the keeping stage is the head of the chain
    // and sees the job's own samples.
    ASSERT_EQ(vorlan::jobs::createTapeCreator(&job, stage, &pool), kStatusOk);
    const int32_t map[2] = {0, 1};
    ASSERT_EQ(job->setAudioTrack(0, 2, map, 0, 24), kStatusOk);
    ASSERT_EQ(job->setFrameRate(c.num, c.den), kStatusOk);
    ASSERT_EQ(job->setGeometry(16, 8, 0), kStatusOk);
    constexpr int32_t kFrames = 12;
    ASSERT_EQ(job->start(kFrames), kStatusOk);
    EXPECT_EQ(sink_->waitEnds(1), 0);
    // Release waits for the loop to leave, so the sizes written on the pool thread can be read
    // below without a lock.
    job->release();
    ASSERT_EQ(stage->bytes.size(), static_cast<size_t>(kFrames));
    int64_t total = 0;
    for (int32_t i = 0; i < kFrames; ++i) {
      // Two channels of 24 bits take 2 * 3 = 6 bytes a sample, so a frame of 1920 samples, for
      // example, must hold 11520 bytes.
      EXPECT_EQ(stage->bytes[i], trv::audioSamplesPerFrame(i, c.num, c.den) * 2 * 3) << "frame " << i;
      total += stage->bytes[i];
    }
    // The frame sizes must also add up to the running total before frame 12. Rates that do not
    // divide evenly give frames of differing size, and a rounding error in each would pile up
    // here.
    EXPECT_EQ(total, trv::audioSamplesBeforeFrame(kFrames, c.num, c.den) * 2 * 3);
    stage->release();
    delete sink_;
    sink_ = new Sink;
  }
}

// A pool that has no thread to give.
class NoThreads final : public TRVThreadPool {
 public:
  // Null is how a pool says that it has no thread.
  TRVThread* acquire() override { return nullptr; }
  void giveBack(TRVThread*) override {}
  uint32_t hardwareConcurrency() override { return 1; }
};

// A job that gets no thread still ends its chain, once, with the failure:
// the tools wait for that end.
TEST_F(Jobs, AStartWithoutAThreadEndsTheChain) {
  using Start = std::function<TRVStatus(TRVFilter*, TRVThreadPool*)>;
  // Starts a job of the chain and the pool, then releases it.
  auto run = [](auto* job, auto start) {
    // The status is saved first because the release may destroy the job.
    const TRVStatus status = start(job);
    job->release();
    return status;
  };
  // The reader and the file info are shared by several cases, so they are released only after the
  // last one.
  TRVReader* reader = nullptr;
  ASSERT_EQ(makeReader(&reader, "reader"), kStatusOk);
  TRVFileInfo* info = nullptr;
  ASSERT_EQ(makeFileInfo(&info), kStatusOk);
  const std::pair<const char*, Start> cases[] = {
      {"transcoder",
       [&](TRVFilter* chain, TRVThreadPool* pool) {
         TRVTranscoder* job = nullptr;
         // The chain is passed for both filter arguments, yet the sink must hear one end, not two.
         // No reader is needed, since without a thread no frame is read.
         EXPECT_EQ(vorlan::jobs::createTranscoder(&job, nullptr, nullptr, chain, chain, pool), kStatusOk);
         return run(job, [](TRVTranscoder* j) { return j->start(0, 3); });
       }},
      {"rewrapper",
       [&](TRVFilter* chain, TRVThreadPool* pool) {
         TRVRewrapper* job = nullptr;
         EXPECT_EQ(vorlan::jobs::createRewrapper(&job, nullptr, 0, 0, 25, 1, nullptr, chain, pool), kStatusOk);
         job->setFrameCount(3);
         return run(job, [](TRVRewrapper* j) { return j->start(); });
       }},
      {"restriper",
       [&](TRVFilter* chain, TRVThreadPool* pool) {
         TRVRestriper* job = nullptr;
         EXPECT_EQ(vorlan::jobs::createRestriper(&job, chain, pool, 3), kStatusOk);
         return run(job, [](TRVRestriper* j) { return j->start(0, 0, 25); });
       }},
      {"tape creator",
       [&](TRVFilter* chain, TRVThreadPool* pool) {
         TRVTapeCreator* job = nullptr;
         EXPECT_EQ(vorlan::jobs::createTapeCreator(&job, chain, pool), kStatusOk);
         return run(job, [](TRVTapeCreator* j) { return j->start(3); });
       }},
      {"trimmer",
       [&](TRVFilter* chain, TRVThreadPool* pool) {
         TRVTrimmer* job = nullptr;
         EXPECT_EQ(vorlan::jobs::createTrimmer(&job, reader, nullptr, 0, nullptr, nullptr, nullptr, nullptr, chain, pool),
                   kStatusOk);
         return run(job, [](TRVTrimmer* j) { return j->start(); });
       }},
      {"concatenation",
       [&](TRVFilter* chain, TRVThreadPool* pool) {
         TRVConcatenateInserter* job = nullptr;
         EXPECT_EQ(vorlan::jobs::createConcatenateInserter(&job, pool, reader, chain, info, 0, nullptr, {}), kStatusOk);
         return run(job, [](TRVConcatenateInserter* j) { return j->start(); });
       }},
      {"metadata editor",
       [&](TRVFilter* chain, TRVThreadPool* pool) {
         TRVMetadataEditor* job = nullptr;
         EXPECT_EQ(vorlan::jobs::createMetadataEditor(&job, chain, reader, info, pool), kStatusOk);
         return run(job, [](TRVMetadataEditor* j) { return j->start(); });
       }},
  };
  NoThreads pool;
  for (const auto& [name, start] : cases) {
    SCOPED_TRACE(name);
    // The failure is told twice over: start returns it to the caller and the chain carries it to
    // the sink.
    EXPECT_EQ(start(sink_, &pool), kStatusOutOfMemory);
    EXPECT_EQ(sink_->ends(), 1);
    // Waiting for an end that never came would hang the test, so the status is read only when the
    // count is right.
    if (sink_->ends() == 1) EXPECT_EQ(sink_->waitEnd(), static_cast<int32_t>(kStatusOutOfMemory));
    delete sink_;
    sink_ = new Sink;
  }
  info->release();
  reader->release();
}

// A frame the restriper fails ends the restripe with a write error; all
// bits set (the MOV restriper that finds no track to write into) is no
// success either.
TEST_F(Jobs, RestripeReportsAFailingFrame) {
  for (const TRVStatus answer : {kStatusWriteError, kStatusAllBits}) {
    SCOPED_TRACE(answer);
    journal().reset();
    scenario().failProcess["restriper"] = {2, answer};
    TRVRestriper* job = nullptr;
    ASSERT_EQ(core_->createRestriper(&job, sink_, source_.c_str()), kStatusOk);
    ASSERT_EQ(job->start(10, 0, 25), kStatusOk);
    EXPECT_EQ(sink_->waitEnd(), static_cast<int32_t>(kStatusWriteError));
    job->release();
    EXPECT_EQ(processed("restriper").size(), 3u);
    delete sink_;
    sink_ = new Sink;
  }
}

TEST_F(Jobs, ExtractorEndsEveryOutput) {
  const std::wstring a = path("a.wav");
  const wchar_t* paths[] = {a.c_str()};
  const int32_t channels[] = {1}, bits[] = {24}, kinds[] = {kWrapperWav}, route[] = {0};
  const int32_t* routes[] = {route};
  struct Case {
    const char* name;
    uint32_t count;
    std::map<std::string, TRVStatus> answer;
    int32_t status;
    bool output;
    uint32_t start = 0;
    int32_t readNullAt = -1;
    // A folder has the target's name: the whole file cannot take it.
    bool folderAtTarget = false;
  } cases[] = {
      {"no frames", 0, {}, 0, true},
      {"an output answers 12", 3, {{"audio", kStatusNeedMoreData}}, kStatusNeedMoreData, false},
      // All bits (a WAV writer that could not create its file) is a failure.
      {"an output answers all bits", 3, {{"writer", kStatusAllBits}}, kStatusWriteError, false},
      // The end lies past frame 2^32 − 1: refused, not wrapped round to 4.
      {"range past the last frame", 0xFFFFFFFFu, {}, kStatusWrongData, false, 5},
      // Frames from 2^31 on would be read as negative numbers.
      {"range past the last int32 frame", 2, {}, kStatusWrongData, false, 0x7FFFFFFFu},
      {"a read without a sample", 3, {}, kStatusReadError, false, 0, 1},
      // The writers end with the run's 0; the sink learns the output's failure.
      {"the target cannot be put in place", 3, {}, kStatusWriteError, true, 0, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal().reset();
    scenario().answerProcess = c.answer;
    scenario().readNullAt = c.readNullAt;
    if (c.folderAtTarget) std::filesystem::create_directory(dir_ / "a.wav");
    TRVExtractor* job = nullptr;
    ASSERT_EQ(core_->createExtractor(&job, sink_, source_.c_str(), 1, paths, channels, bits, routes, kinds, false),
              kStatusOk);
    EXPECT_EQ(job->setStartFrame(c.start), kStatusOk);
    EXPECT_EQ(job->setFrameCount(c.count), kStatusOk);
    ASSERT_EQ(job->start(), kStatusOk);
    EXPECT_EQ(sink_->waitEnd(), c.status);
    job->release();
    EXPECT_EQ(journal().eventsOf("writer").back(), "eos 1," + std::to_string(c.folderAtTarget ? 0 : c.status));
    EXPECT_EQ(std::filesystem::exists(dir_ / "a.wav"), c.output);
    EXPECT_EQ(filesInDir(), c.output ? 2u : 1u);  // no temporary file left
    std::filesystem::remove_all(dir_ / "a.wav");
    delete sink_;
    sink_ = new Sink;
  }
  expectPoolIdle();
}

// A concatenation whose source range runs past the last frame number is
// refused when it is made; a base read that answers 0 without a frame ends
// it with a read error.
TEST_F(Jobs, ConcatenationRefusesRangesPastTheLastFrameAndEmptyReads) {
  struct Case {
    const char* name;
    int32_t sourceStart, sourceCount, basePosition, baseSkip;
    int32_t readNullAt;
    // The status of creation, kept apart from the end status: the bad ranges never get as far as a
    // start. Source start 5 plus a count of 2^31 - 1 gives 2^31 + 4, past the largest int32 frame
    // number.
    TRVStatus made;
    int32_t status;
  } cases[] = {
      {"all frames", 0, 2, 1, 0, -1, kStatusOk, 0},
      {"source range past the last frame", 5, INT32_MAX, 1, 0, -1, kStatusWrongData, 0},
      {"base skip past the last frame", 0, 0, 5, INT32_MAX, -1, kStatusWrongData, 0},
      {"a base read without a frame", 0, 2, 1, 0, 2, kStatusOk, kStatusReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal().reset();
    scenario().readNullAt = c.readNullAt;
    const int32_t kinds[] = {1}, flags[] = {7}, a[] = {c.sourceStart}, b[] = {c.sourceCount},
                  position[] = {c.basePosition}, skip[] = {c.baseSkip};
    const wchar_t* paths[] = {source_.c_str()};
    TRVConcatenateInserter* job = nullptr;
    EXPECT_EQ(core_->getConcatenateInserter(&job, sink_, source_.c_str(), target_.c_str(), 1, 1, kinds, flags, paths,
                                            a, b, position, skip, 0, 0, nullptr, nullptr, 0),
              c.made);
    // A refused creation has nothing to run. If it still handed out a job, that job is released,
    // and the unused sink stays for the next case.
    if (!job || c.made != kStatusOk) {
      if (job) job->release();
      continue;
    }
    job->setBaseStart(0);
    job->setBaseEnd(4);
    ASSERT_EQ(job->start(), kStatusOk);
    EXPECT_EQ(sink_->waitEnd(), c.status);
    job->release();
    const std::vector<std::string> written = processed("writer");
    // The journal writes a process call without a sample as all -1, so this entry would mean that
    // the empty read had been passed on to the writer.
    EXPECT_EQ(std::count(written.begin(), written.end(), "process -1 tc -1 type -1"), 0);  // no null frame
    std::filesystem::remove(dir_ / "target.mov");
    delete sink_;
    sink_ = new Sink;
  }
  expectPoolIdle();
}

// A base range is read by int32 frame numbers: a range past them is
// refused, not wrapped round into an end before the start (the base left
// out, success reported) or a start at a negative frame.
TEST_F(Jobs, ConcatenationRefusesABaseRangePastTheLastFrame) {
  const struct {
    const char* name;
    uint32_t start, end;
    int32_t status;
    // The base end is exclusive: start 0 and end 4 write the four frames 0 to 3.
    size_t written;
  } cases[] = {
      {"within the frames", 0, 4, 0, 4},
      {"end 2^31", 0, 0x80000000u, kStatusWrongData, 0},
      {"end 2^32 - 1", 0, 0xFFFFFFFFu, kStatusWrongData, 0},
      {"start 2^31", 0x80000000u, 4, kStatusWrongData, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal().reset();
    // A read of the wrapped start fails, so that it cannot run on.
    scenario().readFailAt = INT32_MIN;
    // With no inserts the count is 0, yet the path array is still a real pointer, here to a single
    // null entry.
    const wchar_t* none = nullptr;
    TRVConcatenateInserter* job = nullptr;
    ASSERT_EQ(core_->getConcatenateInserter(&job, sink_, source_.c_str(), target_.c_str(), 1, 0, nullptr, nullptr,
                                            &none, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, 0),
              kStatusOk);
    // The base setters' answers are not checked, because the refusal expected here is the one that
    // ends the run at the sink.
    job->setBaseStart(c.start);
    job->setBaseEnd(c.end);
    ASSERT_EQ(job->start(), kStatusOk);
    EXPECT_EQ(sink_->waitEnd(), c.status);
    job->release();
    EXPECT_EQ(processed("writer").size(), c.written);
    std::filesystem::remove(dir_ / "target.mov");
    delete sink_;
    sink_ = new Sink;
  }
  expectPoolIdle();
}

// Cuts whose skips take the base cursor to 2^31 leave no base frame after
// them: the cursor does not wrap round to a negative frame and read the
// base on from there.
TEST_F(Jobs, ConcatenationCutsToTheLastFrameNumberEndTheBase) {
  const struct {
    const char* name;
    std::vector<int32_t> positions, skips;
  } cases[] = {
      {"one cut of 2^31 - 1 after frame 0", {1}, {INT32_MAX}},
      {"two cuts after frame 0 that add up to 2^31 - 1", {1, 1}, {0x40000000, 0x3FFFFFFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal().reset();
    // A read of the wrapped cursor fails, so that it cannot run on.
    scenario().readFailAt = INT32_MIN;
    const size_t n = c.positions.size();
    const std::vector<int32_t> kinds(n, 3), flags(n, 7), zero(n, 0);
    const std::vector<const wchar_t*> paths(n, source_.c_str());
    TRVConcatenateInserter* job = nullptr;
    ASSERT_EQ(core_->getConcatenateInserter(&job, sink_, source_.c_str(), target_.c_str(), 1, int32_t(n),
                                            kinds.data(), flags.data(), paths.data(), zero.data(), zero.data(),
                                            c.positions.data(), c.skips.data(), 0, 0, nullptr, nullptr, 0),
              kStatusOk);
    job->setBaseStart(0);
    job->setBaseEnd(4);
    ASSERT_EQ(job->start(), kStatusOk);
    EXPECT_EQ(sink_->waitEnd(), 0);
    job->release();
    EXPECT_EQ(processed("writer").size(), 1u);
    std::filesystem::remove(dir_ / "target.mov");
    delete sink_;
    sink_ = new Sink;
  }
  expectPoolIdle();
}

TEST_F(Jobs, StoppedExtractionFinishesItsOutputs) {
  const std::wstring a = path("a.wav");
  const wchar_t* paths[] = {a.c_str()};
  const int32_t channels[] = {1}, bits[] = {24}, kinds[] = {kWrapperWav}, route[] = {0};
  const int32_t* routes[] = {route};
  TRVExtractor* job = nullptr;
  ASSERT_EQ(core_->createExtractor(&job, sink_, source_.c_str(), 1, paths, channels, bits, routes, kinds, false),
            kStatusOk);
  // Below 2^32 from frame 0, so the range is accepted, and too long to end before the stop.
  EXPECT_EQ(job->setFrameCount(0xFFFFFFF0u), kStatusOk);
  ASSERT_EQ(job->start(), kStatusOk);
  EXPECT_EQ(job->stop(), kStatusOk);
  EXPECT_EQ(sink_->waitEnd(), static_cast<int32_t>(kStatusOutOfRange));
  job->release();
  // A stopped extraction leaves no partial output under the final name.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a.wav"));
  expectPoolIdle();
}

}  // namespace
}  // namespace chaintest
