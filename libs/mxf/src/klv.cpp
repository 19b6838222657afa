#include "vorlan/mxf/klv.h"

#include "vorlan/mxf/error.h"
#include "vorlan/mxf/file.h"

namespace vorlan::mxf {
namespace {

constexpr uint64_t kMaxBerValue = static_cast<uint64_t>(INT64_MAX);

}  // namespace

// KLV fill item, 06.0e.2b.34.01.01.01.02.03.01.02.10.01.00.00.00.
const UL kFillKey{{0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00}};

BerLength decodeBerChecked(const uint8_t* data, size_t available) {
  if (available < 1) throw Error("BER length missing");
  const uint8_t first = data[0];
  if (first < 0x80) return {first, 1};
  const size_t count = first & 0x7F;
  if (count == 0) throw Error("indefinite BER length");
  if (count > kMaxBerSize - 1) throw Error("BER length longer than eight bytes");
  if (available < 1 + count) throw Error("BER length truncated");
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value << 8 | data[1 + i];
  if (value > kMaxBerValue) throw Error("BER length too large");
  return {value, static_cast<uint8_t>(1 + count)};
}

size_t encodeBer(uint64_t value, uint8_t* out, size_t minSize) {
  if (minSize > kMaxBerSize) throw Error("BER length size above nine bytes");
  if (minSize <= 1 && value < 0x80) {
    out[0] = static_cast<uint8_t>(value);
    return 1;
  }
  size_t count = 1;
  while (count < 8 && (value >> (8 * count)) != 0) ++count;
  if (minSize > 1 + count) count = minSize - 1;
  out[0] = static_cast<uint8_t>(0x80 | count);
  for (size_t i = 0; i < count; ++i) out[count - i] = static_cast<uint8_t>(i < 8 ? value >> (8 * i) : 0);
  return 1 + count;
}

bool isFillKey(const UL& key) { return equalIgnoringVersion(key, kFillKey); }

KlvHeader readKlvHeader(File& file) {
  const KlvHeader klv = readKlvHeaderOfCutValue(file);
  if (klv.length > file.size() || klv.valueOffset() > file.size() - klv.length)
    throw Error("KLV value at offset " + std::to_string(klv.keyOffset) + " runs past the end of the file");
  return klv;
}

KlvHeader readKlvHeaderOfCutValue(File& file) {
  KlvHeader klv;
  klv.keyOffset = file.tell();
  uint8_t key[16];
  file.readExact(key, sizeof key);
  klv.key = UL::fromBytes(key);
  if (!isSmpteLabel(klv.key)) throw Error("not a SMPTE key at offset " + std::to_string(klv.keyOffset));
  uint8_t ber[kMaxBerSize];
  file.readExact(ber, 1);
  const size_t extra = ber[0] >= 0x80 ? (ber[0] & 0x7F) : 0;
  if (extra > kMaxBerSize - 1) throw Error("BER length longer than eight bytes");
  file.readExact(ber + 1, extra);
  const BerLength length = decodeBer(ber, 1 + extra);
  klv.length = length.value;
  klv.lengthSize = length.size;
  return klv;
}

KlvHeader readNextNonFillHeader(File& file) {
  UL unused;
  return readNextNonFillHeader(file, unused);
}

KlvHeader readNextNonFillHeader(File& file, UL& lastFillKey) {
  for (;;) {
    KlvHeader klv = readKlvHeader(file);
    if (!isFillKey(klv.key)) return klv;
    lastFillKey = klv.key;
    skipKlvValue(file, klv);
  }
}

void appendKl(std::vector<uint8_t>& out, const UL& key, uint64_t length, size_t lengthSize) {
  out.insert(out.end(), key.bytes.begin(), key.bytes.end());
  uint8_t ber[kMaxBerSize];
  const size_t n = encodeBer(length, ber, lengthSize);
  out.insert(out.end(), ber, ber + n);
}

void appendFill(std::vector<uint8_t>& out, uint64_t size, const UL& key, size_t minLengthSize) {
  if (size < 17) throw Error("a fill item needs at least 17 bytes, not " + std::to_string(size));
  // The length takes 1 byte up to 127 bytes of value; else 4 or 9 bytes.
  uint64_t lengthSize = size - 16 <= 0x80 ? 1 : (size - 20 <= 0xffffff ? 4 : 9);
  if (minLengthSize >= 4 && lengthSize == 1 && size >= 20) lengthSize = 4;
  const uint64_t valueSize = size - 16 - lengthSize;
  appendKl(out, key, valueSize, static_cast<size_t>(lengthSize));
  out.insert(out.end(), static_cast<size_t>(valueSize), 0);
}

uint64_t kagFillSize(uint64_t position, uint64_t base, uint32_t kag) {
  if (kag <= 1) return 0;
  const uint64_t rel = position - base;
  uint64_t fill = (kag - rel % kag) % kag;
  while (fill != 0 && fill < 17) fill += kag;
  return fill;
}

std::vector<uint8_t> readKlvValue(File& file, const KlvHeader& klv, uint64_t maxLength) {
  if (klv.length > maxLength)
    throw Error("KLV value of " + std::to_string(klv.length) + " bytes exceeds the limit of " +
                std::to_string(maxLength));
  std::vector<uint8_t> value(static_cast<size_t>(klv.length));
  file.readExact(value.data(), value.size());
  return value;
}

void skipKlvValue(File& file, const KlvHeader& klv) { file.seek(klv.endOffset()); }

}  // namespace vorlan::mxf
