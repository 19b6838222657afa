#include "vorlan/captions/mcc_codes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vorlan/captions/hex_digits.h"
#include "vorlan/common/hex_digit.h"

namespace vorlan::captions {

namespace {

std::vector<uint8_t> emptyTriplets(size_t count) {
  std::vector<uint8_t> bytes(3 * count, 0x00);
  for (size_t i = 0; i < count; ++i) bytes[3 * i] = 0xFA;
  return bytes;
}

const char kHex[] = "0123456789abcdef";

// Copies n bytes (a packet or its text) sixteen at a time, the last sixteen
// overlapping the ones before, never past n: a copy of a length the compiler
// knows to be short becomes a slow string instruction, and a call of memcpy
// costs more than these few stores.
template <typename T>
void copyShort(T* to, const T* from, size_t n) {
  static_assert(sizeof(T) == 1);
  if (n < 16) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
    return;
  }
  for (size_t i = 0; i + 16 < n; i += 16) {
    std::memcpy(to + i, from + i, 16);
    // An opaque index keeps the compiler from making the loop one memcpy
    // again, or a string instruction.
    asm("" : "+r"(i));
  }
  std::memcpy(to + n - 16, from + n - 16, 16);
}

int hexValue(char c) {
  static constexpr std::array<int8_t, 256> values = [] {
    std::array<int8_t, 256> table{};
    for (int b = 0; b < 256; ++b) table[size_t(b)] = static_cast<int8_t>(hexDigitValue(static_cast<char>(b)));
    return table;
  }();
  return values[static_cast<uint8_t>(c)];
}

void appendHex(std::string& text, const std::vector<uint8_t>& bytes);

// The hexadecimal text of each character's code, empty for characters that
// stand for themselves.
const std::string& codeText(char letter) {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> texts;
    for (const MccCode& code : mccCodes()) appendHex(texts[static_cast<uint8_t>(code.letter)], code.bytes);
    return texts;
  }();
  return table[static_cast<uint8_t>(letter)];
}

void appendHex(std::string& text, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
}

}  // namespace

const std::vector<MccCode>& mccCodes() {
  // Longer runs first where runs share bytes: T and S, the null triplets,
  // the empty-triplet runs from nine down to one, U, then the lone zero.
  static const std::vector<MccCode> codes = {
      {'T', {0x61, 0x01}},       {'S', {0x96, 0x69}},       {'P', {0xFB, 0x80, 0x80}},
      {'Q', {0xFC, 0x80, 0x80}}, {'R', {0xFD, 0x80, 0x80}}, {'O', emptyTriplets(9)},
      {'N', emptyTriplets(8)},   {'M', emptyTriplets(7)},   {'L', emptyTriplets(6)},
      {'K', emptyTriplets(5)},   {'J', emptyTriplets(4)},   {'I', emptyTriplets(3)},
      {'H', emptyTriplets(2)},   {'G', emptyTriplets(1)},   {'U', {0xE1, 0x00, 0x00}},
      {'Z', {0x00}},
  };
  return codes;
}

std::string expandMccText(std::string_view text, bool cutAncHeader) {
  std::string out;
  expandMccText(text, cutAncHeader, out);
  return out;
}

void expandMccText(std::string_view text, bool cutAncHeader, std::string& out) {
  out.clear();
  bool tSeen = !cutAncHeader, sSeen = !cutAncHeader;
  for (char c : text) {
    if (c == 'T' && !tSeen) {
      tSeen = true;
      out.clear();
      continue;
    }
    if (c == 'S' && !sSeen) {
      sSeen = true;
      out.clear();
    }
    const std::string& code = codeText(c);
    if (!code.empty()) {
      out.append(code);
    } else {
      out.push_back(c);
    }
  }
}

std::vector<uint8_t> hexPairsToBytes(std::string_view text) {
  std::vector<uint8_t> bytes;
  hexPairsToBytes(text, bytes);
  return bytes;
}

void hexPairsToBytes(std::string_view text, std::vector<uint8_t>& bytes) {
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = hexValue(text[i]);
    const int low = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
    bytes.push_back(high < 0 || low < 0 ? 0x80 : static_cast<uint8_t>(high << 4 | low));
  }
}

std::string compressMccBytes(const uint8_t* bytes, size_t size) {
  std::string text;
  text.reserve(size * 2);
  compressMccBytes(bytes, size, text);
  return text;
}

