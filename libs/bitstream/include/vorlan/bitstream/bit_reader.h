#pragma once
// Bit readers over coded essence, most significant bit first, with a 32-bit
// window refilled byte by byte. Reads past the end deliver zero bits.
#include <cstdint>

namespace vorlan::bitstream {

// MPEG video: plain bytes, with start-code search.
struct BitReader {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t window = 0;
  uint32_t position = 0;
  int32_t bitCount = 0;
};

void bitReaderInit(BitReader* reader, const uint8_t* data, uint32_t length);
// n is 1 to 24.
uint32_t bitReaderGetBits(BitReader* reader, int32_t n);
void bitReaderSkipBits(BitReader* reader, int32_t n);
uint32_t bitReaderPeekBits(const BitReader* reader, int32_t n);
// The whole window; its four bytes are consumed.
uint32_t bitReaderReadStartCode(BitReader* reader);
// Drops what the window holds and refills it.
void bitReaderReload(BitReader* reader);
bool bitReaderAtEnd(const BitReader* reader);
// Byte-aligns and moves to the next start code, a 00 00 01 prefix and its
// code byte (or to the end: a prefix the end of the data cuts off is none).
void bitReaderNextStartCode(BitReader* reader);

// H.264 network abstraction layer data: emulation-prevention bytes (an 03
// after two zero bytes) never reach the window.
struct NalBitReader {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  uint32_t window = 0;
  uint32_t position = 0;
  int32_t bitCount = 0;
  uint8_t lastZero = 0;
  uint8_t twoZeros = 0;
};

void nalBitReaderInit(NalBitReader* reader, const uint8_t* data, uint32_t length);
void nalBitReaderRefill(NalBitReader* reader);
// n is 1 to 24.
uint32_t nalBitReaderGetBits(NalBitReader* reader, int32_t n);
// True when every byte has been loaded and the window holds no valid bits.
bool nalBitReaderAtEnd(const NalBitReader* reader);

}  // namespace vorlan::bitstream
