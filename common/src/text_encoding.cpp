/*
 * Converts text between UTF-8, UTF-16 and wide strings of one code point per element, and cuts it
 * to a length without splitting a character. Narrow and UTF-16 input is decoded one code point at
 * a time, then appended in the target encoding. Malformed UTF-8 becomes U+FFFD on the way to
 * UTF-16, but fromUtf8 keeps its bytes as escapes, so toUtf8 of the wide text returns the same
 * bytes.
 */
#include "vorlan/common/text_encoding.h"

namespace vorlan {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isScalar(char32_t c) { return c < 0x110000 && (c < 0xD800 || c > 0xDFFF); }

void appendUtf8(std::string& out, char32_t c) {
  if (!isScalar(c)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 gives C3 A9: the top bits 3 go into the lead byte, the low six (0x29) into the next.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void appendUtf16(std::u16string& out, char32_t c) {
  if (!isScalar(c)) c = kReplacement;
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // U+1F600 leaves 0xF600: its upper bits 0x3D give D83D, its low ten 0x200 give DE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

// Decodes one code point at s[i], advancing i; malformed input gives
// `invalid` of the byte and advances by one byte.
char32_t nextUtf8(std::string_view s, size_t& i, char32_t (*invalid)(unsigned char));

char32_t replaced(unsigned char) { return kReplacement; }
// A byte that is no part of valid UTF-8 (always 0x80 or above) as one of the
// code points U+DC80..U+DCFF, which toUtf8 of wide text turns back into it.
char32_t escapedByte(unsigned char byte) { return 0xDC00 + byte; }
constexpr char32_t kFirstEscape = 0xDC80, kLastEscape = 0xDCFF;

char32_t nextUtf8(std::string_view s, size_t& i, char32_t (*invalid)(unsigned char)) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t c = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    return invalid(static_cast<unsigned char>(s[i++]));
  }
  // Checked before the loop reads ahead. As in the failures below, the first byte alone is
  // consumed, so the rest is decoded afresh: C3 41 gives an invalid C3, then 'A'.
  if (i + static_cast<size_t>(len) > s.size()) return invalid(static_cast<unsigned char>(s[i++]));
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((b & 0xC0) != 0x80) return invalid(static_cast<unsigned char>(s[i++]));
    c = (c << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms (C0 AF would give 0x2F, below 0x80) and encoded surrogates. Without the
  // latter, ED B2 80 would decode to U+DC80 and pass for an escaped byte 80.
  if (c < kMin[len] || !isScalar(c)) return invalid(static_cast<unsigned char>(s[i++]));
  i += static_cast<size_t>(len);
  return c;
}

char32_t nextUtf16(std::u16string_view s, size_t& i) {
  const char16_t u = s[i++];
  if (u < 0xD800 || u > 0xDFFF) return u;
  // A high half without a low one after it consumes itself only; the next unit is decoded on its
  // own.
  if (u <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
    const char16_t lo = s[i++];
    return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00);
  }
  return kReplacement;
}

}  // namespace

std::string toUtf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t w : wide) {
    const auto c = static_cast<char32_t>(w);
    // Tested before appendUtf8, which would turn an escape, being a surrogate, into U+FFFD.
    if (c >= kFirstEscape && c <= kLastEscape) out += static_cast<char>(c - 0xDC00);
    else appendUtf8(out, c);
  }
  return out;
}

std::wstring fromUtf8(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) out += static_cast<wchar_t>(nextUtf8(utf8, i, escapedByte));
  return out;
}

std::string toUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size();) appendUtf8(out, nextUtf16(utf16, i));
  return out;
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) appendUtf16(out, nextUtf8(utf8, i, replaced));
  return out;
}

// Escaped bytes are surrogates too, so here each becomes U+FFFD: UTF-16 output doesn't carry them.
std::u16string toUtf16(std::wstring_view wide) {
  std::u16string out;
  out.reserve(wide.size());
  for (wchar_t w : wide) appendUtf16(out, static_cast<char32_t>(w));
  return out;
}

std::wstring fromUtf16(std::u16string_view utf16) {
  std::wstring out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size();) out += static_cast<wchar_t>(nextUtf16(utf16, i));
  return out;
}

size_t utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  // No decoded code point is this value: it marks a byte that starts none.
  constexpr char32_t kNotUtf8 = 0xFFFFFFFF;
  // Decoding starts at index 0, so the index it leaves is the sequence's length; an invalid byte
  // also advances it, hence the 0 returned instead.
  size_t length = 0;
  return nextUtf8(text, length, [](unsigned char) { return kNotUtf8; }) == kNotUtf8 ? 0 : length;
}

std::string cutUtf8(std::string_view text, size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  size_t end = bytes;
  // A continuation byte (10xxxxxx) at the cut belongs to the character
  // before it: that character goes whole.
  const auto continuation = [&](size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  // Three steps suffice, as a character has at most three continuation bytes. Cutting 61 C3 A9 to
  // 2 bytes finds A9 at the cut, steps back to C3 and keeps 61.
  for (size_t back = 0; back < 3 && end > 0 && continuation(end); ++back) --end;
  if (continuation(end)) end = bytes;  // no character starts near the cut: bytes, not UTF-8
  return std::string(text.substr(0, end));
}

size_t utf16CutLength(std::u16string_view text, size_t units) {
  if (text.size() <= units) return text.size();
  // The high half of a pair whose low half falls past the cut goes too.
  const auto high = [](char16_t u) { return (u & 0xFC00) == 0xD800; };
  const auto low = [](char16_t u) { return (u & 0xFC00) == 0xDC00; };
  // The early return ensures that text[units] exists.
  return units > 0 && high(text[units - 1]) && low(text[units]) ? units - 1 : units;
}

std::string pathToUtf8(const wchar_t* path) { return path ? toUtf8(std::wstring_view(path)) : std::string(); }

std::string strayBytesAsLatin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // Valid sequences are copied unchanged; a stray byte is taken as the code point of its value,
    // so a lone E9 becomes C3 A9.
    if (const size_t length = utf8SequenceLength(text.substr(i))) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    appendUtf8(out, static_cast<unsigned char>(text[i++]));
  }
  return out;
}

}  // namespace vorlan