void compressMccBytes(const uint8_t* bytes, size_t size, std::string& text) {
  const size_t start = text.size();
  text.resize(start + 2 * size);
  char* end = compressMccBytes(bytes, size, text.data() + start);
  text.resize(static_cast<size_t>(end - text.data()));
}

namespace {

// What the writer tries at each first byte, built from the code table: the
// runs of empty triplets (their first byte FA) by length, and for every
// other first byte its one code.
struct CompressTable {
  static constexpr size_t kMaxRun = 9;
  char runLetter[kMaxRun + 1] = {};
  struct Single {
    uint8_t size = 0;
    uint8_t bytes[4] = {};
    char letter = 0;
  } single[256];

  CompressTable() {
    const std::vector<uint8_t> empty = emptyTriplets(1);
    for (const MccCode& code : mccCodes()) {
      const size_t n = code.bytes.size();
      bool run = n % 3 == 0 && n / 3 <= kMaxRun;
      for (size_t i = 0; run && i < n; ++i) run = code.bytes[i] == empty[i % 3];
      if (run) {
        runLetter[n / 3] = code.letter;
      } else if (single[code.bytes.front()].size == 0 && n <= sizeof(Single::bytes)) {
        Single& entry = single[code.bytes.front()];
        entry.size = static_cast<uint8_t>(n);
        std::memcpy(entry.bytes, code.bytes.data(), n);
        entry.letter = code.letter;
      }
    }
  }
};

bool sameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

const CompressTable& compressTable() {
  static const CompressTable table;
  return table;
}

// Writes the text of the one code or byte at bytes[i] at out and moves out
// past it; the number of bytes it stands for.
inline size_t compressToken(const CompressTable& table, const uint8_t* bytes, size_t size, size_t i, char*& out) {
  constexpr uint8_t kEmpty = 0xFA;
  const uint8_t b = bytes[i];
  if (b == kEmpty) {
    // The longest run of empty triplets that has a code.
    size_t run = 0;
    while (run < CompressTable::kMaxRun && i + 3 * run + 3 <= size && bytes[i + 3 * run] == kEmpty &&
           bytes[i + 3 * run + 1] == 0 && bytes[i + 3 * run + 2] == 0) {
      ++run;
    }
    while (run > 0 && table.runLetter[run] == 0) --run;
    if (run > 0) {
      *out++ = table.runLetter[run];
      return 3 * run;
    }
  }
  const CompressTable::Single& code = table.single[b];
  if (code.size != 0 && code.size <= size - i && sameBytes(bytes + i, code.bytes, code.size)) {
    *out++ = code.letter;
    return code.size;
  }
  *out++ = kHexDigits.pair[b][0];
  *out++ = kHexDigits.pair[b][1];
  return 1;
}

template <bool kPositions>
char* compressInto(const uint8_t* bytes, size_t size, char* const start, int16_t* hexAt) {
  const CompressTable& table = compressTable();
  char* out = start;
  size_t i = 0;
  while (i < size) {
    const auto at = static_cast<int16_t>(out - start);
    const size_t n = compressToken(table, bytes, size, i, out);
    if constexpr (kPositions) {
      hexAt[i] = at;
      std::fill(hexAt + i + 1, hexAt + i + n, int16_t{-1});
    }
    i += n;
  }
  return out;
}

// Which bytes occur in some code.
const std::array<bool, 256>& codeBytes() {
  static const std::array<bool, 256> table = [] {
    std::array<bool, 256> in{};
    for (const MccCode& code : mccCodes()) {
      for (uint8_t b : code.bytes) in[b] = true;
    }
    return in;
  }();
  return table;
}

}  // namespace

char* compressMccBytes(const uint8_t* bytes, size_t size, char* out) {
  return compressInto<false>(bytes, size, out, nullptr);
}

char* compressMccBytes(const uint8_t* bytes, size_t size, char* out, int16_t* hexAt) {
  return compressInto<true>(bytes, size, out, hexAt);
}

namespace {

// The first index from at on where a and b (size bytes) differ, or size;
// eight bytes at a time, as most of a packet is as it was.
size_t firstDifference(const uint8_t* a, const uint8_t* b, size_t at, size_t size) {
  for (; at + 8 <= size; at += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    if (x != y) {
      const uint64_t differ = x ^ y;
      // The lowest differing byte of a little-endian word comes first.
      if constexpr (std::endian::native == std::endian::little) return at + std::countr_zero(differ) / 8;
      break;
    }
  }
  while (at < size && a[at] == b[at]) ++at;
  return at;
}

}  // namespace

