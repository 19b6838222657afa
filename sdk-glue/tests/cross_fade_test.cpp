#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "trv/glue/cross_fade.h"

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

}  // namespace
