// The XDCAM frames analyzer on hand-made MPEG-2 picture headers: the
// coded-frame record of each picture, the order and moment frames leave,
// a next filter that answers 12 or fails, and the end of the stream.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <trv/glue/chain_filter.h>
#include <trv/glue/lib_info.h>
#include <trv/glue/sample.h>

#include "xdcam_analyzer.h"

namespace {

using trv::CodedFrameInfo;

struct Picture {
  char type;  // 'I', 'P' or 'B'
  int temporalReference;
  int gop;  // 0 none, 1 open GOP header, 2 closed GOP header
};

class Bits {
 public:
  void put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (used_ % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  void align() { used_ = (used_ + 7) / 8 * 8; }
  void startCode(uint8_t code) {
    align();
    put(0x000001, 24);
    put(code, 8);
  }
  std::vector<uint8_t> bytes;

 private:
  size_t used_ = 0;
};

std::vector<uint8_t> frame(const Picture& p) {
  Bits b;
  if (p.gop) {
    b.startCode(0xB8);
    b.put(0, 25);  // time code
    b.put(p.gop == 2 ? 1 : 0, 1);
    b.put(0, 1);
  }
  b.startCode(0x00);
  const int type = p.type == 'I' ? 1 : p.type == 'P' ? 2 : 3;
  b.put(uint32_t(p.temporalReference), 10);
  b.put(uint32_t(type), 3);
  b.put(0xFFFF, 16);
  if (type >= 2) b.put(0b0001, 4);
  if (type == 3) b.put(0b0001, 4);
  b.put(0, 1);
  b.startCode(0x01);  // first slice
  for (int i = 0; i < 16; ++i) b.put(0x55, 8);
  return b.bytes;
}

TRVSample* sampleOf(const std::vector<uint8_t>& bytes, int32_t number) {
  const uint32_t size = uint32_t(bytes.size());
  TRVDataSample* video = nullptr;
  trv::createDataSample(&video, nullptr, &size, &size, 1, nullptr, nullptr);
  std::memcpy(video->getBuffer(0), bytes.data(), size);
  TRVSample* sample = nullptr;
  trv::createSample(&sample, video, nullptr, nullptr, nullptr, 0, 0, 1, number, number);
  video->release();
  return sample;
}

// What the next filter saw: each frame's number, its record as it came,
// and during which call of the analyzer it came.
struct Seen {
  int32_t frame;
  CodedFrameInfo info;
  int call;
};

class Recorder final : public trv::ChainFilter {
 public:
  Recorder() : ChainFilter(trv::ChainAnswers{}) {}
  const char* getName() override { return "recorder"; }
  TRVStatus process(TRVSample* sample) override {
    Seen s{sample->getFrameNumber(), {}, call};
    std::memcpy(&s.info, sample->getVideo()->getMetadata(kMetaCodedFrame), sizeof s.info);
    seen.push_back(s);
    return answer;
  }
  TRVStatus endOfStream(int32_t, int32_t status) override {
    ++ends;
    endStatus = status;
    return kStatusOk;
  }
  std::vector<Seen> seen;
  int32_t endStatus = -1;
  int call = 0;
  int ends = 0;
  TRVStatus answer = kStatusOk;
};

class Analyzer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(trv::createObject<trv::codecs::XdcamAnalyzer>(&analyzer_), kStatusOk);
    recorder_ = new Recorder;
    ASSERT_EQ(analyzer_->append(recorder_), kStatusOk);
  }
  void TearDown() override {
    analyzer_->release();
    recorder_->release();
  }
  // Sends the pictures; the statuses the analyzer returned.
  std::vector<TRVStatus> send(const std::vector<Picture>& pictures) {
    std::vector<TRVStatus> statuses;
    for (const Picture& p : pictures) {
      TRVSample* sample = sampleOf(frame(p), frames_++);
      statuses.push_back(analyzer_->process(sample));
      sample->release();
      ++recorder_->call;
    }
    return statuses;
  }
  TRVFilter* analyzer_ = nullptr;
  Recorder* recorder_ = nullptr;
  int32_t frames_ = 0;
};

struct Expected {
  int32_t frame;
  int call;  // the analyzer call during which the frame left
  int keyFrame, kind, prediction, displayOffset, temporalOffset, keyFrameOffset;
};

