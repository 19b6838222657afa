/*
 * Decodes big-endian integers and 16-byte labels from a bounded buffer. The getters go through
 * take, which checks the length before it moves the position, so a failed take consumes nothing.
 */
#include "vorlan/mxf/byte_reader.h"

#include "vorlan/mxf/error.h"

namespace vorlan::mxf {

const uint8_t* ByteReader::take(size_t n) {
  if (n > remaining()) throw Error("MXF value ends before its fields do");
  const uint8_t* at = data_ + pos_;
  pos_ += n;
  return at;
}

uint8_t ByteReader::u8() { return *take(1); }

uint16_t ByteReader::u16() {
  const uint8_t* p = take(2);
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t ByteReader::u32() {
  const uint8_t* p = take(4);
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint64_t ByteReader::u64() {
  // Read in its own statement because the operands of | have no fixed evaluation order.
  const uint64_t high = u32();
  return high << 32 | u32();
}

UL ByteReader::ul() { return UL::fromBytes(take(16)); }

}  // namespace vorlan::mxf
