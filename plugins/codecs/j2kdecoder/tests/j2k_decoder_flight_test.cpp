// Many frames in flight at once: the pictures reach the next filter in the
// order the frames came, each FFmpeg's own picture; a broken frame in the
// middle answers 6 once and logs its line while the frames around it still
// come through; a record sent mid-stream reaches the next filter behind the
// frames sent before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <trv/identifiers.h>
#include <trv/logger.h>
#include <trv/pixel_format.h>
#include <trv/property.h>
#include <trv/sample.h>

#include "j2k_decoder.h"
#include "j2k_testing.h"

namespace trv::codecs::test {
namespace {

// Between the decoder and the sink: what comes down the chain, in order.
class Journal final : public RefCounted<TRVFilter> {
 public:
  explicit Journal(Sink* sink) : sink_(sink) {}
  std::vector<std::string> events;
  const char* getName() override { return "journal"; }
  TRVStatus setProperty(TRVProperty* record) override {
    events.push_back("record " + std::to_string(record->id()));
    return sink_->setProperty(record);
  }
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus append(TRVFilter*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override {
    events.push_back("frame " + std::to_string(sample->getFrameNumber()));
    return sink_->process(sample);
  }
  TRVStatus endOfStream(int32_t flag, int32_t status) override {
    events.push_back("end");
    return sink_->endOfStream(flag, status);
  }

 private:
  Sink* sink_;
};

TEST(J2KDecoderInFlight, FramesComeOutInOrderAndAFailureSurfaces) {
  constexpr int kFrames = 40, kRecordBefore = 27;
  const auto file = vorlan::test::fixture(testPattern("j2kdec_flight.mov", "176x144", kFrames, openJpeg("yuv422p")));
  const Demuxed stream = demux(file);
  ASSERT_EQ(stream.packets.size(), size_t(kFrames));
  const auto reference = ffmpegPictures(file, stream, false);
  ASSERT_EQ(reference.size(), size_t(kFrames));
  for (const int broken : {-1, kFrames / 2}) {
    SCOPED_TRACE("broken frame " + std::to_string(broken));
    auto* logger = new CapturingLogger;
    auto* sink = new Sink;
    auto* journal = new Journal(sink);
    auto* decoder = new J2KDecoder;
    decoder->append(journal);
    TRVProperty logging;
    logging.setId(kPropLogger);
    logging.write<TRVLogger*>(4, logger);
    TRVProperty pixel = intRecord(kPropPixelFormat, {kPixelFormatYuv8});
    TRVProperty geometry = intRecord(kPropFrameGeometry, {176, 144, 0});
    for (TRVProperty* record : {&logging, &pixel, &geometry}) decoder->setProperty(record);
    std::vector<TRVStatus> failures;
    std::vector<std::string> expected = {"record " + std::to_string(kPropLogger),
                                         "record " + std::to_string(kPropPixelFormat),
                                         "record " + std::to_string(kPropFrameGeometry)};
    for (int i = 0; i < kFrames; ++i) {
      if (i == kRecordBefore) {
        EXPECT_EQ(decoder->setProperty(&geometry), kStatusOk);
        expected.push_back("record " + std::to_string(kPropFrameGeometry));
      }
      Bytes coded = stream.packets[size_t(i)];
      if (i == broken) coded.resize(coded.size() / 2);
      else expected.push_back("frame " + std::to_string(i));
      TRVSample* sample = makeSample(&coded, kSampleFrame, i);
      if (const TRVStatus s = decoder->process(sample); s != kStatusOk) failures.push_back(s);
      sample->release();
    }
    if (const TRVStatus s = decoder->endOfStream(0, 0); s != kStatusOk) failures.push_back(s);
    expected.push_back("end");
    EXPECT_EQ(journal->events, expected);
    EXPECT_EQ(failures, broken < 0 ? std::vector<TRVStatus>{} : std::vector<TRVStatus>{kStatusDecodeFailed});
    const std::string line = "failed to decode line, frame number - " + std::to_string(broken) + ", ";
    EXPECT_EQ(logger->has(kLogError, "TRVJ2KDecoder::process", line), broken >= 0);
    ASSERT_EQ(sink->pictures.size(), size_t(broken < 0 ? kFrames : kFrames - 1));
    for (const auto& picture : sink->pictures)
      EXPECT_TRUE(sameRows(picture.bytes, picture.stride, reference[size_t(picture.frameNumber)], 176 * 2))
          << "picture " << picture.frameNumber;
    decoder->release();
    journal->release();
    sink->release();
    logger->release();
  }
}

// A decoder let go with frames still in flight, no end of the stream
// given, decodes them to the end and goes without touching what it has
// already ended.
TEST(J2KDecoderInFlight, ADecoderLetGoWithFramesInFlightEndsCleanly) {
  constexpr int kFrames = 40;
  const auto file = vorlan::test::fixture(testPattern("j2kdec_flight.mov", "176x144", kFrames, openJpeg("yuv422p")));
  const Demuxed stream = demux(file);
  ASSERT_EQ(stream.packets.size(), size_t(kFrames));
  auto* sink = new Sink;
  auto* decoder = new J2KDecoder;
  decoder->append(sink);
  TRVProperty geometry = intRecord(kPropFrameGeometry, {176, 144, 0});
  decoder->setProperty(&geometry);
  for (int i = 0; i < kFrames; ++i) {
    TRVSample* sample = makeSample(&stream.packets[size_t(i)], kSampleFrame, i);
    EXPECT_EQ(decoder->process(sample), kStatusOk) << i;
    sample->release();
  }
  const size_t passed = sink->pictures.size();
  EXPECT_LT(passed, size_t(kFrames));
  decoder->release();
  EXPECT_EQ(sink->pictures.size(), passed);
  sink->release();
}

}  // namespace
}  // namespace trv::codecs::test
