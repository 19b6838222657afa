// The core's insert operations over the chain test plug-ins: the insert
// writer of the target's container at the end of the chain, the records
// each stage is sent in the specified order, and the compatibility checks
// with their statuses.
#include <algorithm>
#include <fstream>
#include <thread>

#include "chain_test_support.h"

namespace chaintest {
namespace {

using Ids = std::vector<int32_t>;

class InsertAssembly : public ChainTest {
 protected:
  std::wstring wavFile(const std::string& name) {
    std::ofstream file(dir_ / name, std::ios::binary);
    const char head[16] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    file.write(head, sizeof(head));
    return path(name);
  }
  // The records an object received after the loader's logger.
  Ids after(const std::string& name, int32_t first) {
    Ids all = journal().idsAt(name);
    const auto at = std::find(all.begin(), all.end(), first);
    return Ids(at, all.end());
  }
};

// The WAV reader learns the target's rate and file info, then the channels,
// the first target channel and the start frame; the insert writer the file
// info, then a route of the first channel from silence with the route
// value. The job reads the WAV file into the insert writer, then the sink.
TEST_F(InsertAssembly, WavInsertSendsItsRecordsInOrder) {
  const std::wstring target = movieFile("target_in_place.mov");
  TRVInserter* job = nullptr;
  ASSERT_EQ(core_->getWavInserter(&job, sink_, wavFile("sound.wav").c_str(), target.c_str(), 2, 3, 7, 1), kStatusOk);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(after("reader", kPropFrameRate), ids({10, 7, 28, 19, 5}));
  EXPECT_EQ(journal().lastRecord("reader", kPropAudioChannels).value32(), 2);
  EXPECT_EQ(journal().lastRecord("reader", kPropFirstChannel).value32(), 3);
  EXPECT_EQ(journal().lastRecord("reader", kPropInsertPosition).value32(), 7);
  EXPECT_EQ(after("writer", kPropFileInfo), ids({7, 8}));
  const TRVProperty route = journal().lastRecord("writer", kPropAudioRoute);
  EXPECT_EQ(route.read<int32_t>(4), 3);
  EXPECT_EQ(route.read<int32_t>(8), 64);
  EXPECT_EQ(route.read<int32_t>(12), 1);
  ASSERT_EQ(job->setLastOffset(1), kStatusOk);
  ASSERT_EQ(job->start(), kStatusOk);
  EXPECT_EQ(sink_->waitEnd(), 0);
  job->release();
  EXPECT_EQ(journal().processOrder(), (std::vector<std::string>{"writer", "sink"}));
}

// Coded pictures of the target's own format are copied: the reader feeds
// the audio processor, then the insert writer, which has the target's file
// info; the processor has the target's rate. Sources of another rate, or
// pictures of another height, are refused with 10 and nothing is left.
TEST_F(InsertAssembly, CodedInsertFeedsTheInsertWriterThroughTheAudioProcessor) {
  const std::wstring target = movieFile("target_in_place.mov");
  TRVInserter* job = nullptr;
  ASSERT_EQ(core_->insert(&job, sink_, source_.c_str(), target.c_str(), kInsertVideo | kInsertAudio, 1), kStatusOk);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(after("writer", kPropFileInfo), ids({7}));
  EXPECT_EQ(after("audio", kPropFrameRate).front(), 10);
  ASSERT_EQ(job->setLastOffset(2), kStatusOk);
  ASSERT_EQ(job->start(), kStatusOk);
  EXPECT_EQ(sink_->waitEnd(), 0);
  job->release();
  EXPECT_EQ(journal().processOrder(), (std::vector<std::string>{"audio", "writer", "sink"}));
  EXPECT_EQ(journal().eventsOf("encoder").size(), 0u);
}

// The compatibility of a source with its target: the same time base, and for
// pictures the same height and width, an XDCAM target also taking a 1440-wide
// source into 1920; anything else is refused with 10 and nothing is left
// behind.
TEST_F(InsertAssembly, IncompatibleSourcesAreRefused) {
  const struct {
    const char* name;
    int32_t timebase, width, height, flags, codec;
    TRVStatus expected;
  } cases[] = {
      {"other time base", 30, -1, -1, kInsertAudio, kCodecProRes, kStatusIncompatibleFiles},
      {"other height", -1, -1, 720, kInsertVideo, kCodecProRes, kStatusIncompatibleFiles},
      {"other height, sound only", -1, -1, 720, kInsertAudio, kCodecProRes, kStatusOk},
      {"1440 into 1920 ProRes", -1, 1440, -1, kInsertVideo, kCodecProRes, kStatusIncompatibleFiles},
      {"1440 into 1920 XDCAM", -1, 1440, -1, kInsertVideo, kCodecXdcam, kStatusOk},
  };
  const std::wstring source = movieFile("other.mov");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The test writer of an accepted insert writes over the file.
    const std::wstring target = movieFile("target_in_place.mov");
    scenario().width = 1920;
    scenario().height = 1080;
    scenario().codec = c.codec;
    scenario().otherTimebase = c.timebase;
    scenario().otherWidth = c.width;
    scenario().otherHeight = c.height;
    TRVInserter* job = nullptr;
    EXPECT_EQ(core_->insert(&job, sink_, source.c_str(), target.c_str(), c.flags, 1), c.expected);
    EXPECT_EQ(job != nullptr, c.expected == kStatusOk);
    trv::safeRelease(&job);
    EXPECT_EQ(liveObjects(), 0);
  }
}

// A source's sound goes in at the target's sample rate or not at all: the
// audio processor converts sample widths and channel counts, but nothing
// resamples, so 44.1 kHz sound into a 48 kHz target is refused with 10 by
// the insert and by a concatenation's operation that takes the file's sound;
// where only pictures are taken the sound does not matter. Whole frames of a
// file (kind 1) go to the base's encoder as they are and must match the
// base in rate, picture size and sound layout. Nothing is left behind.
TEST_F(InsertAssembly, SourcesWhoseSoundOrFramesTheTargetCannotTakeAreRefused) {
  const struct {
    const char* name;
    bool concatenate;
    int32_t kind, flags;
    int32_t rate, channels, bits, height;  // the source's, -1 as the target's
    TRVStatus expected;
  } cases[] = {
      {"insert, same sound", false, 0, kInsertAudio, -1, -1, -1, -1, kStatusOk},
      {"insert, 44.1 kHz sound", false, 0, kInsertAudio, 44100, -1, -1, -1, kStatusIncompatibleFiles},
      {"insert, 44.1 kHz, pictures only", false, 0, kInsertVideo, 44100, -1, -1, -1, kStatusOk},
      {"insert, other channels and width", false, 0, kInsertAudio, -1, 2, 16, -1, kStatusOk},
      {"file operation, 44.1 kHz sound", true, 4, kInsertAudio, 44100, -1, -1, -1, kStatusIncompatibleFiles},
      {"file operation, 44.1 kHz, pictures only", true, 4, kInsertVideo, 44100, -1, -1, -1, kStatusOk},
      {"file operation, other channels", true, 4, kInsertAudio, -1, 2, 16, -1, kStatusOk},
      {"whole frames, the base's layout", true, 1, 7, -1, -1, -1, -1, kStatusOk},
      {"whole frames, 44.1 kHz sound", true, 1, 7, 44100, -1, -1, -1, kStatusIncompatibleFiles},
      {"whole frames, other channels", true, 1, 7, -1, 2, -1, -1, kStatusIncompatibleFiles},
      {"whole frames, other sample width", true, 1, 7, -1, -1, 16, -1, kStatusIncompatibleFiles},
      {"whole frames, other height", true, 1, 7, -1, -1, -1, 4, kStatusIncompatibleFiles},
  };
  const std::wstring source = movieFile("other.mov");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring target = movieFile("target_in_place.mov");
    scenario().otherAudioRate = c.rate;
    scenario().otherAudioChannels = c.channels;
    scenario().otherAudioBits = c.bits;
    scenario().otherHeight = c.height;
    TRVStatus status;
    bool made;
    if (c.concatenate) {
      const wchar_t* paths[1] = {source.c_str()};
      const int32_t kinds[1] = {c.kind}, flags[1] = {c.flags}, a[1] = {0}, b[1] = {2}, p[1] = {1}, d[1] = {0};
      TRVConcatenateInserter* job = nullptr;
      status = core_->getConcatenateInserter(&job, sink_, source_.c_str(), target_.c_str(), 8, 1, kinds, flags, paths,
                                             a, b, p, d, 0, 0, nullptr, nullptr, 0);
      made = job != nullptr;
      trv::safeRelease(&job);
    } else {
      TRVInserter* job = nullptr;
      status = core_->insert(&job, sink_, source.c_str(), target.c_str(), c.flags, 1);
      made = job != nullptr;
      trv::safeRelease(&job);
    }
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(made, c.expected == kStatusOk);
    EXPECT_EQ(liveObjects(), 0);
  }
}

