// The font-pack parser, the font key, measuring, drawing and the canvas
// conversion.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "burnin/font_manager.h"
#include "burnin/font_pack.h"
#include "pack_builder.h"

namespace vorlan::filters::burnin {
namespace {

using test::buildPack;
using test::PackRecord;
using test::sizes;

// Packs are built in memory from records of size and glyphs, parsed into a font map, and then
// looked up, measured and drawn from. The parser tests pin down what makes a pack acceptable and
// that a refused one adds nothing to the map. The drawing tests replace size 10 with glyphs of
// known width and alpha, so each expected pixel can be worked out by hand. A manager must be
// initialised, and its map filled, before fonts are taken from it.
bool parses(const std::vector<PackRecord>& records, FontMap& map, const std::string& name = "p.fnf") {
  const auto data = buildPack(records);
  return parseFontPack(map, name, data.data(), data.size());
}

TEST(FontPack, KeyIsZlibCrcOfNameAndSizeByte) {
  const std::string bytes = std::string("Inconsolata.fnf") + char(14);
  EXPECT_EQ(fontKey("Inconsolata.fnf", 14),
            uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()))));
  // Only the low byte of the size enters the key: 0x10E is 270, and its low byte 0x0E is 14. Sizes
  // 256 apart therefore share a key.
  EXPECT_EQ(fontKey("a", 0x10E), fontKey("a", 0x0E));
}

TEST(FontPack, EverySizeFrom8To72IsNeeded) {
  struct Case {
    const char* what;
    std::vector<PackRecord> records;
    bool accepted;
  } cases[] = {
      {"8 to 71", sizes(8, 71), false},
      {"8 to 72", sizes(8, 72), true},
      {"no records", {}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    FontMap map;
    EXPECT_EQ(parses(c.records, map), c.accepted);
    // 72 - 8 + 1 = 65 sizes. A pack with a single size missing must leave the map empty, not
    // partly filled.
    EXPECT_EQ(map.size(), c.accepted ? 65u : 0u);
  }
  // Sizes 7 and 73 are read over without counting; the rest still counts.
  auto records = sizes(8, 72);
  // Placed before and after the valid sizes, to show that skipping a record still moves the reader
  // on to the next one.
  records.insert(records.begin(), sizes(7, 7)[0]);
  records.push_back(sizes(73, 73)[0]);
  FontMap map;
  EXPECT_TRUE(parses(records, map));
  EXPECT_EQ(findFont(map, "p.fnf", 7), nullptr);
  EXPECT_EQ(findFont(map, "p.fnf", 73), nullptr);
  ASSERT_NE(findFont(map, "p.fnf", 72), nullptr);
  EXPECT_EQ(findFont(map, "p.fnf", 72)->size(), 72u);
  EXPECT_EQ(findFont(map, "q.fnf", 72), nullptr);
}

TEST(FontPack, EveryShortenedPackFailsAndLeavesTheMap) {
  const auto data = buildPack(sizes(8, 72));
  FontMap map;
  ASSERT_TRUE(parseFontPack(map, "old", data.data(), data.size()));
  // Each length up to 64 is tried, which covers the heads and the start of the first record; steps
  // of 97 bytes then keep the run short.
  for (size_t cut = 0; cut < data.size(); cut += (cut < 64 ? 1 : 97)) {
    ASSERT_FALSE(parseFontPack(map, "new", data.data(), cut)) << cut;
  }
  // Still only the 65 fonts of "old": no failed attempt left a font of "new" behind.
  EXPECT_EQ(map.size(), 65u);
  // Bytes after the last record are ignored.
  auto longer = data;
  longer.resize(longer.size() + 5, 0xEE);
  EXPECT_TRUE(parseFontPack(map, "new", longer.data(), longer.size()));
  // A glyph count the data cannot hold fails before anything is made.
  std::vector<uint8_t> huge = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_FALSE(parseFontPack(map, "huge", huge.data(), huge.size()));
}

TEST(FontPack, LaterRecordsAndEntriesWin) {
  auto records = sizes(8, 72);
  // A second record of size 12 that holds only 'A', twice. The later entry, 6 wide, is the one
  // found, and 'B' is not found because records of one size are not merged.
  records.push_back({12, {{'A', 5, 0xFFFFFFFF}, {'A', 6, 0xFFFFFFFF}}});
  FontMap map;
  ASSERT_TRUE(parses(records, map));
  uint32_t w = 0, h = 0;
  ASSERT_NE(findFont(map, "p.fnf", 12)->findGlyph('A', w, h), nullptr);
  EXPECT_EQ(w, 6u);
  EXPECT_EQ(h, 12u);
  w = h = 99;
  EXPECT_EQ(findFont(map, "p.fnf", 12)->findGlyph('B', w, h), nullptr);
  // A failed lookup leaves the caller's width and height as they were.
  EXPECT_EQ(w, 99u);
}

TEST(FontPack, GlyphOutsideItsBitmapBlockIsNoGlyph) {
  auto data = buildPack(sizes(8, 72));
  // The first entry of the first record (size 8): offset 0 -> past the block.
  data[8 + 12 + 2] = 0x7F;
  FontMap map;
  ASSERT_TRUE(parseFontPack(map, "p", data.data(), data.size()));
  uint32_t w = 0, h = 0;
  EXPECT_EQ(findFont(map, "p", 8)->findGlyph('A', w, h), nullptr);
  EXPECT_NE(findFont(map, "p", 8)->findGlyph('B', w, h), nullptr);
}

class FontDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    auto records = sizes(8, 72);
    // 'A' is 1 wide and opaque, 'B' 2 wide with alpha 128. 0xFFE9 is what the byte 0xE9 becomes
    // when a signed char is widened to 16 bits, so "\xE9" must find that glyph.
    records.push_back({10, {{'A', 1, 0xFFFFFFFF}, {'B', 2, 0x80FFFFFF}, {0xFFE9, 3, 0xFFFFFFFF}}});
    ASSERT_TRUE(parses(records, map_));
    fonts_.initialize();
    font_ = fonts_.getFont("p.fnf", 10);
    ASSERT_NE(font_, nullptr);
  }
  uint32_t at(int32_t x, int32_t y) {
    // No areas and true leave the canvas pixels unconverted. Rows are 20 pixels of 4 bytes, so
    // (11, 10) starts at (10 x 20 + 11) x 4 = 844.
    const uint8_t* p = fonts_.convertOutput({}, true) + (size_t(y) * 20 + x) * 4;
    return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
  }
  FontMap map_;
  // Declared after map_, since it is constructed with the map's address and reads from it later.
  MemoryFontManager fonts_{40, 60, &map_};  // canvas 20 x 30
  MarlowayFont* font_ = nullptr;
};

