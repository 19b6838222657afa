#pragma once
// Big-endian reading of a bounded byte range. Reading past the end raises
// mxf::Error, so a short or damaged value can never be over-read.
#include <cstddef>
#include <cstdint>

#include "vorlan/mxf/ul.h"

namespace vorlan::mxf {

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  UL ul();
  // A pointer to the next n bytes, which are then consumed.
  const uint8_t* take(size_t n);
  void skip(size_t n) { take(n); }

  size_t position() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace vorlan::mxf
