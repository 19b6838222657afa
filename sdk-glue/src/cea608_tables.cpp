// The CEA-608 character, colour and row tables and the CEA-708 G2 mapping.
#include <array>
#include <cstdint>
#include <map>

#include "trv/glue/captions.h"

namespace trv {

namespace {

struct CodeChar {
  uint8_t code;
  char16_t character;
};

// Internal code -> character (90 entries); 0x9A is the em dash of 0x12 0x2A.
constexpr CodeChar kCea608ToUnicode[] = {
    {0x2A, 0x00E1}, {0x5C, 0x00E9}, {0x5E, 0x00ED}, {0x5F, 0x00F3}, {0x60, 0x00FA},
    {0x7B, 0x00E7}, {0x7C, 0x00F7}, {0x7D, 0x00D1}, {0x7E, 0x00F1}, {0x7F, 0x2588},
    {0x80, 0x00AE}, {0x81, 0x00B0}, {0x82, 0x00BD}, {0x83, 0x00BF}, {0x84, 0x2122},
    {0x85, 0x00A2}, {0x86, 0x00A3}, {0x87, 0x266A}, {0x88, 0x00E0}, {0x89, 0x0020},
    {0x8A, 0x00E8}, {0x8B, 0x00E2}, {0x8C, 0x00EA}, {0x8D, 0x00EE}, {0x8E, 0x00F4},
    {0x8F, 0x00FB}, {0x90, 0x00C1}, {0x91, 0x00C9}, {0x92, 0x00D3}, {0x93, 0x00DA},
    {0x94, 0x00DC}, {0x95, 0x00FC}, {0x96, 0x2018}, {0x97, 0x00A1}, {0x98, 0x002A},
    {0x99, 0x0027}, {0x9A, 0x2014}, {0x9B, 0x00A9}, {0x9C, 0x2120}, {0x9D, 0x2022},
    {0x9E, 0x201C}, {0x9F, 0x201D}, {0xA0, 0x00C0}, {0xA1, 0x00C2}, {0xA2, 0x00C7},
    {0xA3, 0x00C8}, {0xA4, 0x00CA}, {0xA5, 0x00CB}, {0xA6, 0x00EB}, {0xA7, 0x00CE},
    {0xA8, 0x00CF}, {0xA9, 0x00EF}, {0xAA, 0x00D4}, {0xAB, 0x00D9}, {0xAC, 0x00F9},
    {0xAD, 0x00DB}, {0xAE, 0x00AB}, {0xAF, 0x00BB}, {0xB0, 0x00C3}, {0xB1, 0x00E3},
    {0xB2, 0x00CD}, {0xB3, 0x00CC}, {0xB4, 0x00EC}, {0xB5, 0x00D2}, {0xB6, 0x00F2},
    {0xB7, 0x00D5}, {0xB8, 0x00F5}, {0xB9, 0x007B}, {0xBA, 0x007D}, {0xBB, 0x005C},
    {0xBC, 0x005E}, {0xBD, 0x005F}, {0xBE, 0x007C}, {0xBF, 0x223C}, {0xC0, 0x00C4},
    {0xC1, 0x00E4}, {0xC2, 0x00D6}, {0xC3, 0x00F6}, {0xC4, 0x00DF}, {0xC5, 0x00A5},
    {0xC6, 0x00A4}, {0xC7, 0x2503}, {0xC8, 0x00C5}, {0xC9, 0x00E5}, {0xCA, 0x00D8},
    {0xCB, 0x00F8}, {0xCC, 0x250F}, {0xCD, 0x2513}, {0xCE, 0x2517}, {0xCF, 0x251B},
};
static_assert(std::size(kCea608ToUnicode) == 90);

const std::map<uint8_t, char16_t>& codeToUnicode() {
  static const std::map<uint8_t, char16_t> table = [] {
    std::map<uint8_t, char16_t> t;
    for (const CodeChar& e : kCea608ToUnicode) t[e.code] = e.character;
    return t;
  }();
  return table;
}

// The inverse, without the transparent space and with the right single
// quotation mark for 0x99 (89 entries).
const std::map<char16_t, uint8_t>& unicodeToCode() {
  static const std::map<char16_t, uint8_t> table = [] {
    std::map<char16_t, uint8_t> t;
    for (const CodeChar& e : kCea608ToUnicode) {
      if (e.code == 0x89) continue;
      t[e.code == 0x99 ? char16_t{0x2019} : e.character] = e.code;
    }
    return t;
  }();
  return table;
}

constexpr uint32_t kCea608Colours[] = {0xFFFFFF, 0x00FF00, 0x0000FF, 0x00FFFF,
                                       0xFF0000, 0xFFFF00, 0xFF00FF, 0x000000};

// Rows by first byte 0x10-0x17; -1 absent.
constexpr int32_t kPacRowLow[] = {10, 0, 2, 11, 13, 4, 6, 8};
constexpr int32_t kPacRowHigh[] = {-1, 1, 3, 12, 14, 5, 7, 9};

constexpr std::array<std::pair<uint8_t, uint8_t>, 12> kG2SingleByte = {{
    {0x25, 0x85}, {0x2A, 0x8A}, {0x2C, 0x8C}, {0x31, 0x27}, {0x32, 0x27}, {0x33, 0x22},
    {0x34, 0x22}, {0x35, 0x95}, {0x39, 0x99}, {0x3A, 0x9A}, {0x3C, 0x9C}, {0x3F, 0x9F},
}};

}  // namespace

size_t cea608ToUnicodeTableSize() { return codeToUnicode().size(); }
size_t unicodeToCea608TableSize() { return unicodeToCode().size(); }

bool cea608ToUnicode(uint8_t code, char16_t* character) {
  auto it = codeToUnicode().find(code);
  if (it == codeToUnicode().end()) return false;
  if (character != nullptr) *character = it->second;
  return true;
}

bool unicodeToCea608(char16_t character, uint8_t* code) {
  auto it = unicodeToCode().find(character);
  if (it == unicodeToCode().end()) return false;
  if (code != nullptr) *code = it->second;
  return true;
}

bool cea608Colour(int32_t index, uint32_t* rgb) {
  if (index < 0 || index >= static_cast<int32_t>(std::size(kCea608Colours))) return false;
  if (rgb != nullptr) *rgb = kCea608Colours[index];
  return true;
}

bool cea608PacRow(uint8_t firstByte, bool high, int32_t* row) {
  if (firstByte < 0x10 || firstByte > 0x17) return false;
  const int32_t value = (high ? kPacRowHigh : kPacRowLow)[firstByte - 0x10];
  if (value < 0) return false;
  if (row != nullptr) *row = value;
  return true;
}

bool cea708G2SingleByte(uint8_t g2Code, uint8_t* character) {
  for (const auto& [code, single] : kG2SingleByte) {
    if (code == g2Code) {
      if (character != nullptr) *character = single;
      return true;
    }
  }
  return false;
}

char16_t cea608CodeToUnicode(uint8_t code) {
  char16_t character = code;
  cea608ToUnicode(code, &character);
  return character;
}

namespace {
bool isBasicRange(char16_t c) { return c >= 0x20 && c <= 0x7F; }
}  // namespace

bool isCea608BasicChar(char16_t c) {
  if (isBasicRange(c)) return !cea608ToUnicode(static_cast<uint8_t>(c), nullptr);
  uint8_t code = 0;
  return unicodeToCea608(c, &code) && code < 0x80;
}

bool findCea608Code(char16_t c) { return isBasicRange(c) || unicodeToCea608(c, nullptr); }

char16_t cea608FallbackChar(char16_t c) {
  if (isBasicRange(c) && !cea608ToUnicode(static_cast<uint8_t>(c), nullptr)) return 0;
  uint8_t code = 0;
  if (!unicodeToCea608(c, &code)) return 0;
  return code >= 0x90 ? u'?' : 0;
}

}  // namespace trv
