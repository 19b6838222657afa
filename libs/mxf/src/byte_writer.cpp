/*
 * Appends integers to a byte buffer, most significant byte first, building the wider ones from two
 * calls of the next narrower width.
 */
#include "vorlan/mxf/byte_writer.h"

namespace vorlan::mxf {

void ByteWriter::u16(uint16_t v) {
  out_.push_back(static_cast<uint8_t>(v >> 8));
  out_.push_back(static_cast<uint8_t>(v));
}

void ByteWriter::u32(uint32_t v) {
  u16(static_cast<uint16_t>(v >> 16));
  u16(static_cast<uint16_t>(v));
}

void ByteWriter::u64(uint64_t v) {
  u32(static_cast<uint32_t>(v >> 32));
  u32(static_cast<uint32_t>(v));
}

void ByteWriter::bytes(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  out_.insert(out_.end(), p, p + n);
}

// Overwrites two bytes already written; offset + 1 must lie within the buffer, or at() throws.
void ByteWriter::patchU16(size_t offset, uint16_t v) {
  out_.at(offset) = static_cast<uint8_t>(v >> 8);
  out_.at(offset + 1) = static_cast<uint8_t>(v);
}

}  // namespace vorlan::mxf
