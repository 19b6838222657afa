// The inverse DCT on the IEEE 1180 random blocks against a double-precision
// inverse DCT of the same coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "../src/idct.h"

namespace {

// The generator of IEEE 1180: uniform integers in [-low, high].
struct Ieee1180Random {
  // Advances the state by one linear congruential step kept to 31 bits, so the sequence depends
  // only on the seed of 1 and every run draws the same values.
  long randx = 1;
  long next(long low, long high) {
    randx = (randx * 1103515245 + 12345) & 0x7fffffffL;
    const double x = double(randx) / double(0x7fffffffL);
    // With low 256 and high 255, x is scaled by 512 and shifted down by 256, so x = 0.5 gives 0.
    return long(x * (low + high + 1)) - low;
  }
};

void forwardDct(const double* in, double* out) {
  const double pi = 3.14159265358979323846;
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          s += in[8 * y + x] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
      // The cosine of frequency 0 is 1 everywhere, so its terms need the factor sqrt(1/2) to keep
      // the transform orthonormal. A flat block of 100 sums to 6400 and gives a DC of 6400 * 0.5 /
      // 4 = 800; inverseDct turns that back into 100.
      const double cu = u == 0 ? std::sqrt(0.5) : 1, cv = v == 0 ? std::sqrt(0.5) : 1;
      out[8 * v + u] = s * cu * cv / 4;
    }
}

void inverseDct(const double* in, double* out) {
  const double pi = 3.14159265358979323846;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
          const double cu = u == 0 ? std::sqrt(0.5) : 1, cv = v == 0 ? std::sqrt(0.5) : 1;
          s += cu * cv * in[8 * v + u] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
        }
      out[8 * y + x] = s / 4;
    }
}

struct Accuracy {
  int peak = 0;
  double overallMse = 0, overallMean = 0;
};

// Starts a new generator on each call, so the runs with sign 1 and -1 for one range see the same
// blocks negated.
Accuracy measure(long low, long high, int sign, int blocks) {
  Ieee1180Random random;
  long sumSquares = 0, sum = 0;
  Accuracy a;
  for (int n = 0; n < blocks; ++n) {
    double pixels[64], coefficients[64], reference[64];
    for (double& p : pixels) p = double(random.next(low, high) * sign);
    forwardDct(pixels, coefficients);
    int16_t block[64];
    for (int i = 0; i < 64; ++i) {
      // Rounds to the nearest integer with halves going up, so -2.5 becomes -2, then clamps to the
      // 12-bit range of a coefficient.
      double c = std::floor(coefficients[i] + 0.5);
      c = c < -2048 ? -2048 : (c > 2047 ? 2047 : c);
      block[i] = int16_t(c);
      // The rounded value goes back into the reference input, so both transforms start from
      // identical coefficients and only the error of the inverse is measured.
      coefficients[i] = c;
    }
    inverseDct(coefficients, reference);
    xdcam_decoder::idct8x8(block);
    for (int i = 0; i < 64; ++i) {
      double r = std::floor(reference[i] + 0.5);
      r = r < -256 ? -256 : (r > 255 ? 255 : r);
      // Both results are clipped to -256..255 before they are compared, so overshoot beyond that
      // range does not count as error.
      const int out = block[i] < -256 ? -256 : (block[i] > 255 ? 255 : block[i]);
      const int e = out - int(r);
      a.peak = std::max(a.peak, std::abs(e));
      sumSquares += e * e;
      sum += e;
    }
  }
  // Over 10000 blocks there are 640000 samples, so the limit of 0.02 allows a sum of squares of
  // 12800. The mean keeps the sign of the errors, so it exposes a bias.
  a.overallMse = double(sumSquares) / (64.0 * blocks);
  a.overallMean = double(sum) / (64.0 * blocks);
  return a;
}

struct RangeCase {
  long low, high;
  int sign;
};

class IdctAccuracy : public testing::TestWithParam<RangeCase> {};

TEST_P(IdctAccuracy, WithinIeee1180PeakAndMeanSquareError) {
  const RangeCase c = GetParam();
  const Accuracy a = measure(c.low, c.high, c.sign, 10000);
  std::printf("range -%ld..%ld sign %d: peak %d, overall mse %.5f, overall mean %.5f\n", c.low, c.high, c.sign,
              a.peak, a.overallMse, a.overallMean);
  EXPECT_LE(a.peak, 1);
  EXPECT_LE(a.overallMse, 0.02);
  EXPECT_LE(std::fabs(a.overallMean), 0.0015);
}

INSTANTIATE_TEST_SUITE_P(Ieee1180, IdctAccuracy,
                         testing::Values(RangeCase{256, 255, 1}, RangeCase{256, 255, -1}, RangeCase{5, 5, 1},
                                         RangeCase{5, 5, -1}, RangeCase{300, 300, 1}, RangeCase{300, 300, -1}));

TEST(Idct, ZeroBlockStaysZero) {
  int16_t block[64] = {};
  xdcam_decoder::idct8x8(block);
  for (int16_t v : block) EXPECT_EQ(v, 0);
}

}  // namespace
