// The inverse DCT and the sample stores on 16-byte vectors: the row pass as
// pairs of coefficients multiplied and added in 32 bits, the column pass on
// all eight columns at once in saturating 16-bit arithmetic. Bit for bit the
// portable form of idct.cpp. Processors with AVX2 take the row pass of
// idct_avx2.cpp.
#include <emmintrin.h>

#include <algorithm>

#include "idct_vectors.h"

namespace xdcam_decoder {

namespace {

IdctPairTables makePairTables() {
  constexpr int kPairs[4][2] = {{0, 2}, {4, 6}, {1, 3}, {5, 7}};
  IdctPairTables p{};
  for (int g = 0; g < 4; ++g) {
    const int16_t* t = idctRowTable(g);
    for (int pair = 0; pair < 4; ++pair)
      for (int x = 0; x < 4; ++x) {
        p.v[g][pair][2 * x] = t[8 * x + kPairs[pair][0]];
        p.v[g][pair][2 * x + 1] = t[8 * x + kPairs[pair][1]];
      }
  }
  return p;
}

}  // namespace

const IdctPairTables kIdctPairTables = makePairTables();

namespace {

const bool kAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

inline __m128i load(const int16_t* p) { return idctLoad(p); }

inline __m128i rowPass(__m128i row, const int16_t (*t)[8]) {
  // {i0, i2, i1, i3, i4, i6, i5, i7}: the pairs (0, 2), (1, 3), (4, 6), (5, 7) as 32-bit lanes.
  const __m128i pairs = _mm_shufflehi_epi16(_mm_shufflelo_epi16(row, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i p02 = _mm_shuffle_epi32(pairs, _MM_SHUFFLE(0, 0, 0, 0));
  const __m128i p13 = _mm_shuffle_epi32(pairs, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128i p46 = _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 2, 2, 2));
  const __m128i p57 = _mm_shuffle_epi32(pairs, _MM_SHUFFLE(3, 3, 3, 3));
  const __m128i even = _mm_add_epi32(_mm_add_epi32(_mm_set1_epi32(2048), _mm_madd_epi16(p02, load(t[0]))),
                                     _mm_madd_epi16(p46, load(t[1])));
  const __m128i odd = _mm_add_epi32(_mm_madd_epi16(p13, load(t[2])), _mm_madd_epi16(p57, load(t[3])));
  const __m128i low = _mm_srai_epi32(_mm_add_epi32(even, odd), 12);  // x = 0 to 3
  const __m128i high = _mm_srai_epi32(_mm_sub_epi32(even, odd), 12);  // x = 7 to 4
  return _mm_packs_epi32(low, _mm_shuffle_epi32(high, _MM_SHUFFLE(0, 1, 2, 3)));
}

}  // namespace

void idct8x8(int16_t* block) { idct8x8Rows(block, 0xFF); }

bool idctHasAvx2() { return kAvx2; }

void idct8x8Rows(int16_t* block, uint32_t rowMask) {
  if (kAvx2) {
    idct8x8RowsAvx2(block, rowMask);
  } else {
    idct8x8RowsSse2(block, rowMask);
  }
}

void idct8x8RowsToSamples(int16_t* block, uint32_t rowMask, uint8_t* destination, int32_t stride, bool intra) {
  if (kAvx2) {
    idct8x8RowsToSamplesAvx2(block, rowMask, destination, stride, intra);
  } else {
    idct8x8RowsToSamplesSse2(block, rowMask, destination, stride, intra);
  }
}

namespace {

// A row of zeros stays zeros in the row pass ((0 + 2048) >> 12 is 0).
inline void transform(const int16_t* block, uint32_t rowMask, __m128i* out) {
  const IdctPairTables& tables = kIdctPairTables;
  __m128i x[8];
  for (int row = 0; row < 8; ++row)
    x[row] = (rowMask >> row) & 1 ? rowPass(load(block + 8 * row), tables.v[kIdctRowGroup[row]]) : _mm_setzero_si128();
  idctColumns(x, out);
}

}  // namespace

void idct8x8RowsSse2(int16_t* block, uint32_t rowMask) {
  __m128i out[8];
  transform(block, rowMask, out);
  idctStoreRows(out, block);
}

void idct8x8RowsToSamplesSse2(int16_t* block, uint32_t rowMask, uint8_t* destination, int32_t stride, bool intra) {
  __m128i out[8];
  transform(block, rowMask, out);
  idctStoreSamples(out, block, destination, stride, intra);
}

namespace {

// The rows of a block whose only non-zero coefficient is block[0]. The row
// pass: every entry of column 0 of group 0's table is 16384.
inline void dcRows(const int16_t* block, __m128i* out) {
  const int32_t rowValue = std::clamp((16384 * int32_t(block[0]) + 2048) >> 12, -32768, 32767);
  const __m128i v = _mm_set1_epi16(int16_t(rowValue));
  for (int k = 0; k < 8; ++k) out[k] = _mm_srai_epi16(_mm_adds_epi16(v, _mm_set1_epi16(kIdctColumnRounding[k])), 5);
}

}  // namespace

void idct8x8DcOnly(int16_t* block) {
  __m128i out[8];
  dcRows(block, out);
  idctStoreRows(out, block);
}

void idct8x8DcOnlyToSamples(int16_t* block, uint8_t* destination, int32_t stride, bool intra) {
  __m128i out[8];
  dcRows(block, out);
  idctStoreSamples(out, block, destination, stride, intra);
}

void idctClear(int16_t* block) {
  const __m128i zero = _mm_setzero_si128();
  for (int k = 0; k < 8; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(block + 8 * k), zero);
}

}  // namespace xdcam_decoder