// Re-coded pictures into a long-GOP target (GOPs of four frames here) are
// widened to whole GOPs: the encoder gets the target's own frames from the
// key frame of the GOP the insert starts in, the source's frames, then the
// rest of the GOP it ends in; the insert writer is told the widened start.
// The scale stage is there for XDCAM only; a stop while running still ends
// the GOP from the target's frames and tells the writer the run was stopped.
TEST_F(InsertAssembly, RecodedGopsOfALongGopTargetTakeTheTargetsFramesAroundTheInsert) {
  const struct {
    const char* name;
    int32_t codec;
    uint32_t position, lastOffset;
    std::vector<int32_t> frames;  // frame numbers the encoder codes, in order
    int32_t start;                // the writer's first frame
  } cases[] = {
      {"inside one GOP", kCodecXdcam, 5, 1, {4, 0, 1, 7}, 4},
      {"across GOPs", kCodecXdcam, 6, 3, {4, 5, 0, 1, 2, 3, 10, 11}, 4},
      {"whole GOPs", kCodecH264, 4, 7, {0, 1, 2, 3, 4, 5, 6, 7}, 4},
      {"up to a GOP's end", kCodecH264, 9, 2, {8, 0, 1, 2}, 8},
      {"one frame at a key frame", kCodecXdcam, 8, 0, {0, 9, 10, 11}, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal().reset();
    scenario().codec = c.codec;
    scenario().duration = 16;
    const std::wstring target = movieFile("target_in_place.mov");
    Sink* sink = new Sink;
    TRVInserter* job = nullptr;
    ASSERT_EQ(core_->insert(&job, sink, source_.c_str(), target.c_str(), kInsertVideo, 1), kStatusOk);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->getName(), std::string("file 2 file gop inserter"));
    ASSERT_EQ(job->setTargetPosition(c.position), kStatusOk);
    ASSERT_EQ(job->setLastOffset(c.lastOffset), kStatusOk);
    ASSERT_EQ(job->start(), kStatusOk);
    EXPECT_EQ(sink->waitEnd(), 0);
    job->release();
    sink->release();
    std::vector<int32_t> coded;
    for (const std::string& e : journal().eventsOf("encoder"))
      if (e.rfind("process ", 0) == 0) coded.push_back(std::stoi(e.substr(8)));
    EXPECT_EQ(coded, c.frames);
    EXPECT_EQ(journal().lastRecord("writer", kPropInsertPosition).value32(), c.start);
    EXPECT_EQ(journal().lastRecord("encoder", kPropInsertType).value32(), kInsertVideo);
    EXPECT_EQ(journal().eventsOf("scale").empty(), c.codec != kCodecXdcam);
    EXPECT_EQ(liveObjects(), 0);
  }
}