TEST_F(FontDrawing, MeasuresLinesWithoutEmptyOnes) {
  Rect m;
  // The widths are 1 + 2 = 3 and 4 x 1 = 4, and the wider line counts. The empty line adds no
  // height: 2 x 10 = 20.
  font_->measure("AB\n\nAAAA", m);
  EXPECT_EQ(m, (Rect{0, 0, 4, 20}));
  font_->measure("\xE9", m);
  EXPECT_EQ(m, (Rect{0, 0, 3, 10}));
  // Characters without a glyph have no width, but their lines are not empty and still count 10
  // rows each.
  font_->measure("zz\nq", m);
  EXPECT_EQ(m, (Rect{0, 0, 0, 20}));
  font_->measure("\n\n", m);
  EXPECT_EQ(m, (Rect{0, 0, 0, 0}));
  EXPECT_EQ(fonts_.getFont("p.fnf", 10), font_);
  EXPECT_EQ(fonts_.getFont("p.fnf", 7), nullptr);
}

TEST_F(FontDrawing, DrawsCentredAndMixesAlpha) {
  // The first box clears the canvas. The second covers x = 10 and 11 only, as right edges are
  // exclusive, so 'B' at 11 and 12 lands half on opaque and half on transparent ground.
  fonts_.fillBoxes({{{0, 0, 20, 30}, 0}, {{10, 0, 12, 10}, 0xFF102030}});
  EXPECT_EQ(fonts_.width(), 20);
  EXPECT_EQ(fonts_.height(), 30);
  // "AB" is 3 wide: in a rect 7 wide it moves right by 2.
  font_->draw("AB", Rect{8, 0, 15, 10}, 0xFFFFFFFF);
  EXPECT_EQ(at(9, 0), 0u);
  EXPECT_EQ(at(10, 0), 0xFFFFFFFFu);
  // Alpha 128 over a transparent pixel: its own colour with alpha 127.
  EXPECT_EQ(at(12, 0), 0x7FFFFFFFu);
  // Over an opaque pixel: alpha 254.
  EXPECT_EQ(at(11, 0) >> 24, 254u);
  EXPECT_EQ(at(11, 10), 0u);  // rows below the rect's height stay
}

TEST_F(FontDrawing, ConvertsForYcbcrFrames) {
  fonts_.fillBoxes({{{0, 0, 1, 1}, 0xFFFFFFFF}, {{1, 0, 2, 1}, 0xFF000000}, {{2, 0, 3, 1}, 0x00123456}});
  // The same area is listed twice but must be converted once, as overlapping items would ask for
  // it; a second pass would change the values again.
  const uint8_t* p = fonts_.convertOutput({{{0, 0, 3, 1}, 0}, {{0, 0, 3, 1}, 0}}, false);
  const std::vector<uint8_t> got(p, p + 12);
  // White becomes luma 235 and black 16, both with neutral chroma, and the fourth byte turns from
  // alpha to transparency. A fully transparent pixel keeps its colour bytes.
  EXPECT_EQ(got, (std::vector<uint8_t>{128, 128, 235, 0, 128, 128, 16, 0, 0x56, 0x34, 0x12, 255}));
  // The mapping is not simply 255 minus the argument, which would give 254 here.
  EXPECT_EQ(canvasTransparency(1), 239);
}

}  // namespace
}  // namespace vorlan::filters::burnin
