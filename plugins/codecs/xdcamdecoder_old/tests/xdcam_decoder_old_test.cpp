// The old XDCAM decoder filter over the system's own MPEG-2 library:
// pictures in display order with their frames' metadata, against FFmpeg's
// decode; pre-roll, reset and drain; the slice ranges on the engine's pool.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <trv/identifiers.h>
#include <trv/pixel_format.h>
#include <trv/property.h>
#include <trv/status.h>

#include "../../shared/ffvideodecoder/tests/decoder_harness.h"
#include "mpeg2_streams.h"
#include "recording_logger.h"
#include "vorlan/core/thread_pool.h"
#include "xdcam_decoder_old.h"

namespace trv::codecs::test {
namespace {

using Logger = vorlan::core::fakes::RecordingLogger;

const mpeg2test::StreamCase kHd{"old_hd422_open", "1920x1080", "testsrc2", 13,
                                {"-g", "12", "-bf", "2", "-flags", "+ildct+ilme", "-top", "1", "-b:v", "50M"},
                                "yuv422p"};
const mpeg2test::StreamCase kSd{"old_sd422", "720x576", "testsrc2", 13,
                                {"-g", "12", "-bf", "2", "-flags", "+ildct+ilme", "-top", "1", "-b:v", "15M"},
                                "yuv422p"};

std::vector<Bytes> framesOf(const mpeg2test::StreamCase& c) {
  return mpeg2test::splitFrames(mpeg2test::readFile(mpeg2test::streamOf(c)));
}

// A pool double that runs each function on the calling thread and records the ranges.
class InlinePool final : public TRVThreadPool, public TRVThread {
 public:
  std::vector<std::pair<int32_t, int32_t>> ranges;
  TRVThread* acquire() override { return this; }
  void giveBack(TRVThread*) override {}
  uint32_t hardwareConcurrency() override { return 1; }
  void run(void* context, TRVThreadFunction function) override {
    const auto* first = static_cast<const int32_t*>(context);
    ranges.emplace_back(first[0], first[1]);
    function(context);
  }
  uint32_t id() override { return 1; }
};

struct Chain {
  XdcamDecoderOld* decoder = new XdcamDecoderOld;
  Sink* sink = new Sink;
  Logger logger;
  std::vector<TRVStatus> statuses;

