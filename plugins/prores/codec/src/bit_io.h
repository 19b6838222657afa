#pragma once
// Most-significant-bit-first bit writer and reader of all slice and alpha data.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace prores {

// Writes codes into [out, out + room); a code that no longer fits closes the
// writer, so the data ends at the last whole code that fitted.
class PrBitWriter {
 public:
  PrBitWriter(uint8_t* out, size_t roomBytes) : out_(out), room_(roomBytes * 8) {}

  // len 0..32; code holds exactly len bits.
  inline void put(uint32_t code, int len) {
    if (closed_) return;
    if (stored_ + acc_bits_ + uint64_t(len) > room_) {
      closed_ = true;
      return;
    }
    acc_ = (acc_ << len) | code;
    acc_bits_ += len;
    if (acc_bits_ >= 32) {
      acc_bits_ -= 32;
      const uint32_t word = uint32_t(acc_ >> acc_bits_);
      uint8_t* p = out_ + (stored_ >> 3);
      p[0] = uint8_t(word >> 24); p[1] = uint8_t(word >> 16); p[2] = uint8_t(word >> 8); p[3] = uint8_t(word);
      stored_ += 32;
    }
  }

  // Pads the last byte with zero bits; returns the bytes written.
  size_t close() {
    while (acc_bits_ >= 8) {
      acc_bits_ -= 8;
      out_[stored_ >> 3] = uint8_t(acc_ >> acc_bits_);
      stored_ += 8;
    }
    if (acc_bits_ > 0) {
      out_[stored_ >> 3] = uint8_t(acc_ << (8 - acc_bits_));
      stored_ += 8;
      acc_bits_ = 0;
    }
    closed_ = true;
    return size_t(stored_ >> 3);
  }

  uint64_t bitsWritten() const { return stored_ + acc_bits_; }

 private:
  uint8_t* out_;
  uint64_t room_;
  uint64_t stored_ = 0;
  uint64_t acc_ = 0;
  int acc_bits_ = 0;
  bool closed_ = false;
};

// Adds code lengths only.
class PrBitCounter {
 public:
  inline void put(uint32_t, int len) { bits_ += uint64_t(len); }
  uint64_t bitsWritten() const { return bits_; }
  size_t close() { return size_t((bits_ + 7) / 8); }

 private:
  uint64_t bits_ = 0;
};

// Reader over [data, data + length); bits past the end read as zero.
class PrBitReader {
 public:
  PrBitReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}

  // The next 64 bits (at least 57 of them meaningful), MSB first.
  inline uint64_t peek64() const {
    const size_t byte = size_t(pos_ >> 3);
    uint64_t v;
    if (byte + 8 <= length_) {
      std::memcpy(&v, data_ + byte, 8);
      v = __builtin_bswap64(v);
    } else {
      v = 0;
      for (size_t i = 0; i < 8; ++i) v = (v << 8) | (byte + i < length_ ? data_[byte + i] : 0);
    }
    return v << (pos_ & 7);
  }
  inline void skip(unsigned n) { pos_ += n; }
  // n 1..32
  inline uint32_t read(unsigned n) {
    const uint32_t v = uint32_t(peek64() >> (64 - n));
    pos_ += n;
    return v;
  }
  uint64_t position() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t length_;
  uint64_t pos_ = 0;
};

}  // namespace prores
