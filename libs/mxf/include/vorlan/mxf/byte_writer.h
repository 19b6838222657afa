#pragma once
// Big-endian building of KLV values into a growing buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vorlan/mxf/ul.h"

namespace vorlan::mxf {

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}

  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v);
  void u32(uint32_t v);
  void u64(uint64_t v);
  void ul(const UL& v) { bytes(v.bytes.data(), v.bytes.size()); }
  void bytes(const void* data, size_t n);
  void zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  // Overwrites a 16-bit value written earlier at offset.
  void patchU16(size_t offset, uint16_t v);
  size_t size() const { return out_.size(); }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace vorlan::mxf