char* MccPacketText::writeAnew(const uint8_t* bytes, size_t size, char* out) {
  std::memcpy(bytes_, bytes, size);
  size_ = size;
  textSize_ = static_cast<size_t>(compressMccBytes(bytes_, size, text_, hexAt_) - text_);
  valid_ = true;
  copyShort(out, text_, textSize_);
  return out + textSize_;
}

char* MccPacketText::write(const uint8_t* bytes, size_t size, char* out) {
  size = std::min(size, kMaxBytes);
  if (!valid_ || size != size_) return writeAnew(bytes, size, out);
  // The last text goes out first and the changes after it: a wide copy of
  // bytes just stored waits for them. Text compressed again goes out from
  // its first change on at the end.
  copyShort(out, text_, textSize_);
  size_t changedText = textSize_;
  static const std::array<bool, 256>& inCode = codeBytes();
  size_t at = 0, stretches = 0;
  while ((at = firstDifference(bytes_, bytes, at, size)) < size) {
    const uint8_t before = bytes_[at], after = bytes[at];
    if (!inCode[before] && !inCode[after]) {
      // A byte in no code, before or after, is two digits that no code's
      // window reaches either way.
      const char digits[2] = {kHex[after >> 4], kHex[after & 15]};
      std::memcpy(text_ + hexAt_[at], digits, 2);
      std::memcpy(out + hexAt_[at], digits, 2);
      bytes_[at] = after;
      ++at;
      continue;
    }
    // A packet that changed in more than three stretches of codes (CEA-708
    // data coming or going) is compressed anew in one pass: each stretch
    // put in place moves the text after it.
    if (++stretches > 3) return writeAnew(bytes, size, out);
    size_t textFirst = 0;
    at = recompress(bytes, at, inCode.data(), &textFirst);
    changedText = std::min(changedText, textFirst);
  }
  if (changedText < textSize_) copyShort(out + changedText, text_ + changedText, textSize_ - changedText);
  return out + textSize_;
}

namespace {

// Where a and b (size bytes, at least 16) differ, in order, into at (room
// for most); their count, or most + 1 when there are more.
size_t differences(const uint8_t* a, const uint8_t* b, size_t size, uint8_t* at, size_t most) {
  size_t n = 0;
  for (size_t block = 0; block < size; block += 16) {
    // The last sixteen bytes overlap the ones before; those are skipped.
    const size_t from = std::min(block, size - 16);
#if defined(__SSE2__)
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + from));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + from));
    uint32_t differ = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFFu;
#else
    uint32_t differ = 0;
    for (size_t i = 0; i < 16; ++i) differ |= static_cast<uint32_t>(a[from + i] != b[from + i]) << i;
#endif
    differ >>= block - from;
    for (; differ != 0; differ &= differ - 1) {
      if (n == most) return most + 1;
      at[n++] = static_cast<uint8_t>(block + static_cast<size_t>(std::countr_zero(differ)));
    }
  }
  return n;
}

}  // namespace

void MccPacketText::patch(size_t at, uint8_t value, char* out) {
  const char* digits = kHexDigits.pair[value];
  std::memcpy(text_ + hexAt_[at], digits, 2);
  std::memcpy(out + hexAt_[at], digits, 2);
  bytes_[at] = value;
}

