/*
 * Copies bytes out of a reader, through its cursor or straight from memory. The base readAt
 * borrows the cursor: it seeks, copies by way of readInto and seeks back, so calls on one reader
 * must not overlap. The memory version works from its block and leaves the cursor alone. The end
 * of the data shows as a short count.
 */
#include "vorlan/mp4/mp4_reader.h"

#include <algorithm>
#include <cstring>

namespace vorlan::mp4 {

uint64_t CachedReaderBase::readInto(uint8_t* out, uint64_t count) {
  constexpr uint64_t kPiece = 131072;
  uint64_t done = 0;
  while (done < count) {
    const int32_t want = static_cast<int32_t>(std::min(count - done, kPiece));
    int32_t got = want;
    const uint8_t* bytes = read(got);
    if (got > 0) std::memcpy(out + done, bytes, static_cast<size_t>(got));
    done += static_cast<uint64_t>(std::max(got, 0));
    // A short piece means the data has ended; without this stop a read giving 0 would repeat
    // forever.
    if (got < want) break;
  }
  return done;
}

uint64_t CachedReaderBase::readAt(uint64_t position, uint8_t* out, uint64_t count) {
  const uint64_t remembered = this->position();
  if (!seek(position)) return 0;
  const uint64_t done = readInto(out, count);
  seek(remembered);
  return done;
}

uint64_t MemoryReader::readAt(uint64_t position, uint8_t* out, uint64_t count) {
  if (position >= size_) return 0;
  const uint64_t n = std::min(count, size_ - position);
  std::memcpy(out, data_ + position, static_cast<size_t>(n));
  return n;
}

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
