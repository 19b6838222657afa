// Transforms and quantiser: worked values, and the vector kernels against
// the portable ones (the SIMD switch forces either path).
#include <gtest/gtest.h>
#include <prores/prores.h>

#include <cstring>
#include <random>

#include "transforms.h"

namespace prores {
namespace {

// Pins the portable transforms and quantiser with a few worked numbers, then uses them as the
// reference for the vector kernels. Each comparison gives both forms the same random block from a
// fixed seed and requires identical bytes; only the float inverse transform, set against the
// integer one, is allowed a small difference.
std::vector<int16_t> factorsOf(int v) { return std::vector<int16_t>(64, int16_t(v)); }

TEST(InverseTransform, WorkedValues) {
  const auto two = factorsOf(2);
  int16_t c[64] = {}, out[64];
  c[0] = 800;
  prInverseDct8x8C(c, out, 13, two.data());
  for (int v : out) EXPECT_EQ(v, 400);
  int16_t c2[64] = {};
  c2[16] = 800;  // coefficient (2, 0)
  prInverseDct8x8C(c2, out, 13, two.data());
  // Index 16 is row 2 of column 0, so exact arithmetic would give the whole top row one value, 400
  // * sqrt(2) * cos(pi / 8) = 522.6. The uneven 524, 523, 524 pin the rounding of the integer
  // form.
  EXPECT_EQ(out[0], 524);
  EXPECT_EQ(out[1], 523);
  EXPECT_EQ(out[2], 524);
}

TEST(InverseTransform, FloatFormStaysCloseToInteger) {
  std::mt19937 rng(3);
  const auto f = factorsOf(8);
  for (int trial = 0; trial < 2000; ++trial) {
    int16_t c[64] = {};
    const int n = 1 + trial % 20;
    for (int k = 0; k < n; ++k) c[rng() % 64] = int16_t(int(rng() % 401) - 200);
    int16_t a[64], b[64];
    prInverseDct8x8C(c, a, 13, f.data());
    prInverseDct8x8FloatC(c, b, 13, f.data());
    for (int i = 0; i < 64; ++i) ASSERT_LE(std::abs(a[i] - b[i]), 3) << trial;
  }
}

// The vector kernels give exactly what the portable forms give.
TEST(InverseTransform, VectorKernelsMatchPortableForms) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 5000; ++trial) {
    int16_t c[64] = {}, f[64];
    const int n = trial % 64 + 1;
    // Large coefficients can meet large factors: 2000 * 4000 is far beyond 16 bits, so the kernels
    // must also agree on what happens to products that overflow.
    const int range = trial % 3 == 0 ? 2000 : 100;
    for (int k = 0; k < n; ++k) c[rng() % 64] = int16_t(int(rng() % (2 * range + 1)) - range);
    for (auto& v : f) v = int16_t(1 + rng() % (trial % 2 ? 60 : 4000));
    const int p = trial % 4 == 0 ? 13 : 10;
    int16_t a[64], b[64];
    prInverseDct8x8C(c, a, p, f);
    simd::inverseDct8x8Sse41(c, b, p, f);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "integer, trial " << trial;
    // The AVX kernel would fault on a processor without AVX, so it is compared only where the
    // check succeeds.
    if (prHasAvx()) {
      prInverseDct8x8FloatC(c, a, p, f);
      simd::inverseDct8x8Avx(c, b, p, f);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "float, trial " << trial;
    }
  }
}

TEST(ForwardTransform, FlatAndVectorForm) {
  int16_t block[64];
  std::fill(block, block + 64, int16_t(100));
  prForwardDctC(block);
  EXPECT_EQ(block[0], 400);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(block[i], 0);
  std::mt19937 rng(5);
  for (int trial = 0; trial < 5000; ++trial) {
    int16_t a[64], b[64];
    for (int i = 0; i < 64; ++i) a[i] = b[i] = int16_t(trial % 3 == 0 ? int(rng() % 65536) - 32768 : int(rng() % 4096) - 2048);
    // Every seventh block is made flat; the fill must come before the copy so that both forms
    // still start from the same input.
    if (trial % 7 == 0) std::fill(a, a + 64, a[0]), std::copy(a, a + 64, b);
    prForwardDctC(a);
    simd::forwardDctSse41(b);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << trial;
  }
}

TEST(Quantiser, VectorFormMatchesPortableForm) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 3000; ++trial) {
    int16_t c[64], r[64], a[64], b[64];
    for (int i = 0; i < 64; ++i) {
      c[i] = int16_t(trial % 5 == 0 ? int(rng() % 65536) - 32768 : int(rng() % 16001) - 8000);
      r[i] = prQuantReciprocal(1 + int(rng() % 63), 1 + int(rng() % 512));
    }
    prQuantizeBlockC(c, a, r);
    simd::quantizeBlockSse41(c, b, r);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << trial;
  }
}

TEST(Quantiser, RoundingAndSigns) {
  int16_t coefficients[64] = {}, levels[64], reciprocals[64];
  // The reciprocal is 32768 / (4 * 1), and a level is the magnitude times it, divided by 16384 and
  // cut towards zero.
  std::fill(reciprocals, reciprocals + 64, prQuantReciprocal(4, 1));  // 8192: level = |a| / 2
  coefficients[0] = -1;   // quotient 0.5 rounds down to 0, no sign
  coefficients[1] = 3;    // 1.5 -> 1
  coefficients[2] = -4;   // -2
  coefficients[3] = 5;    // 2.5 -> 2
  prQuantizeBlockC(coefficients, levels, reciprocals);
  EXPECT_EQ(levels[0], 0);
  EXPECT_EQ(levels[1], 1);
  EXPECT_EQ(levels[2], -2);
  EXPECT_EQ(levels[3], 2);
  EXPECT_EQ(prQuantReciprocal(255, 7), 0);
  // 32768 / (1 * 1) does not fit in int16_t, so the reciprocal stops at 32767.
  EXPECT_EQ(prQuantReciprocal(1, 1), 32767);
}

TEST(Simd, SwitchForcesPortablePath) {
  EXPECT_TRUE(prSimdEnabled());
  prSetSimdEnabled(false);
  EXPECT_FALSE(prSimdEnabled());
  // The switch outlives the test, so it is turned on again; otherwise later tests in the process
  // would start with it off.
  prSetSimdEnabled(true);
}

}  // namespace
}  // namespace prores
