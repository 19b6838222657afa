#include "trv/glue/cross_fade.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace trv {

namespace {

// 8-bit samples are unsigned (offset 128, as copyAudioSamples reads them):
// the fade works on their signed values.
int32_t readSample(const uint8_t* p, uint32_t bytes) {
  uint32_t word = 0;
  for (uint32_t b = 0; b < bytes; ++b) word |= uint32_t(p[b]) << (8 * (4 - bytes + b));
  if (bytes == 1) word ^= 0x80000000u;
  return int32_t(word) >> (8 * (4 - bytes));
}

void writeSample(uint8_t* p, uint32_t bytes, int32_t value) {
  const uint32_t word = bytes == 1 ? uint32_t(value) ^ 0x80u : uint32_t(value);
  for (uint32_t b = 0; b < bytes; ++b) p[b] = uint8_t(word >> (8 * b));
}

// A result as a sample: float holds no 2^31 - 1, and a 32-bit peak at full
// scale is 2^31, past int32.
int32_t toSample(float v) { return v >= 2147483648.0f ? INT32_MAX : int32_t(v); }

}  // namespace

uint32_t crossFadeSamples(uint32_t frameSamples, float frames) {
  const float samples = float(frameSamples) * frames;
  if (!(samples > 0.0f)) return 0;
  if (samples >= float(kCrossFadeSampleBound)) return kCrossFadeSampleBound;
  return uint32_t(samples);
}

void crossFadeAudio(uint8_t* target, const uint8_t* other, uint32_t count, uint32_t channels,
                    const int32_t* channelFlags, uint32_t bytesPerSample, bool fadeIn) {
  const uint32_t n = std::min(count, kCrossFadeMaxSamples);
  if (n == 0 || bytesPerSample < 1 || bytesPerSample > 4 || target == nullptr || other == nullptr ||
      channelFlags == nullptr)
    return;
  float ramp[kCrossFadeMaxSamples], x[kCrossFadeMaxSamples], y[kCrossFadeMaxSamples];
  for (uint32_t i = 0; i < n; ++i) {
    const float s = std::sin(float(i) * 1.5707964f / float(n));
    ramp[i] = s * s;
  }
  const uint8_t* towards = fadeIn ? target : other;
  const uint8_t* from = fadeIn ? other : target;
  const uint32_t frame = channels * bytesPerSample;
  for (uint32_t c = 0; c < channels; ++c) {
    if (channelFlags[c] == 0) continue;
    float sxy = 0, sxx = 0, syy = 0, peak = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t at = i * frame + c * bytesPerSample;
      x[i] = float(readSample(towards + at, bytesPerSample));
      y[i] = float(readSample(from + at, bytesPerSample));
      sxy += x[i] * y[i];
      sxx += x[i] * x[i];
      syy += y[i] * y[i];
      peak = std::max(peak, std::max(std::fabs(x[i]), std::fabs(y[i])));
    }
    const float k = sxx != 0 && syy != 0 && sxy > 0 ? -(sxy / std::sqrt(syy * sxx)) / float(n) : 0.0f;
    float maxAbs = 0;
    auto bump = [n](uint32_t i) {
      const float q = float(i) / float(n);
      return 0.5f - std::fabs(0.5f - q * q);
    };
    for (uint32_t i = 0; i < n; ++i) {
      y[i] = (1 - ramp[i]) * y[i] + ramp[i] * x[i];
      maxAbs = std::max(maxAbs, (1 + k * bump(i)) * std::fabs(y[i]));
    }
    const float scale = std::min(maxAbs > 0 ? peak / maxAbs : 1.0f, 1.0f);
    // The lower bound sits one step inside the peak; a silent window stays
    // silent instead of gaining an offset.
    const float low = peak > 0 ? 1 - peak : 0;
    for (uint32_t i = 0; i < n; ++i) {
      float v = (1 + scale * k * bump(i)) * y[i];
      if (v > 0 && v > peak) v = peak;
      if (v <= 0 && v < low) v = low;
      writeSample(target + i * frame + c * bytesPerSample, bytesPerSample, toSample(v));
    }
  }
}

}  // namespace trv
