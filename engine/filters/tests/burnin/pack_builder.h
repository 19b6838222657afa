// Font packs made in memory for the burn-in tests.
#pragma once

#include <cstdint>
#include <vector>

namespace vorlan::filters::burnin::test {

struct PackGlyph {
  uint16_t code;
  uint32_t width;
  uint32_t pixel;  // every pixel of the glyph
};

struct PackRecord {
  uint32_t size;
  std::vector<PackGlyph> glyphs;
};

inline void putBig(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

inline std::vector<uint8_t> buildPack(const std::vector<PackRecord>& records) {
  std::vector<uint8_t> out;
  putBig(out, records.size(), 8);
  for (const PackRecord& r : records) {
    putBig(out, r.size, 4);
    putBig(out, r.glyphs.size(), 8);
    uint32_t offset = 0;
    for (const PackGlyph& g : r.glyphs) {
      out.push_back(uint8_t(g.code));
      out.push_back(uint8_t(g.code >> 8));
      putBig(out, offset, 4);
      putBig(out, g.width, 4);
      offset += g.width * r.size * 4;
    }
    putBig(out, offset, 8);
    for (const PackGlyph& g : r.glyphs)
      for (uint32_t i = 0; i < g.width * r.size; ++i)
        for (int b = 0; b < 4; ++b) out.push_back(uint8_t(g.pixel >> (8 * b)));
  }
  return out;
}

// Records for every size from first to last, each with glyphs of widths
// code - 'A' + 1 for A, B, C, D (opaque white).
inline std::vector<PackRecord> sizes(uint32_t first, uint32_t last) {
  std::vector<PackRecord> records;
  for (uint32_t s = first; s <= last; ++s) {
    records.push_back({s, {{'A', 1, 0xFFFFFFFF}, {'B', 2, 0xFFFFFFFF}, {'C', 3, 0xFFFFFFFF}, {'D', 4, 0xFFFFFFFF}}});
  }
  return records;
}

}  // namespace vorlan::filters::burnin::test
