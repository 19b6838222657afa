#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "trv/glue/cross_fade.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

std::vector<uint8_t> pcm16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  for (int16_t s : samples) {
    out.push_back(uint8_t(s));
    out.push_back(uint8_t(uint16_t(s) >> 8));
  }
  return out;
}
int16_t at(const std::vector<uint8_t>& b, size_t i) { return int16_t(b[2 * i] | b[2 * i + 1] << 8); }

TEST(CrossFade, EdgesFollowTheRampAndLeaveTheRestAlone) {
  // Two channels, 100 frames: channel 0 faded, channel 1 not.
  std::vector<int16_t> a, o;
  for (int i = 0; i < 100; ++i) {
    a.push_back(int16_t(1000)), a.push_back(int16_t(7));
    o.push_back(int16_t(-1000)), o.push_back(int16_t(9));
  }
  const int32_t flags[] = {1, 0};
  auto in = pcm16(a);
  const auto other = pcm16(o);
  trv::crossFadeAudio(in.data(), other.data(), 50, 2, flags, 2, true);
  EXPECT_EQ(at(in, 0), -999);  // the other's sample, one step inside its peak
  EXPECT_GT(at(in, 2 * 49), 900);
  for (size_t f = 0; f < 100; ++f) EXPECT_EQ(at(in, 2 * f + 1), 7) << f;
  for (size_t f = 50; f < 100; ++f) EXPECT_EQ(at(in, 2 * f), 1000) << f;

  auto out = pcm16(a);
  trv::crossFadeAudio(out.data(), other.data(), 50, 2, flags, 2, false);
  EXPECT_EQ(at(out, 0), 1000);  // fading out starts from the target
  EXPECT_LT(at(out, 2 * 49), -900);
}

TEST(CrossFade, NothingForNoSamplesAndSilenceStaysSilent) {
  std::vector<uint8_t> silence(3 * 64, 0), other(3 * 64, 0);
  const int32_t flags[] = {1};
  trv::crossFadeAudio(silence.data(), other.data(), 64, 1, flags, 3, true);
  EXPECT_EQ(silence, std::vector<uint8_t>(3 * 64, 0));
  auto loud = pcm16(std::vector<int16_t>(10, 500));
  const auto before = loud;
  trv::crossFadeAudio(loud.data(), other.data(), 0, 1, flags, 2, true);
  EXPECT_EQ(loud, before);
}

// The cases at the window's edges, one row each: what the window holds and
// what the fade must leave.
struct EdgeCase {
  const char* name;
  uint32_t count;
  int16_t target, other;  // constant samples of the two buffers
  int16_t first;          // the result's first sample
  uint32_t middle;        // a sample where the bump is near its height, (i/n)^2 = 0.5
  int16_t atMiddle;
};

TEST(CrossFade, EdgeCasesOfTheWindow) {
  const EdgeCase cases[] = {
      // Identical buffers: the first sample keeps its value, the middle is
      // lowered by 1/(2n): 20000 (1 - 0.5 / 2002).
      {"identical", 2002, 20000, 20000, 20000, 1416, 19995},
      // The most negative sample of the window becomes one step inside it.
      {"most_negative", 100, -32768, -32768, -32767, 71, -32605},
      // Silence on one side: the plain mix from the other's first sample,
      // 3000 (1 - sin^2(0.71 pi / 2)).
      {"silence_into_tone", 100, 0, 3000, 3000, 71, 580},
      // Negatively correlated: the plain mix; only the first 2002 samples of
      // a longer window change.
      {"long_window", 5000, 1000, -1000, -999, 1416, 606},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = pcm16(std::vector<int16_t>(5000, c.target));
    const auto other = pcm16(std::vector<int16_t>(5000, c.other));
    const int32_t flags[] = {1};
    trv::crossFadeAudio(target.data(), other.data(), c.count, 1, flags, 2, true);
    EXPECT_EQ(at(target, 0), c.first);
    EXPECT_NEAR(at(target, c.middle), c.atMiddle, 1);
    const uint32_t n = std::min(c.count, trv::kCrossFadeMaxSamples);
    for (size_t i = n; i < 5000; ++i) ASSERT_EQ(at(target, i), c.target) << i;
  }
  // 24-bit samples are sign-extended and written back as three bytes.
  std::vector<uint8_t> deep = {0x00, 0x00, 0x80, 0x00, 0x00, 0x80}, zero(6, 0);
  const int32_t flags[] = {1};
  trv::crossFadeAudio(deep.data(), zero.data(), 2, 1, flags, 3, false);
  EXPECT_EQ(deep[2], 0x80);  // fading out starts from the target: still negative
  EXPECT_EQ(deep[0] | deep[1] << 8 | deep[2] << 16, 0x800001);
}

// Samples at the ends of their width's range: 8-bit samples are unsigned
// (silence is 128, as everywhere in the engine) and 32-bit samples at full
// scale keep their sign. Constant buffers, faded in: every result sample
// lies within the stored values given.
TEST(CrossFade, SamplesStayInTheirWidthsRange) {
  struct Case {
    const char* name;
    uint32_t bytes;
    int64_t target, other;  // stored values: unsigned for 8 bits, signed for 32
    int64_t low, high;
  };
  const Case cases[] = {
      {"8_bit_silence", 1, 0x80, 0x80, 0x80, 0x80},
      {"8_bit_across_silence", 1, 0x81, 0x7F, 0x7F, 0x81},
      {"8_bit_halves", 1, 0xC0, 0x40, 0x40, 0xC0},
      {"32_bit_full_scale", 4, INT32_MAX, INT32_MAX, 0, INT32_MAX},
      {"32_bit_from_full_scale", 4, 0, INT32_MAX, 0, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t n = 200;
    auto fill = [&](int64_t value) {
      std::vector<uint8_t> out;
      for (uint32_t i = 0; i < n; ++i)
        for (uint32_t b = 0; b < c.bytes; ++b) out.push_back(uint8_t(uint64_t(value) >> (8 * b)));
      return out;
    };
    auto target = fill(c.target);
    const auto other = fill(c.other);
    const int32_t flags[] = {1};
    trv::crossFadeAudio(target.data(), other.data(), n, 1, flags, c.bytes, true);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t stored = 0;
      for (uint32_t b = 0; b < c.bytes; ++b) stored |= uint32_t(target[c.bytes * i + b]) << (8 * b);
      const int64_t v = c.bytes == 4 ? int64_t(int32_t(stored)) : int64_t(stored);
      if (v < c.low || v > c.high) {
        ADD_FAILURE() << "sample " << i << " is " << v;
        break;
      }
    }
  }
}

