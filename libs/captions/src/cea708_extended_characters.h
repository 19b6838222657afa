// The G2 characters captions carry after EXT1, shared by the service block
// parser and the command writer. Curly quotes read as plain ones and are
// written as G0 codes.
#pragma once

#include <cstdint>

namespace vorlan::captions::cea708 {

struct ExtendedCharacter {
  uint8_t code;
  char16_t character;
  bool written;  // the writer sends this character as this code
};

inline constexpr ExtendedCharacter kExtendedCharacters[] = {
    {0x25, u'\u2026', true},  {0x2A, u'\u0160', true},  {0x2C, u'\u0152', true}, {0x31, u'\'', false},
    {0x32, u'\'', false},     {0x33, u'"', false},      {0x34, u'"', false},     {0x35, u'\u2022', true},
    {0x39, u'\u2122', true},  {0x3A, u'\u0161', true},  {0x3C, u'\u0153', true}, {0x3F, u'\u0178', true},
};

}  // namespace vorlan::captions::cea708
