/*
 * Codes alpha samples as pairs of a value difference and a repeat count, and reads such pairs
 * back. prEncodeAlpha walks the slice row by row and hands a run to writePair when the value
 * changes; prDecodeAlpha adds each difference to a running value and writes it out repeat count +
 * 1 times. Both sides must start from the same value, the maximum, and wrap differences at the
 * same modulus.
 */
#include "alpha.h"

#include "bit_io.h"

namespace prores {
namespace {

void writePair(PrBitWriter& w, int difference, int repeats, bool sixteen) {
  const int modulus = sixteen ? 65536 : 256;
  const int shortLimit = sixteen ? 64 : 8;
  const int valueBits = sixteen ? 16 : 8;
  // Signed representative of the difference modulo the sample range.
  int d = ((difference % modulus) + modulus) % modulus;
  // Picks the shorter way round: in 16 bits a step of +65535 becomes -1 and fits the short code.
  if (d >= modulus / 2) d -= modulus;
  uint32_t code;
  int len;
  const int magnitude = d < 0 ? -d : d;
  if (magnitude >= 1 && magnitude <= shortLimit) {
    const int mbits = sixteen ? 6 : 3;
    // Short form, a 0 bit first: -3 in 16 bits gives (2 << 1) | 1 = 5 in 8 bits. Zero has no short
    // code and takes the long form.
    code = (uint32_t(magnitude - 1) << 1) | (d < 0 ? 1u : 0u);
    len = 1 + mbits + 1;
  } else {
    code = (1u << valueBits) | uint32_t(d & (modulus - 1));
    len = 1 + valueBits;
  }
  uint32_t runCode;
  int runLen;
  if (repeats == 0) {
    runCode = 1;
    runLen = 1;
  } else if (repeats < 16) {
    runCode = uint32_t(repeats);
    runLen = 5;
  } else {
    // The reader knows this form by five leading zero bits, so repeats must stay below 2048.
    runCode = uint32_t(repeats) & 0xFFFF;
    runLen = 16;
  }
  // A 17-bit value code and a 16-bit run make 33 bits, more than one put takes.
  if (len + runLen <= 32) {
    w.put((code << runLen) | runCode, len + runLen);
  } else {
    w.put(code, len);
    w.put(runCode, runLen);
  }
}

}  // namespace

size_t prEncodeAlpha(const uint16_t* samples, ptrdiff_t stride, int columns, int padding, int rows, int alphaType,
                     uint8_t* out, size_t room, bool* opaque) {
  const bool sixteen = alphaType == 2;
  const uint32_t maxValue = sixteen ? 65535u : 255u;
  PrBitWriter w(out, room);
  auto sample = [&](int r, int c) { return sixteen ? int(samples[r * stride + c]) : int(samples[r * stride + c] & 255); };
  // The first sample meets itself, which lifts repeats to 0. A previous of -1 equals the maximum
  // modulo the range.
  int current = sample(0, 0), repeats = -1, previous = -1;
  uint32_t mask = maxValue;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const int v = sample(r, c);
      if (v == current) {
        ++repeats;
        continue;
      }
      writePair(w, current - previous, repeats, sixteen);
      mask &= uint32_t(current);
      previous = current;
      current = v;
      repeats = 0;
    }
    repeats += padding;
  }
  writePair(w, current - previous, repeats, sixteen);
  if (opaque) *opaque = (mask & uint32_t(current)) == maxValue;
  return w.close();
}

bool prDecodeAlpha(const uint8_t* data, size_t length, int alphaType, uint16_t* out, int samplesPerRow, int rows) {
  const bool sixteen = alphaType == 2;
  const uint32_t mask = sixteen ? 0xFFFF : 0xFF;
  const int valueBits = sixteen ? 16 : 8;
  const int shortBits = sixteen ? 7 : 4;
  PrBitReader r(data, length);
  const size_t total = size_t(samplesPerRow) * size_t(rows);
  uint32_t value = mask;
  bool opaque = true;
  size_t i = 0;
  // Bits past the end read as zero, which decodes as +1 with no repeats, so a short stream still
  // fills the output and the loop ends.
  while (i < total) {
    if (r.read(1)) {
      value = (value + r.read(unsigned(valueBits))) & mask;
    } else {
      const uint32_t idx = r.read(unsigned(shortBits));
      const int d = int(idx >> 1) + 1;
      value = (value + uint32_t((idx & 1) ? -d : d)) & mask;
    }
    const uint32_t peek = uint32_t(r.peek64() >> 48);
    size_t run;
    if (peek & 0x8000) {
      run = 0;
      r.skip(1);
    } else if ((peek >> 11) & 15) {
      run = (peek >> 11) & 15;
      r.skip(5);
    } else {
      run = peek;
      r.skip(16);
    }
    if (value != mask) opaque = false;
    size_t n = run + 1;
    if (n > total - i) n = total - i;  // never past the slice
    for (size_t k = 0; k < n; ++k) out[i + k] = uint16_t(value);
    i += n;
  }
  return opaque;
}

}  // namespace prores
