#pragma once
// SMPTE universal labels (16 bytes), used as KLV keys and as label values.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

namespace vorlan::mxf {

struct UL {
  std::array<uint8_t, 16> bytes{};

  static UL fromBytes(const uint8_t* data) {
    UL ul;
    std::memcpy(ul.bytes.data(), data, ul.bytes.size());
    return ul;
  }

  uint8_t operator[](size_t i) const { return bytes[i]; }
  friend bool operator==(const UL&, const UL&) = default;

  // "06.0e.2b.34...." for messages.
  std::string toString() const;
};

// A label from its bytes as written: ul({0x06, 0x0e, 0x2b, 0x34, ...}).
constexpr UL ul(std::initializer_list<uint8_t> b) {
  UL out;
  size_t i = 0;
  for (uint8_t v : b)
    if (i < out.bytes.size()) out.bytes[i++] = v;
  return out;
}

// Every SMPTE key starts with 06 0E 2B 34.
inline bool isSmpteLabel(const UL& ul) { return ul[0] == 0x06 && ul[1] == 0x0E && ul[2] == 0x2B && ul[3] == 0x34; }

// Equal except for byte 7, the version of the register the label was taken
// from; readers accept any version of a label they know.
bool equalIgnoringVersion(const UL& a, const UL& b);

}  // namespace vorlan::mxf