char* MccPacketText::writePacket(uint8_t did, uint8_t sdid, const uint8_t* payload, uint8_t count, char* out) {
  const size_t size = 4u + count;
  uint8_t bytes[kMaxBytes];
  bytes[0] = did;
  bytes[1] = sdid;
  bytes[2] = count;
  if (valid_ && size == size_ && count >= 16 && bytes_[0] == did && bytes_[1] == sdid) {
    // Counters and checksums: a few bytes. More go the general way.
    constexpr size_t kMostChanges = 8;
    uint8_t changed[kMostChanges + 1];
    const size_t n = differences(bytes_ + 3, payload, count, changed, kMostChanges);
    if (n <= kMostChanges) {
      static const std::array<bool, 256>& inCode = codeBytes();
      bool plain = true;
      uint32_t delta = 0;
      for (size_t i = 0; i < n; ++i) {
        const uint8_t before = bytes_[3 + changed[i]], after = payload[changed[i]];
        plain &= !(inCode[before] | inCode[after]);
        delta += static_cast<uint32_t>(after) - before;
      }
      // The checksum moves by what the payload's bytes moved.
      const uint8_t sumBefore = bytes_[size - 1], sum = static_cast<uint8_t>(sumBefore + delta);
      plain &= sum == sumBefore || !(inCode[sumBefore] | inCode[sum]);
      // The last text goes out first and the changes after it, as in write.
      copyShort(out, text_, textSize_);
      if (plain) {
        for (size_t i = 0; i < n; ++i) patch(3 + changed[i], payload[changed[i]], out);
        if (sum != sumBefore) patch(size - 1, sum, out);
        return out + textSize_;
      }
      // A change to or from a code's byte: the runs of code bytes around
      // such changes are compressed again, as write does, from the bytes
      // whole and the changes already found.
      copyShort(bytes + 3, payload, count);
      bytes[size - 1] = sum;
      size_t m = 0;
      for (size_t i = 0; i < n; ++i) changed[m++] = static_cast<uint8_t>(3 + changed[i]);
      size_t changedText = textSize_, done = 0;
      const auto take = [&](size_t at) {
        if (at < done) return;
        const uint8_t before = bytes_[at], after = bytes[at];
        if (!inCode[before] && !inCode[after]) {
          patch(at, after, out);
          done = at + 1;
          return;
        }
        size_t textFirst = 0;
        done = recompress(bytes, at, inCode.data(), &textFirst);
        changedText = std::min(changedText, textFirst);
      };
      for (size_t i = 0; i < m; ++i) take(changed[i]);
      if (sum != sumBefore) take(size - 1);
      if (changedText < textSize_) copyShort(out + changedText, text_ + changedText, textSize_ - changedText);
      return out + textSize_;
    }
  }
  copyShort(bytes + 3, payload, count);
  uint8_t sum = static_cast<uint8_t>(did + sdid + count);
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + payload[i]);
  bytes[size - 1] = sum;
  return write(bytes, size, out);
}

size_t MccPacketText::recompress(const uint8_t* bytes, size_t changed, const bool* inCode, size_t* textAt) {
  // A byte in no code ends every code before it and starts none, so the
  // text falls apart there: the stretch from the bytes in no code before
  // the change is compressed again, code by code, up to the first place
  // after the change where the old text takes over unchanged. That is a
  // byte in no code, before and after; the end; or where an old code or
  // byte began and a new one begins, the bytes there (the three a run of
  // empty triplets looks ahead) as they were: the old codes from there on
  // are what compressing them again gives. A changed run of empty
  // triplets thus costs its own codes, not all those after it.
  const CompressTable& table = compressTable();
  size_t first = changed;
  while (first > 0 && inCode[bytes_[first - 1]]) --first;
  const size_t textFirst = first == 0 ? 0 : static_cast<size_t>(hexAt_[first - 1]) + 2;
  char text[2 * kMaxBytes];
  int16_t hexAt[kMaxBytes];
  char* out = text;
  size_t end = first;
  for (;;) {
    if (end > changed) {
      if (end == size_ || (!inCode[bytes_[end]] && !inCode[bytes[end]])) break;
      if (hexAt_[end] >= 0) {
        const size_t ahead = std::min<size_t>(3, size_ - end);
        if (sameBytes(bytes + end, bytes_ + end, ahead)) break;
      }
    }
    const auto at = static_cast<int16_t>(out - text);
    const size_t n = compressToken(table, bytes, size_, end, out);
    hexAt[end - first] = at;
    for (size_t k = 1; k < n; ++k) hexAt[end - first + k] = -1;
    end += n;
  }
  const size_t textEnd = end == size_ ? textSize_ : static_cast<size_t>(hexAt_[end]);
  const size_t n = end - first;
  const size_t length = static_cast<size_t>(out - text);
  if (length != textEnd - textFirst) std::memmove(text_ + textFirst + length, text_ + textEnd, textSize_ - textEnd);
  std::memcpy(text_ + textFirst, text, length);
  textSize_ = textSize_ - (textEnd - textFirst) + length;
  for (size_t i = 0; i < n; ++i) hexAt_[first + i] = hexAt[i] < 0 ? int16_t{-1} : static_cast<int16_t>(hexAt[i] + textFirst);
  const auto shift = static_cast<int16_t>(static_cast<ptrdiff_t>(length) - static_cast<ptrdiff_t>(textEnd - textFirst));
  if (shift != 0) {
    for (size_t i = end; i < size_; ++i) hexAt_[i] = hexAt_[i] < 0 ? int16_t{-1} : static_cast<int16_t>(hexAt_[i] + shift);
  }
  std::memcpy(bytes_ + first, bytes + first, n);
  *textAt = textFirst;
  return end;
}

}  // namespace vorlan::captions
