/*
 * Parses font packs into a map of fonts, one entry for each name and size, and finds glyphs in
 * them. A pack is read through a bounds-checked reader into records that still point into the
 * caller's bytes; only when the whole pack has proved complete are the bitmaps copied and the map
 * changed. fontKey() ties storing and finding together, so both must be given the same name.
 */
#include "font_pack.h"

#include <array>
#include <cstdlib>
#include <new>
#include <cstring>
#include <set>
#include <vector>

namespace vorlan::filters::burnin {
namespace {

// Reads fields from a bounded byte range; any read past the end fails.
class PackReader {
 public:
  PackReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // at_ never passes size_, so the subtraction can't wrap, whereas at_ + bytes could for a huge
  // length.
  bool has(uint64_t bytes) const { return bytes <= size_ - at_; }
  bool bigEndian(uint64_t& value, int bytes) {
    if (!has(uint64_t(bytes))) return false;
    value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | data_[at_++];
    return true;
  }
  bool littleEndian16(uint16_t& value) {
    if (!has(2)) return false;
    value = uint16_t(data_[at_] | data_[at_ + 1] << 8);
    at_ += 2;
    return true;
  }
  // The result points into the caller's data. Taking 0 bytes succeeds even at the end, so an empty
  // bitmap isn't an error.
  const uint8_t* take(uint64_t bytes) {
    if (!has(bytes)) return nullptr;
    const uint8_t* start = data_ + at_;
    at_ += size_t(bytes);
    return start;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// bitmap is borrowed from the pack's bytes until parseFontPack() copies it.
struct ParsedRecord {
  uint32_t size;
  std::map<uint16_t, GlyphEntry> glyphs;
  const uint8_t* bitmap;
  size_t length;
};

// Table for the common reflected CRC-32, one entry per byte value, built at compile time.
constexpr std::array<uint32_t, 256> crcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr auto kCrcTable = crcTable();

// A record is a 4-byte size, an 8-byte count, the 10-byte entries, an 8-byte length and the
// bitmap.
bool readRecord(PackReader& in, ParsedRecord& record) {
  uint64_t size = 0, count = 0, length = 0;
  if (!in.bigEndian(size, 4) || !in.bigEndian(count, 8)) return false;
  // Each entry is 10 bytes: a count the data cannot hold fails before any map grows.
  if (count > UINT64_MAX / 10 || !in.has(count * 10)) return false;
  record.size = uint32_t(size);
  for (uint64_t i = 0; i < count; ++i) {
    uint16_t code = 0;
    uint64_t offset = 0, width = 0;
    // These three reads can't fail, as room for all entries was checked above. The code is
    // little-endian, unlike the other fields.
    in.littleEndian16(code);
    in.bigEndian(offset, 4);
    in.bigEndian(width, 4);
    // If a code comes twice, the later entry wins.
    record.glyphs[code] = GlyphEntry{uint32_t(offset), uint32_t(width)};
  }
  if (!in.bigEndian(length, 8)) return false;
  record.bitmap = in.take(length);
  record.length = size_t(length);
  return record.bitmap != nullptr;
}

}  // namespace

const uint8_t* FontData::findGlyph(uint16_t code, uint32_t& width, uint32_t& height) const {
  const auto it = glyphs_.find(code);
  if (it == glyphs_.end()) return nullptr;
  // A glyph whose picture does not lie inside the bitmap block is no glyph.
  const uint64_t bytes = uint64_t(it->second.width) * size_ * 4;
  if (it->second.offset > length_ || bytes > length_ - it->second.offset) {
    return nullptr;
  }
  width = it->second.width;
  height = size_;
  return bitmap_.get() + it->second.offset;
}

// CRC-32 over the bytes of the name and then one byte for the size. The manager's font cache uses
// the same key.
uint32_t fontKey(const std::string& name, uint32_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  auto add = [&crc](uint8_t byte) { crc = kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8); };
  for (const char c : name) add(uint8_t(c));
  add(uint8_t(size));
  return ~crc;
}

bool parseFontPack(FontMap& map, const std::string& name, const uint8_t* data, size_t size) {
  if (data == nullptr) return false;
  PackReader in(data, size);
  uint64_t count = 0;
  if (!in.bigEndian(count, 8)) return false;
  std::vector<ParsedRecord> kept;
  std::set<uint32_t> sizes;
  for (uint64_t i = 0; i < count; ++i) {
    ParsedRecord record{};
    if (!readRecord(in, record)) return false;
    // The record is parsed before it is skipped, because that moves the reader on to the next one.
    if (record.size < kSmallestFontSize || record.size > kLargestFontSize) continue;
    sizes.insert(record.size);
    kept.push_back(std::move(record));
  }
  // A pack must bring every size in the range. Counting in a set keeps a size that appears twice
  // from standing in for a missing one.
  if (sizes.size() < kLargestFontSize - kSmallestFontSize + 1) return false;
  // Everything is made before the map changes, so a failure leaves it as it was.
  std::vector<std::pair<uint32_t, std::unique_ptr<FontData>>> fonts;
  for (ParsedRecord& record : kept) {
    // At least one byte, so that an empty block has an address.
    void* block = std::malloc(record.length > 0 ? record.length : 1);
    if (block == nullptr) throw std::bad_alloc();
    if (record.length > 0) std::memcpy(block, record.bitmap, record.length);
    // The block came from malloc, so the pointer needs a deleter that calls free.
    std::shared_ptr<const uint8_t> bitmap(static_cast<const uint8_t*>(block), [](const uint8_t* p) {
      std::free(const_cast<uint8_t*>(p));
    });
    fonts.emplace_back(fontKey(name, record.size), std::make_unique<FontData>(std::move(bitmap), record.length,
                                                                               std::move(record.glyphs), record.size));
  }
  // A font already stored under the same key is replaced and destroyed, so pointers to it end
  // here. For a size that comes twice in the pack, the last record stays.
  for (auto& [key, font] : fonts) map[key] = std::move(font);
  return true;
}

// The map keeps ownership; null means that no font is stored under this name and size.
const FontData* findFont(const FontMap& map, const std::string& name, uint32_t size) {
  const auto it = map.find(fontKey(name, size));
  return it != map.end() ? it->second.get() : nullptr;
}

}  // namespace vorlan::filters::burnin
