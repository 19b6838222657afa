// The inverse DCT's row pass on 32-byte vectors: the two rows that share a
// row table (0 and 4, 1 and 7, 2 and 6, 3 and 5) in the two halves of one
// vector, each half computed exactly as the 16-byte form computes a row.
// Built with AVX2 enabled; called only on processors that have it.
#include <immintrin.h>

#include "idct_vectors.h"

namespace xdcam_decoder {

namespace {

inline __m256i table(const int16_t* t) { return _mm256_broadcastsi128_si256(idctLoad(t)); }

inline __m256i rowPair(const int16_t* first, const int16_t* second, const int16_t (*t)[8]) {
  const __m256i rows = _mm256_inserti128_si256(_mm256_castsi128_si256(idctLoad(first)), idctLoad(second), 1);
  // {i0, i2, i1, i3, i4, i6, i5, i7} in each half.
  const __m256i pairs =
      _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(rows, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
  const __m256i p02 = _mm256_shuffle_epi32(pairs, _MM_SHUFFLE(0, 0, 0, 0));
  const __m256i p13 = _mm256_shuffle_epi32(pairs, _MM_SHUFFLE(1, 1, 1, 1));
  const __m256i p46 = _mm256_shuffle_epi32(pairs, _MM_SHUFFLE(2, 2, 2, 2));
  const __m256i p57 = _mm256_shuffle_epi32(pairs, _MM_SHUFFLE(3, 3, 3, 3));
  const __m256i even = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_set1_epi32(2048), _mm256_madd_epi16(p02, table(t[0]))), _mm256_madd_epi16(p46, table(t[1])));
  const __m256i odd = _mm256_add_epi32(_mm256_madd_epi16(p13, table(t[2])), _mm256_madd_epi16(p57, table(t[3])));
  const __m256i low = _mm256_srai_epi32(_mm256_add_epi32(even, odd), 12);
  const __m256i high = _mm256_srai_epi32(_mm256_sub_epi32(even, odd), 12);
  return _mm256_packs_epi32(low, _mm256_shuffle_epi32(high, _MM_SHUFFLE(0, 1, 2, 3)));
}

constexpr int kRowPairs[4][2] = {{0, 4}, {1, 7}, {2, 6}, {3, 5}};

// Every pair is transformed: a row of zeros gives zeros, and four
// unconditional pairs cost less than the branches that would skip them.
inline void transform(const int16_t* block, __m128i* out) {
  const IdctPairTables& tables = kIdctPairTables;
  __m128i x[8];
  for (const auto& pair : kRowPairs) {
    const int a = pair[0], b = pair[1];
    const __m256i r = rowPair(block + 8 * a, block + 8 * b, tables.v[kIdctRowGroup[a]]);
    x[a] = _mm256_castsi256_si128(r);
    x[b] = _mm256_extracti128_si256(r, 1);
  }
  idctColumns(x, out);
}

}  // namespace

void idct8x8RowsAvx2(int16_t* block, uint32_t /*rowMask*/) {
  __m128i out[8];
  transform(block, out);
  idctStoreRows(out, block);
}

void idct8x8RowsToSamplesAvx2(int16_t* block, uint32_t /*rowMask*/, uint8_t* destination, int32_t stride,
                              bool intra) {
  __m128i out[8];
  transform(block, out);
  idctStoreSamples(out, block, destination, stride, intra);
}

}  // namespace xdcam_decoder
