#pragma once
// The slice layer's bit reader: a 64-bit window over one slice's bytes,
// most significant bit first. Reads past the end deliver zero bits, so the
// end of the data looks like the next start code.
#include <cstdint>
#include <cstring>

namespace xdcam_decoder {

class SliceBits {
 public:
  SliceBits(const uint8_t* data, uint32_t length) : data_(data), length_(length) { refill(); }

  uint32_t peek(int32_t n) const { return uint32_t(window_ >> (64 - n)); }
  void skip(int32_t n) {
    window_ <<= n;
    bits_ -= n;
    if (bits_ < 32) refill();
  }
  uint32_t get(int32_t n) {
    const uint32_t v = peek(n);
    skip(n);
    return v;
  }
  // Signed n-bit two's complement field.
  int32_t getSigned(int32_t n) {
    const int32_t v = int32_t(get(n));
    return v >= (1 << (n - 1)) ? v - (1 << n) : v;
  }
  // Bits consumed from the start of the data.
  uint64_t bitPosition() const { return uint64_t(loaded_) * 8 - uint64_t(bits_); }
  bool exhausted() const { return bitPosition() >= uint64_t(length_) * 8; }
  // The byte that holds the next unread bit, rounded up to a byte boundary.
  uint32_t alignedBytePosition() const { return uint32_t((bitPosition() + 7) / 8); }

 private:
  void refill() {
    if (uint64_t(loaded_) + 8 <= length_) {
      // Eight bytes at once; the whole bytes that fit join the window.
      uint64_t next;
      std::memcpy(&next, data_ + loaded_, 8);
      window_ |= __builtin_bswap64(next) >> bits_;
      loaded_ += uint32_t(63 - bits_) >> 3;
      bits_ |= 56;
      return;
    }
    while (bits_ <= 56) {
      const uint64_t byte = loaded_ < length_ ? data_[loaded_] : 0;
      window_ |= byte << (56 - bits_);
      bits_ += 8;
      ++loaded_;
    }
  }

  const uint8_t* data_;
  uint32_t length_;
  uint32_t loaded_ = 0;  // bytes moved into the window (past the end they count as zeros)
  uint64_t window_ = 0;
  int32_t bits_ = 0;
};

}  // namespace xdcam_decoder
