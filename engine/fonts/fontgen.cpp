// Makes a burn-in font pack (.fnf) from an outline font with FreeType: one
// record for every size from 8 to 72 pixels, holding the printable ASCII
// characters as white glyph pictures whose alpha is the glyph's coverage.
// Usage: vorlan_fontgen <font file> <pack>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSmallest = 8, kLargest = 72;
constexpr uint16_t kFirstCode = 0x20, kLastCode = 0x7E;

void bigEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
}

struct Glyph {
  uint16_t code;
  uint32_t width;
  std::vector<uint32_t> pixels;  // width x size, 0xAARRGGBB
};

// The glyphs of one size: the font scaled so that its ascender and
// descender fill the size, each glyph as wide as its advance.
bool renderSize(FT_Face face, uint32_t size, std::vector<Glyph>& glyphs) {
  const long extent = face->ascender - face->descender;
  if (extent <= 0) return false;
  const FT_UInt pixels = FT_UInt(std::max<long>(1, long(size) * face->units_per_EM / extent));
  if (FT_Set_Pixel_Sizes(face, 0, pixels) != 0) return false;
  const long baseline = (long(face->ascender) * pixels + face->units_per_EM / 2) / face->units_per_EM;
  for (uint16_t code = kFirstCode; code <= kLastCode; ++code) {
    if (FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) return false;
    const FT_GlyphSlot slot = face->glyph;
    Glyph g{code, uint32_t(std::max<long>(1, (slot->advance.x + 32) >> 6)), {}};
    g.pixels.assign(size_t(g.width) * size, 0x00FFFFFFu);
    const FT_Bitmap& bitmap = slot->bitmap;
    for (unsigned row = 0; row < bitmap.rows; ++row) {
      const long y = baseline - slot->bitmap_top + long(row);
      if (y < 0 || y >= long(size)) continue;
      for (unsigned column = 0; column < bitmap.width; ++column) {
        const long x = slot->bitmap_left + long(column);
        if (x < 0 || x >= long(g.width)) continue;
        const uint32_t coverage = bitmap.buffer[row * bitmap.pitch + column];
        g.pixels[size_t(y) * g.width + size_t(x)] = coverage << 24 | 0x00FFFFFFu;
      }
    }
    glyphs.push_back(std::move(g));
  }
  return true;
}

void appendRecord(std::vector<uint8_t>& out, uint32_t size, const std::vector<Glyph>& glyphs) {
  bigEndian(out, size, 4);
  bigEndian(out, glyphs.size(), 8);
  uint32_t offset = 0;
  for (const Glyph& g : glyphs) {
    out.push_back(uint8_t(g.code));
    out.push_back(uint8_t(g.code >> 8));
    bigEndian(out, offset, 4);
    bigEndian(out, g.width, 4);
    offset += uint32_t(g.pixels.size() * 4);
  }
  bigEndian(out, offset, 8);
  for (const Glyph& g : glyphs)
    for (const uint32_t p : g.pixels)
      for (int i = 0; i < 4; ++i) out.push_back(uint8_t(p >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <font file> <pack>\n", argv[0]);
    return 22;
  }
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[1], 0, &face) != 0) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 15;
  }
  std::vector<uint8_t> pack;
  bigEndian(pack, kLargest - kSmallest + 1, 8);
  for (uint32_t size = kSmallest; size <= kLargest; ++size) {
    std::vector<Glyph> glyphs;
    if (!renderSize(face, size, glyphs)) {
      std::fprintf(stderr, "cannot render %s at %u pixels\n", argv[1], size);
      return 15;
    }
    appendRecord(pack, size, glyphs);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  // Written whole under a temporary name, then put in place; a pack that
  // cannot be written or put there leaves no partial file.
  const std::filesystem::path target(argv[2]), temporary = target.string() + ".part";
  std::error_code error;
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(pack.data()), std::streamsize(pack.size()));
    if (!file.flush()) {
      file.close();
      std::filesystem::remove(temporary, error);
      std::fprintf(stderr, "cannot write %s\n", temporary.c_str());
      return 18;
    }
  }
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::fprintf(stderr, "cannot put %s in place: %s\n", target.c_str(), error.message().c_str());
    std::filesystem::remove(temporary, error);
    return 18;
  }
  return 0;
}
