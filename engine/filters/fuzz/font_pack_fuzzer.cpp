// Font packs from arbitrary bytes: the parser, and measuring and drawing a
// text with every font it keeps. Each input is parsed as it is, and as the
// records that follow a complete pack of empty fonts (its first byte adds
// to the record count), so that inputs without every size reach drawing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "burnin/font_manager.h"
#include "burnin/font_pack.h"

using namespace vorlan::filters::burnin;

namespace {

void put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

void drawWith(const uint8_t* data, size_t size) {
  FontMap map;
  if (!parseFontPack(map, "f", data, size)) return;
  MemoryFontManager manager(64, 48, &map);
  manager.initialize();
  const std::string text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 24));
  for (int32_t s = int32_t(kSmallestFontSize); s <= int32_t(kLargestFontSize); ++s) {
    MarlowayFont* font = manager.getFont("f", s);
    if (font == nullptr) continue;
    Rect r;
    font->measure(text, r);
    font->draw(text, Rect{-3, -2, 70, 50}, 0xFFFFFFFF);
  }
  manager.convertOutput({{{0, 0, 64, 48}, 0}}, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  drawWith(data, size);
  if (size == 0) return 0;
  std::vector<uint8_t> pack;
  put(pack, 65u + data[0], 8);
  for (uint32_t s = kSmallestFontSize; s <= kLargestFontSize; ++s) {
    put(pack, s, 4);
    put(pack, 0, 8);
    put(pack, 0, 8);
  }
  pack.insert(pack.end(), data + 1, data + size);
  drawWith(pack.data(), pack.size());
  return 0;
}
