#pragma once
// The two lower-case hexadecimal digits of every byte, as the caption files
// write their bytes.

namespace vorlan::captions {

inline constexpr struct HexDigits {
  char pair[256][2];
  constexpr HexDigits() : pair() {
    constexpr char kHex[] = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
      pair[b][0] = kHex[b >> 4];
      pair[b][1] = kHex[b & 15];
    }
  }
} kHexDigits;

}  // namespace vorlan::captions