// FFmpeg's acrossfade of raw mono 48 kHz PCM of a format ("s16le", "u8")
// with the same sin^2 ("hsin") ramps, from `from` into `into`, over n samples.
std::string ffmpegCrossFade(const char* format, const std::vector<uint8_t>& from, const std::vector<uint8_t>& into,
                            int n) {
  vorlan::test::TempDir dir("cross-fade");
  auto raw = [&](const char* name, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen((dir / name).c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return (dir / name).string();
  };
  const std::string a = raw("a.raw", from), b = raw("b.raw", into);
  const auto r = vorlan::test::runProgram(
      "/usr/bin/ffmpeg", {"-v", "error", "-f", format, "-ar", "48000", "-ac", "1", "-i", a, "-f", format, "-ar", "48000",
                          "-ac", "1", "-i", b, "-filter_complex", "[0][1]acrossfade=ns=" + std::to_string(n) +
                          ":c1=hsin:c2=hsin", "-f", format, "-"});
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out;
}

// The fade against FFmpeg's acrossfade: within 0.15 % of full scale
// (FFmpeg's ramp runs one sample further).
TEST(CrossFade, FollowsFfmpegsHalfSineCrossFade) {
  constexpr int n = 2000;
  std::vector<int16_t> out(n), in(n);
  for (int i = 0; i < n; ++i) {
    out[i] = int16_t(std::lround(16000 * std::sin(2 * M_PI * 440 * i / 48000.0)));
    in[i] = int16_t(std::lround(12000 * std::sin(2 * M_PI * 661 * i / 48000.0 + 1)));
  }
  const std::string theirsBytes = ffmpegCrossFade("s16le", pcm16(out), pcm16(in), n);
  ASSERT_EQ(theirsBytes.size(), size_t{2} * n);
  auto ours = pcm16(in);
  const auto from = pcm16(out);
  const int32_t flags[] = {1};
  trv::crossFadeAudio(ours.data(), from.data(), n, 1, flags, 2, true);
  int worst = 0;
  for (int i = 0; i < n; ++i) {
    const int16_t theirs = int16_t(uint8_t(theirsBytes[2 * i]) | uint8_t(theirsBytes[2 * i + 1]) << 8);
    worst = std::max(worst, std::abs(theirs - at(ours, size_t(i))));
  }
  EXPECT_LE(worst, int(0.0015 * 32768)) << worst;
}

// 8-bit sound as FFmpeg's unsigned "u8" reads it: quiet tones about the
// midpoint 128 fade as FFmpeg fades them, within its 8-bit rounding.
TEST(CrossFade, EightBitSoundFollowsFfmpegsUnsignedSamples) {
  constexpr int n = 2000;
  std::vector<uint8_t> out(n), in(n);
  for (int i = 0; i < n; ++i) {
    out[i] = uint8_t(128 + std::lround(40 * std::sin(2 * M_PI * 440 * i / 48000.0)));
    in[i] = uint8_t(128 + std::lround(30 * std::sin(2 * M_PI * 661 * i / 48000.0 + 1)));
  }
  const std::string theirs = ffmpegCrossFade("u8", out, in, n);
  ASSERT_EQ(theirs.size(), size_t{n});
  auto ours = in;
  const int32_t flags[] = {1};
  trv::crossFadeAudio(ours.data(), out.data(), n, 1, flags, 1, true);
  int worst = 0;
  for (int i = 0; i < n; ++i) worst = std::max(worst, std::abs(int(uint8_t(theirs[size_t(i)])) - int(ours[size_t(i)])));
  EXPECT_LE(worst, 2) << worst;
}

// A fade's length in samples: whole, never negative, and held at a bound
// past every frame however long a fade is asked for (a day's fade at 25
// frames per second is over 4e9 samples of a 1920-sample frame).
TEST(CrossFade, FadeSamplesAreWholeAndBounded) {
  struct Case {
    uint32_t frameSamples;
    float frames;
    uint32_t samples;
  };
  const float nan = std::nanf("");
  const float inf = HUGE_VALF;
  const Case cases[] = {
      {1920, 1.0f, 1920},         {1920, 0.5f, 960},
      {1601, 0.001f, 1},          {1920, 0.0f, 0},
      {1920, -3.0f, 0},           {1920, nan, 0},
      {1920, -inf, 0},            {1920, 2232000.0f, trv::kCrossFadeSampleBound},
      {1920, inf, trv::kCrossFadeSampleBound},
      {0xFFFFFFFFu, 1.0f, trv::kCrossFadeSampleBound},
      {0x7FFFFF80u, 1.0f, 0x7FFFFF80u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frameSamples) + " x " + std::to_string(c.frames));
    EXPECT_EQ(trv::crossFadeSamples(c.frameSamples, c.frames), c.samples);
  }
}

}  // namespace