  explicit Chain(TRVThreadPool* pool) {
    decoder->append(sink);
    TRVProperty record;
    record.setId(kPropLogger);
    record.write<TRVLogger*>(4, &logger);
    decoder->setProperty(&record);
    if (pool != nullptr) {
      record.setId(kPropThreadPool);
      record.write<TRVThreadPool*>(4, pool);
      decoder->setProperty(&record);
    }
  }
  ~Chain() {
    decoder->release();
    sink->release();
  }
  void feed(const Bytes& frame, int32_t type, int32_t number) {
    TRVSample* sample = makeSample(&frame, type, number);
    statuses.push_back(decoder->process(sample));
    sample->release();
  }
  void property(int32_t id, int32_t value) {
    TRVProperty record;
    record.setId(id);
    record.write<int32_t>(4, value);
    decoder->setProperty(&record);
  }
  size_t linesStartingWith(const std::string& text) {
    size_t n = 0;
    for (const auto& line : logger.lines()) n += line.text.rfind(text, 0) == 0;
    return n;
  }
};

mpeg2test::Packed tight(const Sink::Picture& p, int32_t width, int32_t height) {
  mpeg2test::Packed out{width, height, {}};
  for (int32_t row = 0; row < height; ++row)
    out.rows.insert(out.rows.end(), p.bytes.begin() + long(row) * p.stride,
                    p.bytes.begin() + long(row) * p.stride + 2 * width);
  return out;
}

void expectPictures(Chain& chain, const std::vector<mpeg2test::Packed>& expected, size_t firstDisplayed,
                    int32_t width, int32_t height) {
  ASSERT_EQ(chain.sink->pictures.size(), expected.size() - firstDisplayed);
  for (size_t i = 0; i < chain.sink->pictures.size(); ++i) {
    const auto& picture = chain.sink->pictures[i];
    EXPECT_EQ(picture.frameNumber, int32_t(firstDisplayed + i));
    const auto p = mpeg2test::psnrOf(tight(picture, width, height), expected[firstDisplayed + i]);
    for (double db : p.psnr) EXPECT_GE(db, 45.0) << "picture " << i;
  }
}

// A pool that hands out no thread, as one being destroyed answers: the
// decoder then decodes every range itself.
class RefusingPool final : public TRVThreadPool {
 public:
  int asked = 0;
  TRVThread* acquire() override {
    ++asked;
    return nullptr;
  }
  void giveBack(TRVThread*) override {}
  uint32_t hardwareConcurrency() override { return 4; }
};

enum class PoolKind { kEngine, kRefusing, kNone };

struct PoolCase {
  const char* name;
  PoolKind pool;
};

class FullStream : public testing::TestWithParam<PoolCase> {};

// N frames give N pictures in display order: the first frame answers 12,
// the end of the stream sends the last one.
TEST_P(FullStream, EveryFrameGivesItsPictureInDisplayOrder) {
  vorlan::core::TRVThreadPoolImpl engine(4);
  RefusingPool refusing;
  const PoolKind kind = GetParam().pool;
  Chain chain(kind == PoolKind::kEngine     ? static_cast<TRVThreadPool*>(&engine)
              : kind == PoolKind::kRefusing ? &refusing
                                            : nullptr);
  const auto frames = framesOf(kHd);
  for (size_t i = 0; i < frames.size(); ++i) chain.feed(frames[i], kSampleFrame, int32_t(i));
  EXPECT_EQ(chain.statuses.front(), kStatusNeedMoreData);
  for (size_t i = 1; i < chain.statuses.size(); ++i) EXPECT_EQ(chain.statuses[i], kStatusOk) << i;
  EXPECT_EQ(chain.decoder->endOfStream(1, 0), kStatusOk);
  const TRVProperty* geometry = chain.sink->find(kPropFrameGeometry);
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(geometry->read<int32_t>(4), 1920);
  EXPECT_EQ(geometry->read<int32_t>(8), 1080);
  EXPECT_EQ(geometry->read<int32_t>(12), 1);
  expectPictures(chain, mpeg2test::ffmpegPictures(mpeg2test::streamOf(kHd), kHd, false), 0, 1920, 1080);
  for (const auto& p : chain.sink->pictures) EXPECT_EQ(p.stride, rowBytes(1920, kPixelFormatYuv8));
  // Slices shared out on the workers give the library's serial pictures
  // byte for byte.
  const auto serial = mpeg2test::decodeAll(frames);
  ASSERT_EQ(serial.size(), chain.sink->pictures.size());
  for (size_t i = 0; i < serial.size(); ++i)
    EXPECT_TRUE(tight(chain.sink->pictures[i], 1920, 1080).rows == serial[i].rows) << "picture " << i;
  if (kind == PoolKind::kRefusing) EXPECT_EQ(refusing.asked, 4 * int(frames.size()));
}

INSTANTIATE_TEST_SUITE_P(Pools, FullStream,
                         testing::Values(PoolCase{"engine_pool", PoolKind::kEngine},
                                         PoolCase{"refusing_pool", PoolKind::kRefusing},
                                         PoolCase{"calling_thread", PoolKind::kNone}),
                         [](const testing::TestParamInfo<PoolCase>& info) { return std::string(info.param.name); });

TEST(XdcamDecoderOld, PreRollFramesBuildReferencesAndAreDroppedWithALine) {
  Chain chain(nullptr);
  const auto frames = framesOf(kSd);
  // Coded I0 P3 B1 B2 P6 | B4 ...: the first five are pre-roll.
  for (size_t i = 0; i < frames.size(); ++i)
    chain.feed(frames[i], i < 5 ? kSampleDecodeOnly : kSampleFrame, int32_t(i));
  chain.decoder->endOfStream(1, 0);
  EXPECT_EQ(chain.linesStartingWith("decoded sample has no video data; frame number - "), 5u);
  expectPictures(chain, mpeg2test::ffmpegPictures(mpeg2test::streamOf(kSd), kSd, false), 5, 720, 576);
}

// The headers of a coded frame before its picture: a frame cut off before
// its picture header.
Bytes headersOnly(const Bytes& frame) {
  for (size_t i = 0; i + 3 < frame.size(); ++i) {
    if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && frame[i + 3] == 0)
      return Bytes(frame.begin(), frame.begin() + long(i));
  }
  return frame;
}

struct PictureLessCase {
  const char* name;
  Bytes (*make)(const std::vector<Bytes>& frames);
  TRVStatus status;
  const char* line;
  size_t lines;  // the first frame's held picture logs one too
};

const PictureLessCase kPictureLess[] = {
    {"short", [](const std::vector<Bytes>&) { return Bytes(9, 0); }, kStatusDecodeFailed,
     "failed to decode frame: frame number - 1000, frame size - 9", 1},
    {"headers_only", [](const std::vector<Bytes>& frames) { return headersOnly(frames[0]); }, kStatusNeedMoreData,
     "failed to decode frame: need more data", 2},
};

// A frame that gives no picture, inserted into the running stream: its
// sample leaves the queue, so every picture keeps its own frame.
TEST(XdcamDecoderOld, FrameWithoutPictureLeavesTheQueueSoPicturesKeepTheirFrames) {
  const auto frames = framesOf(kSd);
  const auto expected = mpeg2test::ffmpegPictures(mpeg2test::streamOf(kSd), kSd, false);
  for (const PictureLessCase& c : kPictureLess) {
    SCOPED_TRACE(c.name);
    Chain chain(nullptr);
    const Bytes inserted = c.make(frames);
    ASSERT_GT(inserted.size(), 0u);
    for (size_t i = 0; i < frames.size(); ++i) {
      chain.feed(frames[i], kSampleFrame, int32_t(i));
      if (i == 3) chain.feed(inserted, kSampleFrame, 1000);
    }
    chain.decoder->endOfStream(1, 0);
    EXPECT_EQ(chain.statuses[4], c.status);
    EXPECT_EQ(chain.linesStartingWith(c.line), c.lines);
    expectPictures(chain, expected, 0, 720, 576);
  }
}

TEST(XdcamDecoderOld, FramesBeforeTheFirstSequenceHeaderAreDropped) {
  Chain chain(nullptr);
  const auto frames = framesOf(kSd);
  chain.feed(frames[2], kSampleFrame, 0);  // a B picture without a sequence header
  EXPECT_EQ(chain.statuses[0], kStatusNeedMoreData);
  EXPECT_EQ(chain.linesStartingWith("failed to init decoder"), 1u);
  EXPECT_TRUE(chain.sink->pictures.empty());
}

TEST(XdcamDecoderOld, ResetDropsTheQueueAndDrainZeroKeepsReferences) {
  Chain chain(nullptr);
  const auto frames = framesOf(kSd);
  for (int i = 0; i < 4; ++i) chain.feed(frames[size_t(i)], kSampleFrame, i);
  const size_t before = chain.sink->pictures.size();
  chain.property(kPropDecoderReset, 0);
  // No sequence or GOP header: not decoded; its sample takes the zeroed planes.
  chain.feed(frames[4], kSampleFrame, 4);
  EXPECT_EQ(chain.sink->pictures.size(), before + 1);
  EXPECT_EQ(chain.sink->pictures.back().bytes[1], 0);
  chain.property(kPropDrain, 0);
  chain.decoder->endOfStream(1, 0);
  EXPECT_EQ(chain.sink->pictures.size(), before + 1);
}

// A non-zero drain sends the held picture with the last queued frame and
// starts over: the frames that follow give their own pictures again.
TEST(XdcamDecoderOld, DrainSendsTheHeldPictureAndStartsOver) {
  Chain chain(nullptr);
  const auto frames = framesOf(kSd);
  for (int i = 0; i < 4; ++i) chain.feed(frames[size_t(i)], kSampleFrame, i);  // I P B B
  EXPECT_EQ(chain.sink->pictures.size(), 3u);
  chain.property(kPropDrain, 1);
  ASSERT_EQ(chain.sink->pictures.size(), 4u);
  EXPECT_EQ(chain.sink->pictures.back().frameNumber, 3);
  const auto expected = mpeg2test::ffmpegPictures(mpeg2test::streamOf(kSd), kSd, false);
  EXPECT_GE(mpeg2test::psnrOf(tight(chain.sink->pictures.back(), 720, 576), expected[3]).psnr[0], 45.0);
  for (size_t i = 0; i < frames.size(); ++i) chain.feed(frames[i], kSampleFrame, int32_t(100 + i));
  chain.decoder->endOfStream(1, 0);
  EXPECT_EQ(chain.sink->pictures.size(), 4 + frames.size());
  EXPECT_EQ(chain.statuses[4], kStatusNeedMoreData);
}

// The filter behind refuses the picture held to the end (a writer whose
// file failed): the stream ends failed, at a drain request and at the end.
TEST(XdcamDecoderOld, AFilterRefusingTheHeldPictureEndsTheStreamFailed) {
  for (const bool byDrain : {false, true}) {
    SCOPED_TRACE(byDrain ? "drain" : "end of stream");
    Chain chain(nullptr);
    const auto frames = framesOf(kSd);
    for (int i = 0; i < 4; ++i) chain.feed(frames[size_t(i)], kSampleFrame, i);
    ASSERT_EQ(chain.sink->pictures.size(), 3u);
    chain.sink->answer = kStatusWriteError;
    if (byDrain) chain.property(kPropDrain, 1);
    EXPECT_EQ(chain.decoder->endOfStream(1, 0), kStatusWriteError);
    EXPECT_EQ(chain.sink->pictures.size(), 4u);
    EXPECT_EQ(chain.sink->endStatus, kStatusWriteError);
  }
}

TEST(XdcamDecoderOld, ThreeSlicesGoToTheLastRange) {
  InlinePool pool;
  Chain chain(&pool);
  const auto frames = framesOf({"old_three_slices", "64x48", "testsrc2", 1, {"-g", "1"}, "yuv422p"});
  chain.feed(frames[0], kSampleFrame, 0);
  chain.decoder->endOfStream(1, 0);
  const std::vector<std::pair<int32_t, int32_t>> expected = {{0, 0}, {0, 0}, {0, 0}, {0, 3}};
  EXPECT_EQ(pool.ranges, expected);
  EXPECT_EQ(chain.sink->pictures.size(), 1u);
}

TEST(XdcamDecoderOld, ShortFramesAreDecodeFailures) {
  Chain chain(nullptr);
  const auto frames = framesOf(kSd);
  chain.feed(frames[0], kSampleFrame, 0);
  for (int n = 1; n <= 15; ++n) {
    const Bytes tiny(frames[1].begin(), frames[1].begin() + n);
    chain.feed(tiny, kSampleFrame, n);
    EXPECT_EQ(chain.statuses.back(), kStatusDecodeFailed) << n;
  }
  EXPECT_EQ(chain.linesStartingWith("failed to decode frame: frame number - 7, frame size - 7"), 1u);
}

TEST(XdcamDecoderOld, NameAndNullRecord) {
  auto* decoder = new XdcamDecoderOld;
  EXPECT_STREQ(decoder->getName(), "marloway xdcam decoder filter");
  EXPECT_EQ(decoder->setProperty(nullptr), kStatusWrongPointer);
  decoder->release();
}

}  // namespace
}  // namespace trv::codecs::test
