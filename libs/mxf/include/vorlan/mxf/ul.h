#pragma once
// SMPTE universal labels (16 bytes), used as KLV keys and as label values.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vorlan::mxf {

struct UL {
  std::array<uint8_t, 16> bytes{};

  static UL fromBytes(const uint8_t* data);

  uint8_t operator[](size_t i) const { return bytes[i]; }
  friend bool operator==(const UL&, const UL&) = default;

  // "06.0e.2b.34...." for messages.
  std::string toString() const;
};

// Every SMPTE key starts with 06 0E 2B 34.
bool isSmpteLabel(const UL& ul);

// Equal except for byte 7, the version of the register the label was taken
// from; readers accept any version of a label they know.
bool equalIgnoringVersion(const UL& a, const UL& b);

}  // namespace vorlan::mxf
