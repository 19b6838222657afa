#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "trv/glue/audio.h"
#include "trv/glue/rows.h"

namespace {

TEST(CircularBuffer, CapacityIsAPowerOfTwo) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {12012, 16384}, {1024, 1024}, {1, 1}, {0, 1}, {1025, 2048}};
  for (auto [requested, capacity] : cases) {
    EXPECT_EQ(trv::CircularBuffer(requested).capacity(), capacity) << requested;
  }
}

TEST(CircularBuffer, WrapsAroundTheEnd) {
  trv::CircularBuffer ring(16);
  trv::setPairByMask(ring.positions(), 12, 2);
  const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ring.write(data, 10);
  EXPECT_EQ(ring.writePosition(), 6u);
  trv::setPairByMask(ring.positions(), 12, 1);
  uint8_t out[10] = {};
  ring.read(out, 10);
  EXPECT_EQ(std::memcmp(out, data, 10), 0);
  EXPECT_EQ(ring.readPosition(), 6u);
  ring.write(data, 10);  // exactly capacity - 6
  EXPECT_EQ(ring.writePosition(), 0u);
  const std::vector<uint8_t> large(100, 7);
  ring.write(large.data(), 100);  // limited to the capacity
  EXPECT_EQ(ring.writePosition(), 0u);
}

TEST(SetPairByMask, SetsTheMaskedHalves) {
  const struct {
    int32_t mask, first, second;
  } cases[] = {{0, 1, 2}, {1, 9, 2}, {2, 1, 9}, {3, 9, 9}};
  for (const auto& c : cases) {
    int32_t pair[2] = {1, 2};
    trv::setPairByMask(pair, 9, c.mask);
    EXPECT_EQ(pair[0], c.first);
    EXPECT_EQ(pair[1], c.second);
  }
}

int16_t sample16(const std::vector<uint8_t>& bytes, size_t i) {
  return static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}

TEST(ToneGenerator, OneKilohertzAtATenthOfFullScale) {
  trv::audio::ToneGenerator tone(1000, 2);
  std::vector<uint8_t> first(2 * 13), second(2 * 48);
  tone.generate(first.data(), 13, 1);
  const int16_t expected[] = {0, 427, 848, 1253};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(sample16(first, i), expected[i]);
  EXPECT_EQ(sample16(first, 12), 3276);
  tone.generate(second.data(), 48, 1);
  // The second call continues the wave: sample 13 + 11 = 24 is half a period.
  EXPECT_LE(std::abs(sample16(second, 11)), 1);
  EXPECT_EQ(sample16(second, 23), -3276);

  trv::audio::ToneGenerator deep(1000, 3);
  std::vector<uint8_t> wide(3 * 13 * 2, 0xEE);
  deep.generate(wide.data(), 13, 2);  // every other slot
  const int32_t peak = wide[72] | (wide[73] << 8) | (wide[74] << 16);
  EXPECT_EQ(peak, 838860);
  EXPECT_EQ(wide[3], 0xEE);
}

// The tone of a long run is still the sine of its sample's time: after a
// minute and more, a period matches 3276.8 sin(2 pi f n / 48000) within
// the rounding of the first second, also at a frequency that does not
// divide 48000.
TEST(ToneGenerator, LongRunsKeepTheirPhase) {
  struct Case {
    int32_t frequency;
    uint32_t skipped;  // samples generated before the period checked
  };
  const Case cases[] = {{1000, 48000 * 60}, {997, 48000 * 90 + 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frequency << " Hz after " << c.skipped);
    trv::audio::ToneGenerator tone(c.frequency, 2);
    std::vector<uint8_t> scratch(2), period(2 * 48);
    tone.generate(scratch.data(), int32_t(c.skipped), 0);  // every sample into one slot
    tone.generate(period.data(), 48, 1);
    double worst = 0;
    for (uint32_t i = 0; i < 48; ++i) {
      const uint64_t n = uint64_t(c.skipped) + i;
      const double exact = 3276.8 * std::sin(2 * M_PI * double(uint64_t(c.frequency) * n % 48000) / 48000);
      worst = std::max(worst, std::abs(sample16(period, i) - exact));
    }
    EXPECT_LE(worst, 2);
  }
}

