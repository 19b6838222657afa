#pragma once
// KLV triplets: a 16-byte key, a BER-coded length and the value.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vorlan/mxf/ul.h"

namespace vorlan::mxf {

class File;

// A decoded BER length and the number of bytes it took.
struct BerLength {
  uint64_t value = 0;
  uint8_t size = 0;
};

// Longest BER length accepted: 0x88 followed by eight bytes.
inline constexpr size_t kMaxBerSize = 9;

// decodeBer for every form, refusals included.
BerLength decodeBerChecked(const uint8_t* data, size_t available);

// Decodes the BER length at data. Raises mxf::Error for the indefinite form
// (0x80), a long form of more than eight bytes, a value above 2^63 - 1, or
// when the bytes end before the length does. Inline: walks read one per
// item, thousands of items a file; the short form and long ones of up to
// seven bytes (which cannot pass 2^63 - 1) are read here.
inline BerLength decodeBer(const uint8_t* data, size_t available) {
  if (available >= 1 && data[0] < 0x80) return {data[0], 1};
  const size_t count = available >= 1 ? data[0] & 0x7F : 0;
  if (count == 0 || count > 7 || available < 1 + count) return decodeBerChecked(data, available);
  uint64_t value = 0;
  for (size_t i = 1; i <= count; ++i) value = value << 8 | data[i];
  return {value, static_cast<uint8_t>(1 + count)};
}

// Encodes value into out in at least minSize bytes (the long form when
// minSize > 1, as KAG-aligned writers need) and returns the size used.
// Raises mxf::Error when minSize exceeds kMaxBerSize.
size_t encodeBer(uint64_t value, uint8_t* out, size_t minSize = 1);

struct KlvHeader {
  UL key;
  uint64_t length = 0;
  uint64_t keyOffset = 0;  // file offset of the key's first byte
  uint8_t lengthSize = 0;

  uint64_t valueOffset() const { return keyOffset + 16 + lengthSize; }
  uint64_t endOffset() const { return valueOffset() + length; }
};

// The KLV fill item (any register version).
bool isFillKey(const UL& key);

// Reads the key and length at the file's position and leaves the position at
// the value. Raises mxf::Error when the file ends inside the key or length,
// when the key is not a SMPTE label, or when the value runs past the end.
KlvHeader readKlvHeader(File& file);
// As readKlvHeader, but a value that runs past the end of the file (one cut
// short inside it) is no error: the caller bounds what it reads of it.
KlvHeader readKlvHeaderOfCutValue(File& file);

// As readKlvHeader, skipping fill items.
KlvHeader readNextNonFillHeader(File& file);
// As readNextNonFillHeader; lastFillKey receives the key of the last fill
// item skipped (unchanged when there was none), so a rewrite can keep it.
KlvHeader readNextNonFillHeader(File& file, UL& lastFillKey);

// The fill key of the current register version (byte 7 = 2); readers accept
// the earlier version 1 as well.
extern const UL kFillKey;

// Appends a key and a BER length of at least lengthSize bytes.
void appendKl(std::vector<uint8_t>& out, const UL& key, uint64_t length, size_t lengthSize);
// Appends a fill item of exactly size bytes. Raises mxf::Error when size is
// below the smallest fill item (17 bytes).
// lengthSize 4 asks for a 4-byte length wherever the size allows it (20
// bytes and more).
void appendFill(std::vector<uint8_t>& out, uint64_t size, const UL& key = kFillKey, size_t lengthSize = 1);
// The smallest number of bytes (0, or at least 17 with a fill item) that take
// position to a multiple of kag counted from base. kag 0 or 1 needs none.
uint64_t kagFillSize(uint64_t position, uint64_t base, uint32_t kag);

// Reads the value of klv (the position must be at its value). Raises
// mxf::Error when the length exceeds maxLength.
std::vector<uint8_t> readKlvValue(File& file, const KlvHeader& klv, uint64_t maxLength);

// Positions the file after klv's value.
void skipKlvValue(File& file, const KlvHeader& klv);

}  // namespace vorlan::mxf
