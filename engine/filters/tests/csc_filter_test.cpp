// The colour-space conversion filter in a chain: records, pass-through,
// conversion through the kernels, refusals.
#include <gtest/gtest.h>
#include <pixconv/pixel_converter.h>
#include <trv/pixel_format.h>
#include <trv/property_payloads.h>

#include <random>

#include "chain_test_support.h"
#include "vorlan/filters/engine_filters.h"

namespace vorlan::filters::test {
namespace {

namespace prop = trv::prop;

// Each test calls make for one source and target format, sends records and samples into filter_,
// and judges the result by what sink_ stored. The tests change sink_->answer to tell the filter's
// own status from a forwarded one.
class Csc : public ::testing::Test {
 protected:
  void make(int32_t source, int32_t target) {
    // An ASSERT in a helper leaves only the helper: on failure make returns early and the test
    // body still runs on.
    ASSERT_EQ(createCscFilter(&filter_, source, target), kStatusOk);
    sink_ = new Sink;
    filter_->append(sink_);
    EXPECT_STREQ(filter_->getName(), "marloway color space conversion filter");
  }
  void TearDown() override {
    // release returns the remaining count, so 0 proves that nothing leaked. The filter goes first
    // because it holds a reference to the sink; only afterwards can the sink's count fall to 0.
    // The pointers are not cleared, so a test that calls this by hand must call make again or null
    // them.
    if (filter_) EXPECT_EQ(filter_->release(), 0);
    if (sink_) EXPECT_EQ(sink_->release(), 0);
  }
  // Drops the caller's reference, so afterwards the sample lives only if the sink kept it. Tests
  // that compare the pointer later call process directly instead.
  TRVStatus push(TRVSample* s) {
    const TRVStatus status = filter_->process(s);
    s->release();
    return status;
  }
  TRVFilter* filter_ = nullptr;
  Sink* sink_ = nullptr;
};

TEST_F(Csc, FactoryAnswersNullOut) { EXPECT_EQ(createCscFilter(nullptr, 0, 2), kStatusWrongPointer); }

TEST_F(Csc, RecordsFollowTheirRules) {
  make(2, 0);
  // The source becomes 4 while the target is still 0, so there is no output format to announce and
  // the sink must see no pixel format record.
  EXPECT_EQ(send(filter_, prop::PixelFormat{.value = 4}), kStatusOk);
  EXPECT_EQ(sink_->find(kPropPixelFormat), nullptr);  // 0 is not forwarded
  send(filter_, prop::FrameGeometry{kPropFrameGeometry, 64, 2, 1});
  ASSERT_NE(sink_->find(kPropFrameGeometry), nullptr);
  sink_->answer = 9;
  // The target travels on as an ordinary pixel format record carrying 3, since that is what the
  // next filter will receive; the output format record itself stops here. The 9 comes from the
  // sink.
  EXPECT_EQ(send(filter_, prop::OutputPixelFormat{.value = 3}), 9u);  // the next filter's answer
  ASSERT_NE(sink_->find(kPropPixelFormat), nullptr);
  EXPECT_EQ(sink_->find(kPropPixelFormat)->value32(), 3);
  EXPECT_EQ(sink_->find(kPropOutputPixelFormat), nullptr);
  sink_->answer = kStatusOk;
  // Now 4 (ARGB16) to 3 (r210): a converted picture of r210 rows.
  Bytes argb(64 * 8 * 2, 0);
  // 1024 bytes are two rows of 64 pixels at 8 bytes each, matching the geometry sent above.
  ASSERT_EQ(push(makeSample(argb, 64 * 8)), kStatusOk);
  ASSERT_EQ(sink_->frames.size(), 1u);
  EXPECT_EQ(sink_->frames[0].videoStride, trv::rowBytes(64, kPixelFormatRgb10));
}

TEST_F(Csc, SameLayoutPassesTheVerySample) {
  for (const auto& [s, t] : {std::pair{4, 5}, std::pair{5, 4}, std::pair{0, 15}, std::pair{2, 2}}) {
    make(s, t);
    TRVSample* sample = makeSample(Bytes(256, 1), 128);
    EXPECT_EQ(filter_->process(sample), kStatusOk);
    ASSERT_EQ(sink_->frames.size(), 1u);
    // Pointer equality, not equal bytes: these pairs must hand on the incoming sample without
    // making a new one.
    EXPECT_EQ(sink_->frames[0].sample, sample);
    sample->release();
    TearDown();
    // The fixture runs TearDown once more after the body. Without the nulls it would release the
    // last pair a second time.
    filter_ = nullptr, sink_ = nullptr;
  }
}

// With a next filter, a sample that has only audio is handed on as it is, even though formats 0
// and 12 differ. With no filter appended, the same kind of sample and a null one both answer
// kStatusWrongData.
TEST_F(Csc, SampleWithoutPictureGoesOnUntouched) {
  make(0, 12);
  TRVSample* sample = makeSample({}, 0, Bytes(48, 2));
  EXPECT_EQ(filter_->process(sample), kStatusOk);
  ASSERT_EQ(sink_->frames.size(), 1u);
  EXPECT_EQ(sink_->frames[0].sample, sample);
  sample->release();
  TRVFilter* alone = nullptr;
  createCscFilter(&alone, 0, 12);
  TRVSample* s2 = makeSample({}, 0, Bytes(48, 2));
  EXPECT_EQ(alone->process(s2), kStatusWrongData);
  EXPECT_EQ(alone->process(nullptr), kStatusWrongData);
  s2->release();
  alone->release();
}

// The new picture is the kernels' conversion, and the new sample keeps the
// incoming one's other parts.
TEST_F(Csc, PicturesAreConvertedIntoNewSamples) {
  make(kPixelFormatYuv10, kPixelFormatYuv8);
  // 100 is not a multiple of the 6 pixels that v210 packs into 16 bytes, so the last group of each
  // row is only partly used. Both strides come from rowBytes rather than from the width.
  const int32_t w = 100, h = 4, inStride = trv::rowBytes(w, kPixelFormatYuv10);
  send(filter_, prop::FrameGeometry{kPropFrameGeometry, w, h, 0});
  Bytes in(size_t(inStride) * h);
  // A fixed seed gives the same picture on every run.
  std::mt19937 random(3);
  for (auto& b : in) b = uint8_t(random());
  TRVSample* sample = makeSample(in, inStride, Bytes(16, 9));
  ASSERT_EQ(filter_->process(sample), kStatusOk);
  ASSERT_EQ(sink_->frames.size(), 1u);
  TRVSample* out = sink_->frames[0].sample;
  EXPECT_NE(out, sample);
  // The audio part is shared, not copied: the new sample must point to the same object.
  EXPECT_EQ(out->getAudio(), sample->getAudio());
  EXPECT_EQ(out->getFrameNumber(), 3);
  EXPECT_EQ(out->getTimecode(), 77);
  EXPECT_EQ(out->getValue(), 5);
  EXPECT_EQ(out->getRateDenominator(), 1001);
  const int32_t outStride = trv::rowBytes(w, kPixelFormatYuv8);
  Bytes expected(size_t(outStride) * h);
  // The expected picture comes from the converter called directly, so this checks the filter's
  // choice of codes, size and strides, not the arithmetic of the kernels.
  pixconv::PixelConverter c(w, h, pixconv::kCodeV210, pixconv::kCode2vuy);
  c.setOutput(expected.data(), outStride);
  c.convert(in.data(), inStride);
  EXPECT_EQ(sink_->frames[0].video, expected);
  EXPECT_EQ(sink_->frames[0].videoStride, outStride);
  sample->release();
}

// The first frame is 16 x 2, the second arrives after a record for 64 x 8. The second output still
// has the size of two 16-pixel rows, so a later geometry does not resize a conversion that has
// already run.
TEST_F(Csc, TheFirstGeometryStays) {
  make(kPixelFormatYuv8, kPixelFormatYuv16);
  send(filter_, prop::FrameGeometry{kPropFrameGeometry, 16, 2, 0});
  ASSERT_EQ(push(makeSample(Bytes(64 * 2, 0x80), 64)), kStatusOk);
  send(filter_, prop::FrameGeometry{kPropFrameGeometry, 64, 8, 0});
  ASSERT_EQ(push(makeSample(Bytes(128 * 8, 0x80), 128)), kStatusOk);
  ASSERT_EQ(sink_->frames.size(), 2u);
  EXPECT_EQ(sink_->frames[1].video.size(), size_t(trv::rowBytes(16, kPixelFormatYuv16)) * 2);
}

TEST_F(Csc, RefusalsLeaveNothingDownstream) {
  make(kPixelFormatYuv8, kPixelFormatRgb10Dpx);  // 2vuy to DPX 10-bit: no conversion
  send(filter_, prop::FrameGeometry{kPropFrameGeometry, 16, 2, 0});
  EXPECT_EQ(push(makeSample(Bytes(128, 0x80), 64)), kStatusNotAllowedConversion);
  TearDown();
  make(kPixelFormatYuv8, kPixelFormatRgb10);
  EXPECT_EQ(push(makeSample(Bytes(128, 0x80), 64)), kStatusWrongData);  // no geometry
  send(filter_, prop::FrameGeometry{kPropFrameGeometry, 64, 4, 0});
  // 64 x 4 in 2vuy needs 128 x 4 = 512 bytes; only 200 are given, so reading all rows would run
  // past the buffer.
  EXPECT_EQ(push(makeSample(Bytes(200, 0x80), 128)), kStatusWrongData);  // buffer too small
  EXPECT_TRUE(sink_->frames.empty());
}

// A converted picture past a sample's 32-bit size is refused before any row
// is converted (its size once wrapped round to a buffer of a few rows). The
// source's buffer is never touched, so it costs no memory.
TEST_F(Csc, AConvertedPictureLargerThanASampleIsRefused) {
  // v210 to 16-bit ARGB: three times the bytes, 4 GiB and a few rows more
  // from under 2 GiB.
  make(kPixelFormatYuv10, kPixelFormatRgb12);
  // The source row is 6144 / 6 x 16 = 16384 bytes, in all 1,431,666,688, which fits in 32 bits. At
  // 8 bytes per pixel the output row is 49152 bytes and the picture 4,295,000,064, which is 32,768
  // more than 2^32. Cut to 32 bits, the size would be 32,768, less than one output row.
  const int32_t width = 6144, height = 87382;
  send(filter_, prop::FrameGeometry{kPropFrameGeometry, width, height, 0});
  const uint32_t stride = uint32_t(width) / 6 * 16, size = stride * uint32_t(height);
  TRVDataSample* picture = nullptr;
  ASSERT_EQ(trv::createDataSample(&picture, nullptr, &size, &stride, 1, nullptr, nullptr), kStatusOk);
  TRVSample* sample = nullptr;
  trv::createSample(&sample, picture, nullptr, nullptr, nullptr, 0, 5, 1001, 0, 0);
  picture->release();
  EXPECT_EQ(push(sample), kStatusOutOfMemory);
  EXPECT_TRUE(sink_->frames.empty());
}

// The third argument can decide alone: 4, 3 gives 9 with 15 but 3 with 0. For the internal format,
// 0, 15 and -1 all land on 2.
TEST(PixelFormats, DecodedDisplayAndInternal) {
  EXPECT_EQ(decodedPixelFormat(0, 5, 0), 7);
  EXPECT_EQ(decodedPixelFormat(4, 3, 15), 9);
  EXPECT_EQ(decodedPixelFormat(4, 3, 0), 3);
  EXPECT_EQ(decodedPixelFormat(2, 1, 2), 6);
  EXPECT_EQ(decodedPixelFormat(13, 1, 1), 1);
  EXPECT_EQ(decodedPixelFormat(4, 2, 11), 11);
  EXPECT_EQ(decodedPixelFormat(3, 4, 1), 5);
  EXPECT_EQ(displayPixelFormat(13), 4);
  EXPECT_EQ(displayPixelFormat(2), 2);
  EXPECT_EQ(toInternalPixelFormat(0), 2);
  EXPECT_EQ(toInternalPixelFormat(15), 2);
  EXPECT_EQ(toInternalPixelFormat(-1), 2);
  EXPECT_EQ(toInternalPixelFormat(4), 9);
}

}  // namespace
}  // namespace vorlan::filters::test
