#include "vorlan/mp4/mp4_reader.h"

namespace vorlan::mp4 {

const uint8_t* MemoryReader::peek(int32_t& length) {
  const uint64_t left = position_ < size_ ? size_ - position_ : 0;
  if (length < 0) length = 0;
  if (static_cast<uint64_t>(length) > left) length = static_cast<int32_t>(left);
  return data_ + (position_ < size_ ? position_ : size_);
}

const uint8_t* MemoryReader::read(int32_t& length) {
  const uint8_t* bytes = peek(length);
  position_ += static_cast<uint64_t>(length);
  return bytes;
}

bool MemoryReader::seek(uint64_t position) {
  position_ = position;
  return true;
}

}  // namespace vorlan::mp4