void expectSeen(const std::vector<Seen>& seen, const std::vector<Expected>& expected) {
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(expected[i].frame));
    const Seen& s = seen[i];
    const Expected& e = expected[i];
    EXPECT_EQ(s.frame, e.frame);
    EXPECT_EQ(s.call, e.call);
    EXPECT_EQ(s.info.keyFrame, e.keyFrame);
    EXPECT_EQ(s.info.pictureKind, e.kind);
    EXPECT_EQ(s.info.pictureClass, e.prediction);
    EXPECT_EQ(s.info.temporalOffset, e.displayOffset);
    EXPECT_EQ(s.info.value16, e.temporalOffset);
    EXPECT_EQ(s.info.value20, e.keyFrameOffset);
  }
}

TEST_F(Analyzer, ClosedGopFramesLeaveOnceTheirIndexEntryIsKnown) {
  send({{'I', 0, 2}, {'P', 3, 0}, {'B', 1, 0}, {'B', 2, 0}});
  expectSeen(recorder_->seen, {{0, 0, 1, 2, 0, 0, 0, 0},
                               {1, 2, 0, 4, 1, 2, 1, -1},
                               {2, 3, 0, 5, 3, -1, 1, -2},
                               {3, 3, 0, 5, 3, -1, -2, -3}});
  EXPECT_EQ(analyzer_->endOfStream(0, 0), kStatusOk);
  EXPECT_EQ(recorder_->ends, 1);
  EXPECT_EQ(recorder_->seen.size(), 4u);
}

TEST_F(Analyzer, OpenGopIWaitsForItsLeadingB) {
  // A closed GOP first, then an open one whose leading B pictures refer to
  // the closed GOP's last P.
  send({{'I', 0, 2}, {'P', 1, 0}, {'I', 2, 1}, {'B', 0, 0}, {'B', 1, 0}, {'P', 5, 0}, {'B', 3, 0}, {'B', 4, 0}});
  analyzer_->endOfStream(0, 0);
  expectSeen(recorder_->seen, {{0, 0, 1, 2, 0, 0, 0, 0},
                               {1, 1, 0, 4, 1, 0, 0, -1},
                               {2, 3, 1, 3, 0, 2, 1, 0},
                               {3, 4, 0, 5, 3, -1, 1, -3},
                               {4, 4, 0, 5, 3, -1, -2, -4},
                               {5, 6, 0, 4, 1, 2, 1, -3},
                               {6, 7, 0, 5, 3, -1, 1, -4},
                               {7, 7, 0, 5, 3, -1, -2, -5}});
}

TEST_F(Analyzer, BAfterClosedIAndBeforeNextPPredictsBackwardOnly) {
  // B pictures coded right after a closed-GOP I (no P between): 2; after the
  // next P: 3.
  send({{'I', 2, 2}, {'B', 0, 0}, {'B', 1, 0}, {'P', 5, 0}, {'B', 3, 0}, {'B', 4, 0}});
  analyzer_->endOfStream(0, 0);
  ASSERT_EQ(recorder_->seen.size(), 6u);
  const int predictions[] = {0, 2, 2, 1, 3, 3};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(recorder_->seen[i].info.pictureClass, predictions[i]) << i;
  EXPECT_EQ(recorder_->seen[1].info.value20, -1);
}

TEST_F(Analyzer, EndOfStreamSendsWaitingFramesWithTemporalOffsetZero) {
  send({{'I', 0, 2}, {'P', 3, 0}, {'B', 1, 0}});
  EXPECT_EQ(recorder_->seen.size(), 2u);  // the B waits for the picture displayed at its place
  analyzer_->endOfStream(0, 0);
  ASSERT_EQ(recorder_->seen.size(), 3u);
  EXPECT_EQ(recorder_->seen[2].call, 3);
  EXPECT_EQ(recorder_->seen[2].info.value16, 0);
  EXPECT_EQ(recorder_->ends, 1);
}

TEST_F(Analyzer, NeedMoreDataFromTheNextFilterKeepsFramesFlowing) {
  recorder_->answer = kStatusNeedMoreData;
  const auto statuses = send({{'I', 0, 2}, {'P', 3, 0}, {'B', 1, 0}, {'B', 2, 0}});
  EXPECT_EQ(statuses, (std::vector<TRVStatus>{12, 0, 12, 12}));
  EXPECT_EQ(recorder_->seen.size(), 4u);
}