TEST(CopyAudioSamples, ConvertsWidths) {
  struct Case {
    std::vector<uint8_t> source;
    int32_t sourceBytes, destinationBytes;
    std::vector<uint8_t> expected;
  };
  // Every pair of 8/16/24/32-bit widths; 8-bit samples are unsigned.
  const Case cases[] = {
      {{0xAA, 0xBB, 0xCC}, 3, 2, {0xBB, 0xCC, 0x55, 0x55}},
      {{0xAA, 0xBB}, 2, 3, {0x00, 0xAA, 0xBB, 0x55}},
      {{0xAA, 0xBB, 0xCC}, 3, 4, {0x00, 0xAA, 0xBB, 0xCC}},
      {{0xAA, 0xBB}, 2, 2, {0xAA, 0xBB, 0x55, 0x55}},
      {{0x11, 0xAA, 0xBB, 0xCC}, 4, 3, {0xAA, 0xBB, 0xCC, 0x55}},
      {{0x11, 0xAA, 0xBB, 0xCC}, 4, 2, {0xBB, 0xCC, 0x55, 0x55}},
      {{0x11, 0xAA, 0xBB, 0xCC}, 4, 1, {0x4C, 0x55, 0x55, 0x55}},
      {{0x11, 0xAA, 0xBB, 0xCC}, 4, 4, {0x11, 0xAA, 0xBB, 0xCC}},
      {{0xAA, 0xBB}, 2, 4, {0x00, 0x00, 0xAA, 0xBB}},
      {{0xAA, 0xBB}, 2, 1, {0x3B, 0x55, 0x55, 0x55}},
      {{0xAA, 0xBB, 0xCC}, 3, 1, {0x4C, 0x55, 0x55, 0x55}},
      {{0xFF}, 1, 2, {0x00, 0x7F, 0x55, 0x55}},
      {{0x00}, 1, 3, {0x00, 0x00, 0x80, 0x55}},
      {{0x80}, 1, 4, {0x00, 0x00, 0x00, 0x00}},
      {{0x81}, 1, 1, {0x81, 0x55, 0x55, 0x55}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> destination(4, 0x55);
    EXPECT_TRUE(trv::copyAudioSamples(c.source.data(), destination.data(), c.sourceBytes, 4, 1,
                                      c.sourceBytes, c.destinationBytes, false));
    EXPECT_EQ(destination, c.expected) << c.sourceBytes << " -> " << c.destinationBytes;
  }
  // Widths that are no integer PCM sample convert nothing, and say so.
  std::vector<uint8_t> destination(8, 0x55);
  const uint8_t source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(trv::copyAudioSamples(source, destination.data(), 8, 8, 1, 8, 2, false));
  EXPECT_FALSE(trv::copyAudioSamples(source, destination.data(), 2, 2, 1, 2, 0, false));
  EXPECT_EQ(destination, std::vector<uint8_t>(8, 0x55));
}

// One channel of one width taken out of interleaved frames and put into
// others, sample by sample in order.
TEST(CopyAudioSamples, OneWidthCopiesEachSampleInPlace) {
  for (const uint32_t width : {1u, 2u, 3u, 4u}) {
    const uint32_t inFrame = 3 * width, outFrame = 2 * width, count = 1000;
    std::vector<uint8_t> source(inFrame * count);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 7 + 3);
    std::vector<uint8_t> destination(outFrame * count, 0x55), expected = destination;
    for (uint32_t i = 0; i < count; ++i)
      std::memcpy(expected.data() + i * outFrame + width, source.data() + i * inFrame + 2 * width, width);
    EXPECT_TRUE(trv::copyAudioSamples(source.data() + 2 * width, destination.data() + width, inFrame, outFrame, count,
                                      int32_t(width), int32_t(width), false));
    EXPECT_EQ(destination, expected) << width;
  }
}

TEST(CopyAudioSamples, BackwardsReversesTheOrder) {
  const uint8_t source[8] = {1, 0, 2, 0, 3, 0, 4, 0};
  uint8_t destination[8] = {};
  trv::copyAudioSamples(source + 6, destination, 2, 2, 4, 2, 2, true);
  const uint8_t expected[8] = {4, 0, 3, 0, 2, 0, 1, 0};
  EXPECT_EQ(std::memcmp(destination, expected, 8), 0);
}

TEST(FillSilence, ZeroesOneChannel) {
  std::vector<uint8_t> buffer(12, 0xFF);
  trv::fillSilence(buffer.data() + 2, 6, 2, 2);  // channel 1 of 3, 16-bit, 2 frames
  const std::vector<uint8_t> expected = {0xFF, 0xFF, 0, 0, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0, 0, 0xFF, 0xFF};
  EXPECT_EQ(buffer, expected);
}

