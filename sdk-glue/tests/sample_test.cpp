#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sanitized_build.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "trv/identifiers.h"
#include "trv/pixel_format.h"
#include "vorlan/testsupport/data_sample_double.h"

namespace {

using PartDouble = vorlan::test::DataSampleDouble;

TEST(Sample, HoldsEachPartOnceAndReleasesItOnce) {
  int destroyed = 0;
  auto* video = new PartDouble(0, 0, false, &destroyed);
  auto* audio = new PartDouble(0, 0, false, &destroyed);
  TRVSample* sample = nullptr;
  ASSERT_EQ(trv::createSample(&sample, video, audio, nullptr, nullptr, 0, 7, 1001, 12, 345),
            kStatusOk);
  EXPECT_STREQ(sample->getName(), "sample");
  EXPECT_EQ(sample->getVideo(), video);
  EXPECT_EQ(sample->getData(), nullptr);
  EXPECT_EQ(sample->getValue(), 7);
  EXPECT_EQ(sample->getRateDenominator(), 1001);
  EXPECT_EQ(sample->getFrameNumber(), 12);
  EXPECT_EQ(sample->getTimecode(), 345);
  sample->setType(kSampleEndMarker);
  EXPECT_EQ(sample->getType(), kSampleEndMarker);
  EXPECT_EQ(video->release(), 1);
  EXPECT_EQ(audio->release(), 1);
  sample->addRef();
  EXPECT_EQ(sample->release(), 1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(sample->release(), 0);
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(trv::createSample(nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0),
            kStatusWrongPointer);
}

TEST(RefCounted, CountSitsDirectlyAfterTheVtablePointer) {
  TRVSample* sample = nullptr;
  ASSERT_EQ(trv::createSample(&sample, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0),
            kStatusOk);
  auto count = [&] {
    int32_t value;
    std::memcpy(&value, reinterpret_cast<const char*>(sample) + sizeof(void*), sizeof(value));
    return value;
  };
  EXPECT_EQ(count(), 1);
  sample->addRef();
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(sample->release(), 1);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(sample->release(), 0);
}

TEST(DataSample, BuffersAreAlignedAndBounded) {
  const uint32_t sizes[] = {100, 3};
  const uint32_t strides[] = {1, 1};
  TRVDataSample* sample = nullptr;
  ASSERT_EQ(trv::createDataSample(&sample, nullptr, sizes, strides, 2, nullptr, nullptr),
            kStatusOk);
  EXPECT_STREQ(sample->getName(), "datasample: simple implementation");
  EXPECT_EQ(sample->getBufferCount(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(sample->getBuffer(i)) % 64, 0u);
  }
  EXPECT_EQ(sample->getBuffer(2), nullptr);
  EXPECT_EQ(sample->getBuffer(-1), nullptr);
  EXPECT_EQ(sample->getSize(2), 0);
  EXPECT_EQ(sample->getStride(-1), 0);
  const int32_t used[] = {40, 1000, 5};
  sample->setSizes(used, 3);
  EXPECT_EQ(sample->getSize(0), 40);
  EXPECT_EQ(sample->getSize(1), 3);  // never more than allocated
  sample->release();

  TRVDataSample* empty = nullptr;
  ASSERT_EQ(trv::createDataSample(&empty, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
            kStatusOk);
  EXPECT_EQ(empty->getBufferCount(), 0);
  EXPECT_EQ(empty->getBuffer(0), nullptr);
  empty->release();
}

TEST(DataSample, LevelsAndMetadata) {
  std::vector<float> peak(64), rms(64);
  for (int i = 0; i < 64; ++i) {
    peak[i] = static_cast<float>(i);
    rms[i] = static_cast<float>(-i);
  }
  TRVDataSample* sample = nullptr;
  ASSERT_EQ(trv::createDataSample(&sample, nullptr, nullptr, nullptr, 0, peak.data(), nullptr),
            kStatusOk);
  EXPECT_EQ(sample->getPeakLevel(63), 63.0f);
  EXPECT_EQ(sample->getPeakLevel(64), 0.0f);
  EXPECT_EQ(sample->getRmsLevel(5), 0.0f);
  sample->setLevels(nullptr, rms.data());
  EXPECT_EQ(sample->getRmsLevel(5), -5.0f);
  EXPECT_EQ(sample->getRmsLevel(-1), 0.0f);
  EXPECT_EQ(sample->getPeakLevel(5), 5.0f);

  const trv::AudioFormat format{48000, 2, 3};
  sample->setMetadata(kMetaAudioFormat, &format, sizeof(format));
  ASSERT_EQ(sample->getMetadataSize(kMetaAudioFormat), 12);
  trv::AudioFormat back;
  std::memcpy(&back, sample->getMetadata(kMetaAudioFormat), sizeof(back));
  EXPECT_EQ(back.sampleRate, 48000);
  sample->setMetadata(kMetaAudioFormat, &format, 0);
  EXPECT_EQ(sample->getMetadataSize(kMetaAudioFormat), 0);
  EXPECT_EQ(sample->getMetadata(kMetaAudioFormat), nullptr);
  sample->release();
}

TEST(DataSample, CloneCopiesBuffersStridesAndLevelsButNotMetadata) {
  const uint32_t sizes[] = {64, 9};
  const uint32_t strides[] = {32, 1};
  float peak[64] = {1.5f};
  float rms[64] = {2.5f};
  TRVDataSample* sample = nullptr;
  ASSERT_EQ(trv::createDataSample(&sample, nullptr, sizes, strides, 2, peak, rms), kStatusOk);
  for (int b = 0; b < 2; ++b) {
    auto* bytes = static_cast<uint8_t*>(sample->getBuffer(b));
    for (uint32_t i = 0; i < sizes[b]; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + b);
  }
  sample->setMetadata(0, "x", 1);
  TRVDataSample* copy = nullptr;
  ASSERT_EQ(sample->clone(&copy), kStatusOk);
  EXPECT_EQ(sample->clone(nullptr), kStatusWrongPointer);
  for (int b = 0; b < 2; ++b) {
    EXPECT_NE(copy->getBuffer(b), sample->getBuffer(b));
    EXPECT_EQ(copy->getStride(b), sample->getStride(b));
    EXPECT_EQ(std::memcmp(copy->getBuffer(b), sample->getBuffer(b), sizes[b]), 0);
  }
  EXPECT_EQ(copy->getPeakLevel(0), 1.5f);
  EXPECT_EQ(copy->getRmsLevel(0), 2.5f);
  EXPECT_EQ(copy->getMetadata(0), nullptr);
  copy->release();
  sample->release();
}

// Hands out heap buffers, null from the (failAt + 1)th call on.
class FailingAllocator final : public trv::RefCounted<TRVBufferAllocator> {
 public:
  explicit FailingAllocator(int32_t failAt) : left_(failAt) {}
  const char* getName() override { return "failing allocator"; }
  void* allocate(uint32_t size) override {
    if (left_-- <= 0) return nullptr;
    given_.emplace_back(size + 1u);
    return given_.back().data();
  }

 private:
  int32_t left_;
  std::vector<std::vector<uint8_t>> given_;
};

TEST(DataSample, WritableSamplesHaveEveryBufferTheyAskFor) {
  const struct {
    std::vector<uint32_t> sizes;
    int32_t failAt;
    TRVStatus status;
  } cases[] = {
      {{64, 9}, 2, kStatusOk},
      {{64, 9}, 0, kStatusOutOfMemory},
      {{64, 9}, 1, kStatusOutOfMemory},  // the second part's buffer missing
      {{64, 0}, 1, kStatusOk},           // a part of no bytes needs none
      {{0}, 0, kStatusOk},
      {{}, 0, kStatusOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sizes.size() << " parts, failing at " << c.failAt);
    const std::vector<uint32_t> strides(c.sizes.size(), 1);
    auto* allocator = new FailingAllocator(c.failAt);
    TRVDataSample* sample = reinterpret_cast<TRVDataSample*>(uintptr_t{1});
    EXPECT_EQ(trv::createWritableDataSample(&sample, allocator, c.sizes.data(), strides.data(),
                                            int32_t(c.sizes.size()), nullptr, nullptr),
              c.status);
    if (c.status != kStatusOk) {
      EXPECT_EQ(sample, nullptr);
    } else {
      ASSERT_NE(sample, nullptr);
      for (size_t i = 0; i < c.sizes.size(); ++i)
        if (c.sizes[i] != 0) EXPECT_NE(sample->getBuffer(int32_t(i)), nullptr);
      sample->release();
    }
    allocator->release();
  }
}

TEST(VideoDataSample, BlankPicturesPerFormat) {
  struct Case {
    int32_t format;
    std::vector<uint8_t> head;
  };
  const Case cases[] = {
      {kPixelFormatYuv8, {0x80, 0x10, 0x80, 0x10, 0x80, 0x10}},
      {kPixelFormatYuv10,
       {0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04, 0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08,
        0x04, 0x00, 0x02}},
      {kPixelFormatYuv16, {0x00, 0x80, 0x00, 0x10, 0x00, 0x80}},
      {kPixelFormatBgra8, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TRVDataSample* picture = nullptr;
    ASSERT_EQ(trv::createVideoDataSample(&picture, nullptr, 1920, 3, c.format), kStatusOk);
    const int32_t stride = trv::rowBytes(1920, c.format);
    EXPECT_EQ(picture->getStride(0), stride);
    EXPECT_EQ(picture->getSize(0), stride * 3);
    const auto* bytes = static_cast<const uint8_t*>(picture->getBuffer(0));
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + c.head.size()), c.head) << c.format;
    // The last row carries the pattern too.
    EXPECT_EQ(std::memcmp(bytes + 2 * stride, bytes, stride), 0);
    picture->release();
  }
  TRVDataSample* picture = nullptr;
  EXPECT_EQ(trv::createVideoDataSample(nullptr, nullptr, 16, 16, 0), kStatusWrongPointer);
  EXPECT_EQ(trv::createVideoDataSample(&picture, nullptr, -1, 16, 0), kStatusWrongData);
  EXPECT_EQ(picture, nullptr);
}

// A width whose row 32 bits cannot count (rowBytes would wrap to a small or
// negative size) is refused as too large, never made as a short buffer.
TEST(VideoDataSample, RowsTooWideForThirtyTwoBitsAreRefused) {
  const struct {
    int32_t width, height, format;
  } cases[] = {
      {1 << 29, 4, kPixelFormatRgb16},      // 8 bytes a pixel: exactly 2^32, wraps to 0
      {268435457, 1, kPixelFormatB64a},     // just past INT32_MAX / 8
      {268435455, 1, kPixelFormatRgb16},    // rounded up to 64 bytes: 2^31
      {INT32_MAX, 1, kPixelFormatYuv8},     // 2 bytes a pixel
      {INT32_MAX, 0, kPixelFormatBgra8},    // no rows, yet no valid stride either
  };
  for (const auto& c : cases) {
    TRVDataSample* picture = nullptr;
    EXPECT_EQ(trv::createVideoDataSample(&picture, nullptr, c.width, c.height, c.format), kStatusOutOfMemory)
        << c.width << " x " << c.height << " format " << c.format;
    EXPECT_EQ(picture, nullptr);
    if (picture) picture->release();
  }
}

TEST(AlignedBuffer, StartsOn64ByteBoundaries) {
  for (size_t length : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{4097}, size_t{300000}, size_t{5} << 20}) {
    void* p = trv::allocAlignedBuffer(length);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    std::memset(p, 0xAB, length);
    trv::freeAlignedBuffer(p);
  }
  trv::freeAlignedBuffer(nullptr);
  EXPECT_EQ(trv::allocAlignedBuffer(SIZE_MAX - 3), nullptr);
}

// A run's coded frames come and go once a frame at sizes a little apart:
// the buffer of one freed serves the next of about its size, not one much
// larger.
TEST(AlignedBuffer, LargeBuffersFreedServeTheNextOfAboutTheirSize) {
  if (trv::kSanitizedBuild) GTEST_SKIP() << "sanitizer builds keep every buffer on the heap";
  void* first = trv::allocAlignedBuffer(300000);
  ASSERT_NE(first, nullptr);
  std::memset(first, 1, 300000);
  trv::freeAlignedBuffer(first);
  void* second = trv::allocAlignedBuffer(310000);
  EXPECT_EQ(second, first);
  std::memset(second, 2, 310000);
  void* larger = trv::allocAlignedBuffer(600000);
  ASSERT_NE(larger, nullptr);
  EXPECT_NE(larger, second);
  std::memset(larger, 3, 600000);
  trv::freeAlignedBuffer(larger);
  trv::freeAlignedBuffer(second);
  void* small = trv::allocAlignedBuffer(1000);
  EXPECT_NE(small, second);
  EXPECT_NE(small, larger);
  trv::freeAlignedBuffer(small);
}

}  // namespace