TEST_F(Analyzer, FailureStopsSendingAndTheRestLeaveLater) {
  recorder_->answer = kStatusUnsupportedFile;
  const auto statuses = send({{'I', 0, 2}, {'P', 3, 0}, {'B', 1, 0}, {'B', 2, 0}});
  // Each call sends one frame and stops: the failure is answered.
  EXPECT_EQ(statuses, (std::vector<TRVStatus>{3, 0, 3, 3}));
  ASSERT_EQ(recorder_->seen.size(), 3u);
  recorder_->answer = kStatusOk;
  analyzer_->endOfStream(0, 0);
  ASSERT_EQ(recorder_->seen.size(), 4u);
  EXPECT_EQ(recorder_->seen[3].frame, 3);
  EXPECT_EQ(recorder_->seen[3].info.value16, -2);
  EXPECT_EQ(recorder_->endStatus, kStatusOk);
}

TEST_F(Analyzer, AFailureAtTheEndEndsTheStreamFailed) {
  send({{'I', 0, 2}, {'P', 3, 0}, {'B', 1, 0}});
  ASSERT_EQ(recorder_->seen.size(), 2u);
  // The filter behind refuses the frame that waited for the end: the
  // stream has not ended whole.
  recorder_->answer = kStatusWriteError;
  EXPECT_EQ(analyzer_->endOfStream(1, 0), kStatusWriteError);
  EXPECT_EQ(recorder_->seen.size(), 3u);
  EXPECT_EQ(recorder_->endStatus, kStatusWriteError);
}

TEST(AnalyzerFilter, NameAnswersAndAppendGoesDownTheChain) {
  TRVFilter* analyzer = nullptr;
  ASSERT_EQ(trv::createObject<trv::codecs::XdcamAnalyzer>(&analyzer), kStatusOk);
  EXPECT_STREQ(analyzer->getName(), "xdcam frames analyzer");
  EXPECT_EQ(analyzer->endOfStream(0, 0), kStatusOk);
  auto* first = new Recorder;
  auto* second = new Recorder;
  EXPECT_EQ(analyzer->append(first), kStatusOk);
  EXPECT_EQ(analyzer->append(second), kStatusOk);
  TRVSample* sample = sampleOf(frame({'I', 0, 2}), 0);
  EXPECT_EQ(analyzer->process(sample), kStatusOk);
  sample->release();
  EXPECT_EQ(first->seen.size(), 1u);
  EXPECT_EQ(second->seen.size(), 0u);  // the recorder does not pass frames on
  analyzer->release();
  first->release();
  second->release();
}

TEST(AnalyzerFilter, FramesWithoutAPictureAndUnresolvedRunsDoNotPileUp) {
  TRVFilter* analyzer = nullptr;
  ASSERT_EQ(trv::createObject<trv::codecs::XdcamAnalyzer>(&analyzer), kStatusOk);
  auto* recorder = new Recorder;
  analyzer->append(recorder);
  TRVSample* empty = sampleOf({0x12, 0x34}, 0);
  EXPECT_EQ(analyzer->process(empty), kStatusOk);
  empty->release();
  ASSERT_EQ(recorder->seen.size(), 1u);
  EXPECT_EQ(recorder->seen[0].info.keyFrame, 0);
  EXPECT_EQ(recorder->seen[0].info.pictureKind, 0);
  // An I picture of an open GOP whose leading pictures never come: the
  // frames after it wait only up to the analyzer's bound.
  const size_t count = trv::codecs::XdcamAnalyzer::kMaxHeld + 10;
  for (size_t i = 0; i < count; ++i) {
    TRVSample* s = sampleOf(frame({'P', 300, i == 0 ? 1 : 0}), int32_t(i + 1));
    analyzer->process(s);
    s->release();
  }
  EXPECT_EQ(recorder->seen.size(), 1u + count - trv::codecs::XdcamAnalyzer::kMaxHeld);
  analyzer->endOfStream(0, 0);
  EXPECT_EQ(recorder->seen.size(), 1u + count);
  analyzer->release();
  recorder->release();
}

}  // namespace