// An insert, file to file or GOP, whose target or source frames run past
// the last frame number is refused by start (no insert that ends at once
// with 0, none read on at negative frame numbers) and the job stays idle.
TEST_F(InsertAssembly, InsertRangesPastTheLastFrameAreRefused) {
  struct Case {
    const char* name;
    uint32_t sourceStart, position, lastOffset;
    int32_t codec = kCodecXdcam;
  } cases[] = {
      {"last offset of a zero duration", 0, 5, 0xFFFFFFFFu},
      {"target range", 0, 0x7FFFFFF0u, 0x10},
      {"source range", 0x7FFFFFF0u, 5, 0x10},
      // A GOP insert asks for the GOP after its last frame too: that frame
      // must have a number as well.
      {"target range ending on the last frame number", 0, 0x7FFFFFF0u, 0xF},
      {"file to file, last offset of a zero duration", 0, 5, 0xFFFFFFFFu, kCodecProRes},
      {"file to file, target range", 0, 0x7FFFFFF0u, 0x10, kCodecProRes},
      {"file to file, source range", 0x7FFFFFF0u, 5, 0x10, kCodecProRes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal().reset();
    scenario().codec = c.codec;
    scenario().duration = 16;
    const std::wstring target = movieFile("target_in_place.mov");
    TRVInserter* job = nullptr;
    ASSERT_EQ(core_->insert(&job, sink_, source_.c_str(), target.c_str(), kInsertVideo, 1), kStatusOk);
    ASSERT_EQ(job->setSourceStart(c.sourceStart), kStatusOk);
    ASSERT_EQ(job->setTargetPosition(c.position), kStatusOk);
    ASSERT_EQ(job->setLastOffset(c.lastOffset), kStatusOk);
    EXPECT_EQ(job->start(), kStatusWrongData);
    EXPECT_EQ(job->setLastOffset(0), kStatusOk);  // idle
    job->release();
    EXPECT_EQ(sink_->ends(), 0);
  }
}

// A stop while the GOP inserter runs ends the GOP from the target's own
// frames and tells the chain the run was stopped (never that it is
// complete); the job is idle again and a second start inserts its range.
TEST_F(InsertAssembly, AStoppedGopInsertEndsItsGopAndRunsAgain) {
  scenario().codec = kCodecXdcam;
  scenario().duration = 16;
  const std::wstring target = movieFile("target_in_place.mov");
  TRVInserter* job = nullptr;
  ASSERT_EQ(core_->insert(&job, sink_, source_.c_str(), target.c_str(), kInsertVideo, 1), kStatusOk);
  ASSERT_EQ(job->setTargetPosition(5), kStatusOk);
  ASSERT_EQ(job->setLastOffset(1), kStatusOk);
  // The start reads frame 0 of the target; the worker's first read waits.
  scenario().holdFrom = 1;
  scenario().holdReads = true;
  ASSERT_EQ(job->start(), kStatusOk);
  EXPECT_EQ(job->setLastOffset(2), kStatusFileIsBusy);
  auto waiting = [this] {
    const auto reads = journal().eventsOf("reader");
    return std::find(reads.begin(), reads.end(), "read 4 mask 1") != reads.end();
  };
  while (!waiting()) std::this_thread::yield();
  EXPECT_EQ(job->stop(), kStatusOk);
  journal().releaseReads();
  EXPECT_EQ(sink_->waitEnds(1), kStatusOutOfRange);
  auto coded = [this] {
    std::vector<int32_t> frames;
    for (const std::string& e : journal().eventsOf("encoder"))
      if (e.rfind("process ", 0) == 0) frames.push_back(std::stoi(e.substr(8)));
    return frames;
  };
  // The GOP's target frame before the insert, the first source frame, then
  // the rest of the GOP from the target.
  EXPECT_EQ(coded(), (std::vector<int32_t>{4, 0, 6, 7}));
  EXPECT_EQ(journal().eventsOf("encoder").back(), "eos 1,26");
  journal().reset();
  for (TRVStatus s = job->start(); s != kStatusOk; s = job->start()) ASSERT_EQ(s, kStatusFileIsBusy);
  EXPECT_EQ(sink_->waitEnds(2), 0);
  EXPECT_EQ(coded(), (std::vector<int32_t>{4, 0, 1, 7}));
  job->release();
}

// A source read that answers 0 without a frame ends an insert with a read
// error: no null frame goes down the chain, and the target part written so
// far is never reported as a complete insert.
TEST_F(InsertAssembly, ASourceReadWithoutAFrameEndsTheInsertAsAReadError) {
  const struct {
    const char* name;
    int32_t codec, flags;
    uint32_t position, lastOffset;
  } cases[] = {
      {"file to file", kCodecProRes, kInsertVideo | kInsertAudio, 0, 2},
      {"GOP insert", kCodecXdcam, kInsertVideo, 5, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal().reset();
    scenario().codec = c.codec;
    scenario().duration = 16;
    // The source's frame 1; no target frame the insert reads.
    scenario().readNullAt = 1;
    const std::wstring target = movieFile("target_in_place.mov");
    Sink* sink = new Sink;
    TRVInserter* job = nullptr;
    ASSERT_EQ(core_->insert(&job, sink, source_.c_str(), target.c_str(), c.flags, 1), kStatusOk);
    ASSERT_EQ(job->setTargetPosition(c.position), kStatusOk);
    ASSERT_EQ(job->setLastOffset(c.lastOffset), kStatusOk);
    ASSERT_EQ(job->start(), kStatusOk);
    EXPECT_EQ(sink->waitEnd(), kStatusReadError);
    job->release();
    sink->release();
    for (const char* stage : {"audio", "scale", "encoder", "writer"}) {
      const std::vector<std::string> events = journal().eventsOf(stage);
      EXPECT_EQ(std::count(events.begin(), events.end(), "process -1 tc -1 type -1"), 0) << stage;
    }
    EXPECT_EQ(liveObjects(), 0);
  }
}

// The target's frames of the GOP the insert ends in must all be coded again
// for the new GOP to stand: a tail the queue of decoded target frames does
// not reach, or one the encoder refuses, ends the insert with that failure
// (the insert writer puts the target back), never with a success over a GOP
// whose later frames still refer to the old pictures.
TEST_F(InsertAssembly, AGopInsertWhoseTailCannotBeCodedFails) {
  const struct {
    const char* name;
    int32_t gopLength;
    uint32_t position;
    std::pair<int32_t, TRVStatus> encoderFails;
    int32_t status;
    int32_t lastCoded;
  } cases[] = {
      {"a tail the queue holds", 4, 5, {-2, kStatusOk}, 0, 7},
      {"a head longer than the queue", 100, 80, {-2, kStatusOk}, kStatusReadError, 69},
      {"a tail longer than the queue", 100, 10, {-2, kStatusOk}, kStatusReadError, 69},
      {"a tail the encoder refuses", 4, 5, {7, kStatusEncodeFailed}, kStatusEncodeFailed, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal().reset();
    scenario().codec = kCodecXdcam;
    scenario().duration = 300;
    scenario().gopLength = c.gopLength;
    scenario().failProcess["encoder"] = c.encoderFails;
    const std::wstring target = movieFile("target_in_place.mov");
    Sink* sink = new Sink;
    TRVInserter* job = nullptr;
    ASSERT_EQ(core_->insert(&job, sink, source_.c_str(), target.c_str(), kInsertVideo, 1), kStatusOk);
    ASSERT_EQ(job->setTargetPosition(c.position), kStatusOk);
    ASSERT_EQ(job->setLastOffset(1), kStatusOk);
    ASSERT_EQ(job->start(), kStatusOk);
    EXPECT_EQ(sink->waitEnd(), c.status);
    job->release();
    sink->release();
    const std::vector<std::string> encoder = journal().eventsOf("encoder");
    EXPECT_EQ(encoder.back(), "eos 1," + std::to_string(c.status));
    std::vector<int32_t> coded;
    for (const std::string& e : encoder)
      if (e.rfind("process ", 0) == 0) coded.push_back(std::stoi(e.substr(8)));
    ASSERT_FALSE(coded.empty());
    EXPECT_EQ(coded.back(), c.lastCoded);
    EXPECT_EQ(liveObjects(), 0);
  }
}

// The concatenation's records: the writer the base's file info and whether
// we wrote it; the encoder and then the WAV inserter the quality, geometry
// and rate, the encoder and then the WAV inserter colour space and codec;
// the WAV inserter last whether the data track is kept. (The test stages
// pass every record on down the chain: encoder, WAV inserter, writer.)
TEST_F(InsertAssembly, ConcatenateSendsItsRecordsInOrder) {
  TRVConcatenateInserter* job = nullptr;
  const wchar_t* paths[1] = {nullptr};
  ASSERT_EQ(core_->getConcatenateInserter(&job, sink_, source_.c_str(), target_.c_str(), 8, 0, nullptr, nullptr, paths,
                                          nullptr, nullptr, nullptr, nullptr, 0, 1, nullptr, nullptr, 0),
            kStatusOk);
  ASSERT_NE(job, nullptr);
  job->release();
  EXPECT_EQ(after("encoder", kPropCodecQuality), ids({4, 1, 10, 0, 2}));
  EXPECT_EQ(after("wavinserter", kPropCodecQuality), ids({4, 1, 10, 4, 1, 10, 0, 2, 0, 2, 12}));
  EXPECT_EQ(after("writer", kPropFileInfo), ids({7, 91, 4, 1, 10, 4, 1, 10, 0, 2, 0, 2, 12}));
  EXPECT_EQ(journal().lastRecord("wavinserter", kPropDataTrack).value32(), 0);
}

}  // namespace
}  // namespace chaintest
