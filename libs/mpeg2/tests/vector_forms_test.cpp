// The SSE2 and AVX2 forms of the inverse DCT, the sample stores and the
// prediction rows give the bits of the portable forms, on random and
// extreme input.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "../src/idct.h"
#include "../src/motion.h"
#include "../src/vlc_tables.h"

namespace {

using namespace xdcam_decoder;

TEST(VectorForms, InverseDctAndStoresMatchThePortableForm) {
  std::mt19937 random(7);
  for (int n = 0; n < 20000; ++n) {
    alignas(64) int16_t a[64], b[64], c[64];
    const int range = n % 4 == 0 ? 32768 : (n % 4 == 1 ? 2048 : 64);
    std::uniform_int_distribution<int> value(-range, range - 1);
    for (int i = 0; i < 64; ++i) a[i] = int16_t(n % 7 == 0 && i > 10 ? 0 : value(random));
    std::memcpy(b, a, sizeof a);
    std::memcpy(c, a, sizeof a);
    idct8x8(a);
    idct8x8Portable(b);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << n;
    uint8_t pb[8 * 16], pc[8 * 16];
    for (auto& p : pb) p = uint8_t(random());
    std::memcpy(pc, pb, sizeof pb);
    const bool intra = (n & 1) == 0;
    idct8x8RowsToSamples(c, 0xFF, pc, 16, intra);
    intra ? idctPutIntraPortable(b, pb, 16) : idctAddResidualPortable(b, pb, 16);
    ASSERT_EQ(0, std::memcmp(pb, pc, sizeof pb)) << n;
  }
}

// Both row-pass forms (AVX2 where the processor has it), on every set of
// coded rows, with values up to the saturating extremes, alone and in one
// pass with the sample stores.
TEST(VectorForms, TransformOfTheCodedRowsMatchesTheFullOne) {
  struct Form {
    const char* name;
    void (*transform)(int16_t*, uint32_t);
    void (*toSamples)(int16_t*, uint32_t, uint8_t*, int32_t, bool);
    bool present;
  };
  const Form forms[] = {{"sse2", idct8x8RowsSse2, idct8x8RowsToSamplesSse2, true},
                        {"avx2", idct8x8RowsAvx2, idct8x8RowsToSamplesAvx2, idctHasAvx2()}};
  for (const Form& form : forms) {
    if (!form.present) continue;
    std::mt19937 random(5);
    for (int range : {2048, 32768})
      for (uint32_t mask = 0; mask < 256; ++mask)
        for (int n = 0; n < 8; ++n) {
          std::uniform_int_distribution<int> value(-range, range - 1);
          alignas(64) int16_t a[64] = {}, b[64] = {}, c[64] = {};
          for (int i = 0; i < 64; ++i)
            if ((mask >> (i / 8)) & 1) a[i] = b[i] = c[i] = int16_t(value(random));
          form.transform(a, mask);
          idct8x8Portable(b);
          ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << form.name << " rows " << mask << " range " << range;
          // In one pass to samples: as the transform and then the store.
          const bool intra = n & 1;
          uint8_t pa[8 * 16], pc[8 * 16];
          for (auto& p : pa) p = uint8_t(random());
          std::memcpy(pc, pa, sizeof pa);
          form.toSamples(c, mask, pc, 16, intra);
          intra ? idctPutIntraPortable(b, pa, 16) : idctAddResidualPortable(b, pa, 16);
          ASSERT_EQ(0, std::memcmp(pa, pc, sizeof pa)) << form.name << " samples, rows " << mask;
          ASSERT_EQ(0, std::memcmp(b, c, sizeof c)) << form.name << " block left cleared";
        }
  }
}

// Alone and in one pass with the sample stores.
TEST(VectorForms, DcOnlyTransformMatchesTheFullOne) {
  std::mt19937 random(9);
  for (int dc = -32768; dc <= 32767; dc += 7) {
    alignas(64) int16_t a[64] = {}, b[64] = {}, c[64] = {};
    a[0] = b[0] = c[0] = int16_t(dc);
    idct8x8DcOnly(a);
    idct8x8Portable(b);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << dc;
    const bool intra = dc & 1;
    uint8_t pb[8 * 16], pc[8 * 16];
    for (auto& p : pb) p = uint8_t(random());
    std::memcpy(pc, pb, sizeof pb);
    idct8x8DcOnlyToSamples(c, pc, 16, intra);
    intra ? idctPutIntraPortable(b, pb, 16) : idctAddResidualPortable(b, pb, 16);
    ASSERT_EQ(0, std::memcmp(pb, pc, sizeof pb)) << "samples, " << dc;
    ASSERT_EQ(0, std::memcmp(b, c, sizeof c)) << "block left cleared, " << dc;
  }
}

TEST(VectorForms, PredictionRowsMatchThePortableForm) {
  std::mt19937 random(11);
  std::vector<uint8_t> reference(64 * 40);
  for (auto& s : reference) s = uint8_t(random());
  for (int width : {16, 8})
    for (int height : {16, 8, 4})
      for (int halves = 0; halves < 4; ++halves)
        for (bool average : {false, true}) {
          const BlockSource source{reference.data() + 3 * 64 + 5, 64, halves >> 1, halves & 1};
          uint8_t a[16 * 16], b[16 * 16];
          for (auto& p : a) p = uint8_t(random());
          std::memcpy(b, a, sizeof a);
          predictRows(source, width, height, a, 16, average);
          predictRowsPortable(source, width, height, b, 16, average);
          ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << width << "x" << height << " halves " << halves;
        }
}

// The Cb and Cr blocks predicted in one pass give the two blocks of the portable form.
TEST(VectorForms, ChromaPairRowsMatchThePortableForm) {
  std::mt19937 random(12);
  std::vector<uint8_t> reference(2 * 64 * 40);
  for (auto& s : reference) s = uint8_t(random());
  const ptrdiff_t crGap = 64 * 40, outGap = 16 * 16;
  for (int height : {16, 8, 4})
    for (int halves = 0; halves < 4; ++halves)
      for (bool average : {false, true}) {
        const BlockSource source{reference.data() + 3 * 64 + 5, 64, halves >> 1, halves & 1};
        uint8_t a[2 * 16 * 16], b[2 * 16 * 16];
        for (auto& p : a) p = uint8_t(random());
        std::memcpy(b, a, sizeof a);
        predictChromaRows(source, crGap, height, a, outGap, 16, average);
        predictChromaRowsPortable(source, crGap, height, b, outGap, 16, average);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << height << " rows, halves " << halves;
      }
}

// Nested averages at the diagonal half position: a = 0, b = 1, c = d = 0 gives 1.
TEST(VectorForms, DiagonalHalfSampleIsTheAverageOfRowAverages) {
  uint8_t reference[2 * 32] = {};
  reference[1] = 1;
  const BlockSource source{reference, 32, 1, 1};
  uint8_t out[16] = {};
  predictRows(source, 8, 1, out, 16, false);
  EXPECT_EQ(out[0], 1);
  predictRowsPortable(source, 8, 1, out, 16, false);
  EXPECT_EQ(out[0], 1);
}

// The two small coefficient lookups answer every 16-bit window as the
// 65,536-entry table does.
TEST(VectorForms, SmallCoefficientLookupsMatchTheFullTables) {
  const Mpeg2Tables& t = mpeg2Tables();
  for (int k = 0; k < 2; ++k)
    for (uint32_t v = 0; v < 65536; ++v) {
      const LookupEntry a = t.coefficientLookup[k].find(v);
      const CodeEntry& b = t.coefficients[k][v];
      ASSERT_TRUE(a.run == b.run && a.level == b.level && (a.length == b.length || b.run == kRunInvalid)) << v;
    }
}

}  // namespace
