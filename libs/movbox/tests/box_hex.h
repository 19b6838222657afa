#pragma once
// Box bytes as hexadecimal text, for byte-exact comparisons.
#include <cstdint>
#include <string>
#include <vector>

#include "vorlan/movbox/writers.h"

namespace movboxtest {

inline std::string hex(const std::vector<uint8_t>& bytes, size_t from = 0, size_t length = std::string::npos) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = from; i < bytes.size() && i - from < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Hex of a text's characters.
inline std::string hexOf(const std::string& text) {
  return hex(std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::vector<uint8_t> bytesOf(vorlan::movbox::MovAtom& box) {
  vorlan::movbox::MemoryWriter writer;
  box.write(writer);
  return writer.bytes();
}

}  // namespace movboxtest
