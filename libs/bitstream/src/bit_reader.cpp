#include "vorlan/bitstream/bit_reader.h"

namespace vorlan::bitstream {

namespace {

void refill(BitReader* r) {
  while (r->bitCount < 25 && r->position < r->length) {
    r->window |= static_cast<uint32_t>(r->data[r->position]) << (24 - r->bitCount);
    r->position += 1;
    r->bitCount += 8;
  }
}

bool isStartCode(uint32_t window) { return (window & 0xFFFFFF00u) == 0x00000100u; }

}  // namespace

void bitReaderInit(BitReader* r, const uint8_t* data, uint32_t length) {
  r->data = data;
  r->length = data == nullptr ? 0 : length;
  r->window = 0;
  r->position = 0;
  r->bitCount = 0;
  refill(r);
}

uint32_t bitReaderGetBits(BitReader* r, int32_t n) {
  const uint32_t v = r->window >> (32 - n);
  r->window <<= n;
  r->bitCount -= n;
  if (r->bitCount < 25) refill(r);
  return v;
}

void bitReaderSkipBits(BitReader* r, int32_t n) { bitReaderGetBits(r, n); }

uint32_t bitReaderPeekBits(const BitReader* r, int32_t n) { return r->window >> (32 - n); }

uint32_t bitReaderReadStartCode(BitReader* r) {
  const uint32_t v = r->window;
  bitReaderReload(r);
  return v;
}

void bitReaderReload(BitReader* r) {
  r->window = 0;
  r->bitCount = 0;
  refill(r);
}

bool bitReaderAtEnd(const BitReader* r) { return r->position >= r->length && r->bitCount <= 0; }

void bitReaderNextStartCode(BitReader* r) {
  const int32_t misalign = r->bitCount & 7;
  r->bitCount -= misalign;
  r->window = misalign >= 32 ? 0 : r->window << misalign;
  if (r->bitCount < 25) refill(r);
  // A whole start code is four bytes: a prefix that the end of the data
  // cuts off (its missing bytes reading as zeros) is no start code.
  if (isStartCode(r->window) && r->bitCount >= 32) return;
  // Three-state matcher for 00 00 01; a mismatch after two zeros keeps them.
  int zeros = 0;
  for (uint32_t i = r->position >= 3 ? r->position - 3 : 0; i < r->length; ++i) {
    const uint8_t b = r->data[i];
    if (b == 0) {
      if (zeros < 2) ++zeros;
    } else if (b == 1 && zeros == 2) {
      if (i + 1 >= r->length) break;
      r->window = 0;
      r->bitCount = 0;
      r->position = i - 2;
      refill(r);
      return;
    } else {
      zeros = 0;
    }
  }
  r->window = 0;
  r->bitCount = 0;
  r->position = r->length;
}

void nalBitReaderRefill(NalBitReader* r) {
  while (r->bitCount < 25 && r->position < r->length) {
    const uint8_t b = r->data[r->position++];
    const bool drop = b == 3 && r->twoZeros;
    r->twoZeros = b == 0 && r->lastZero;
    r->lastZero = b == 0;
    if (drop) {
      r->lastZero = 0;
      r->twoZeros = 0;
      continue;
    }
    r->window |= static_cast<uint32_t>(b) << (24 - r->bitCount);
    r->bitCount += 8;
  }
}

void nalBitReaderInit(NalBitReader* r, const uint8_t* data, uint32_t length) {
  r->data = data;
  r->length = data == nullptr ? 0 : length;
  r->window = 0;
  r->position = 0;
  r->bitCount = 0;
  r->lastZero = 0;
  r->twoZeros = 0;
  nalBitReaderRefill(r);
}

uint32_t nalBitReaderGetBits(NalBitReader* r, int32_t n) {
  const uint32_t v = r->window >> (32 - n);
  r->bitCount -= n;
  r->window <<= n;
  nalBitReaderRefill(r);
  return v;
}

bool nalBitReaderAtEnd(const NalBitReader* r) { return r->position >= r->length && r->bitCount <= 0; }

}  // namespace vorlan::bitstream
