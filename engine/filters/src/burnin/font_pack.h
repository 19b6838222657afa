// Font packs (.fnf): one typeface as ready-drawn glyph pictures, one record
// per size. Big-endian fields except the 16-bit glyph code:
//   u64 record count, then per record: u32 size S, u64 glyph count G,
//   G x {u16 LE code, u32 offset, u32 width W}, u64 bitmap length L, L bytes.
// A glyph is W x S pixels of 32-bit LE 0xAARRGGBB values at its offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace vorlan::filters::burnin {

inline constexpr uint32_t kSmallestFontSize = 8;
inline constexpr uint32_t kLargestFontSize = 72;

struct GlyphEntry {
  uint32_t offset = 0;
  uint32_t width = 0;
};

// One kept font record.
class FontData {
 public:
  FontData(std::shared_ptr<const uint8_t> bitmap, size_t bitmapLength, std::map<uint16_t, GlyphEntry> glyphs,
           uint32_t size)
      : bitmap_(std::move(bitmap)), length_(bitmapLength), glyphs_(std::move(glyphs)), size_(size) {}

  // The glyph's first pixel (width and height set), or null (outputs left).
  // Pixels are 4 bytes each, not necessarily aligned: read them with glyphPixel.
  const uint8_t* findGlyph(uint16_t code, uint32_t& width, uint32_t& height) const;
  uint32_t size() const { return size_; }

 private:
  std::shared_ptr<const uint8_t> bitmap_;
  size_t length_;
  std::map<uint16_t, GlyphEntry> glyphs_;
  uint32_t size_;
};

inline uint32_t glyphPixel(const uint8_t* pixels, size_t index) {
  uint32_t v;
  std::memcpy(&v, pixels + index * 4, 4);
  return v;
}

using FontMap = std::map<uint32_t, std::unique_ptr<FontData>>;

// CRC-32 (zlib's) of the name's bytes followed by the size's low byte.
uint32_t fontKey(const std::string& name, uint32_t size);

// Parses one whole pack and stores its fonts under the keys of name; false
// (map unchanged) for a malformed pack or one without every size 8 to 72.
bool parseFontPack(FontMap& map, const std::string& name, const uint8_t* data, size_t size);

const FontData* findFont(const FontMap& map, const std::string& name, uint32_t size);

}  // namespace vorlan::filters::burnin