// Silence and the tone mean the same at every width as copyAudioSamples
// reads it (8-bit samples unsigned): read back as 16 bits, silence is 0 and
// the tone is the 16-bit tone within the narrower width's step.
TEST(AudioWidths, SilenceAndToneAgreeWithTheSampleCopy) {
  constexpr int32_t kCount = 48;
  trv::audio::ToneGenerator reference(1000, 2);
  std::vector<uint8_t> expected(2 * kCount);
  reference.generate(expected.data(), kCount, 1);
  for (const int32_t width : {1, 2, 3, 4}) {
    SCOPED_TRACE(width);
    const uint32_t w = uint32_t(width);
    std::vector<uint8_t> silent(w * kCount, 0x55), tone(w * kCount), asSixteen(2 * kCount);
    trv::fillSilence(silent.data(), w, w, kCount);
    ASSERT_TRUE(trv::copyAudioSamples(silent.data(), asSixteen.data(), w, 2, kCount, width, 2, false));
    EXPECT_EQ(asSixteen, std::vector<uint8_t>(2 * kCount, 0));

    trv::audio::ToneGenerator generator(1000, w);
    generator.generate(tone.data(), kCount, 1);
    ASSERT_TRUE(trv::copyAudioSamples(tone.data(), asSixteen.data(), w, 2, kCount, width, 2, false));
    const int32_t step = width == 1 ? 256 : 1;
    for (size_t i = 0; i < kCount; ++i) EXPECT_NEAR(sample16(asSixteen, i), sample16(expected, i), step) << i;
  }
}

TEST(SwapAudioSampleBytes, WholeSamplesOnly) {
  struct Case {
    std::vector<uint8_t> in;
    int32_t bytesPerSample;
    std::vector<uint8_t> out;
    int32_t covered;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6}, 3, {3, 2, 1, 6, 5, 4}, 6},
      {{1, 2, 3, 4}, 2, {2, 1, 4, 3}, 4},
      {{1, 2, 3, 4, 5}, 2, {2, 1, 4, 3, 5}, 4},
      {{1, 2, 3, 4}, 3, {3, 2, 1, 4}, 3},
      {{1, 2}, 4, {1, 2}, 0},
      // 32-bit samples are reversed whole; 8-bit samples have no byte order.
      {{1, 2, 3, 4, 5, 6, 7, 8}, 4, {4, 3, 2, 1, 8, 7, 6, 5}, 8},
      {{1, 2, 3, 4, 5, 6, 7}, 4, {4, 3, 2, 1, 5, 6, 7}, 4},
      {{1, 2, 3, 4}, 1, {1, 2, 3, 4}, 4},
  };
  for (Case c : cases) {
    EXPECT_EQ(trv::swapAudioSampleBytes(c.in.data(), static_cast<uint32_t>(c.in.size()),
                                        c.bytesPerSample),
              c.covered);
    EXPECT_EQ(c.in, c.out);
  }
}

}  // namespace

// Strided copies touch only the rows' bytes, whatever the row size and
// whether the rows lie end to end (one track's samples taken out of or put
// among others', or a whole frame of one track).
TEST(CopyStridedRows, CopiesEachRowAndNothingElse) {
  struct Case {
    uint32_t sourceStride, destinationStride, rows, rowBytes;
  };
  const Case cases[] = {
      {6, 6, 1920, 6},  // rows end to end on both sides
      {6, 6, 0, 6},     // nothing
      {16, 6, 100, 6},  // out of a wider frame
      {6, 16, 100, 6},  // into a wider frame
      {24, 12, 50, 5},  // a size without its own copy
      {4, 4, 7, 0},     // the row is the stride
      {8, 2, 30, 1},    // one 8-bit channel of eight
      {6, 3, 40, 3},    // one 24-bit channel of two
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sourceStride) + " -> " + std::to_string(c.destinationStride) + ", " +
                 std::to_string(c.rowBytes));
    const uint32_t n = c.rowBytes == 0 ? c.sourceStride : c.rowBytes;
    std::vector<uint8_t> source(size_t(c.sourceStride) * c.rows + 8);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 13 + 1);
    std::vector<uint8_t> destination(size_t(c.destinationStride) * c.rows + 8, 0xEE), expected = destination;
    for (uint32_t r = 0; r < c.rows; ++r)
      std::copy_n(source.begin() + size_t(r) * c.sourceStride, n, expected.begin() + size_t(r) * c.destinationStride);
    trv::copyStridedRows(source.data(), destination.data(), c.sourceStride, c.destinationStride, c.rows, c.rowBytes);
    EXPECT_EQ(destination, expected);
  }
}
