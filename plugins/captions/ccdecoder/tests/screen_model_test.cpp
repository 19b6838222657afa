// The decoder's own screens under the commands that change them: CEA-608
// memories (positioning, attribute cells, extended characters, the flip)
// and CEA-708 windows (sizes, styles kept or given, anchors, scrolling,
// hiding, deleting), checked on the state the caption XML is written from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cea608_channel.h"
#include "cea708_service.h"
#include "vorlan/captions/cea608_pair_decoder.h"
#include "vorlan/captions/cea708_service_block.h"

namespace decodertest {
namespace {

using vorlan::ccdecoder::Cea608Channel;
using vorlan::ccdecoder::Cea708Service;
using Bytes = std::vector<uint8_t>;

struct Cea608Run {
  Cea608Channel cc1, cc2;
  vorlan::captions::cea608::CEA608PairDecoder decoder;
  explicit Cea608Run(const std::vector<uint16_t>& pairs) {
    decoder.setChannels(&cc1, &cc2);
    for (uint16_t p : pairs) decoder.decode(static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p));
  }
  std::u16string row(int32_t r) const {
    const auto& text = cc1.displayed().text[r];
    std::u16string s(text.begin(), text.end());
    return s.substr(0, s.find_last_not_of(u' ') + 1);
  }
};

TEST(CaptionScreenModel, Cea608MemoriesFollowTheCommands) {
  struct Case {
    const char* name;
    std::vector<uint16_t> pairs;
    int32_t row;
    std::u16string text;
    int32_t mode;
  };
  const Case cases[] = {
      {"pop-on text before any preamble is dropped", {0x1420, 0x4142, 0x1140, 0x4344, 0x142F}, 0, u"CD", 0},
      {"roll-up text goes to the cursor row at once", {0x1425, 0x4142}, 0, u"AB", 2},
      {"a preamble with a colour clears its row", {0x1429, 0x1140, 0x4142, 0x1142, 0x4300}, 0, u"C", 1},
      {"a preamble with an indent keeps its row", {0x1429, 0x1140, 0x4142, 0x1150}, 0, u"AB", 1},
      {"an indent preamble places the cursor", {0x1429, 0x1152, 0x4100}, 0, u"    A", 1},
      {"attribute codes take one cell each", {0x1429, 0x1140, 0x4100, 0x1120, 0x1021, 0x4200}, 0, u"A  B", 1},
      {"an extended character replaces the one before", {0x1429, 0x1140, 0x4145, 0x1230}, 0, u"A\u00C0", 1},
      {"EOC in paint-on changes nothing", {0x1429, 0x1140, 0x4100, 0x142F}, 0, u"A", 1},
      {"EOC in roll-up changes nothing", {0x1425, 0x4100, 0x142F}, 0, u"A", 2},
      {"EOC in pop-on keeps editing the hidden memory",
       {0x1420, 0x1140, 0x4100, 0x142F, 0x1140, 0x4200}, 0, u"A", 0},
      {"the 33rd character of a row is dropped",
       {0x1429, 0x1140, 0x4142, 0x4344, 0x4546, 0x4748, 0x494A, 0x4B4C, 0x4D4E, 0x4F50, 0x5152, 0x5354, 0x5556,
        0x5758, 0x595A, 0x6162, 0x6364, 0x6566, 0x6700},
       0, u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef", 1},
      {"a backspace at column 0 of a tabbed-out row stays in the row",
       {0x1429, 0x1140, 0x4100, 0x1723, 0x1723, 0x1723, 0x1723, 0x1723, 0x1723, 0x1723, 0x1723, 0x1723, 0x1723,
        0x1723, 0x1421},
       0, u"A", 1},
  };
  for (const Case& c : cases) {
    Cea608Run run(c.pairs);
    EXPECT_EQ(run.row(c.row), c.text) << c.name;
    EXPECT_EQ(run.cc1.mode(), c.mode) << c.name;
  }
}

struct Cea708Run {
  Cea708Service service;
  explicit Cea708Run(const Bytes& block, float aspect = 4.0f / 3.0f) {
    service.setAspectRatio(aspect);
    feed(block);
  }
  void feed(const Bytes& block) {
    vorlan::captions::cea708::parseCEA708ServiceBlock(block.data(), static_cast<int32_t>(block.size()), &service);
  }
  std::u16string row(int32_t window, int32_t visibleRow) const {
    const auto& w = service.window(window);
    const std::u16string& s = w.text[w.storedRow(visibleRow)];
    return s.substr(0, s.find_last_not_of(u' ') + 1);
  }
};

// DF0: visible, 2 rows of 32 columns, absolute anchor (0, horizontal),
// pen and window styles as given.
Bytes define0(uint8_t horizontal = 0, uint8_t styles = 0, uint8_t rowCount = 1) {
  return {0x98, 0x20, 0x00, horizontal, rowCount, 0x1F, styles};
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CaptionScreenModel, Cea708WindowsFollowTheCommands) {
  // 32 columns take 32 characters; a 33rd is dropped and the pen stays.
  Bytes full = define0();
  for (int i = 0; i < 33; ++i) full.push_back(static_cast<uint8_t>('a' + i % 26));
  Cea708Run wide(full);
  EXPECT_EQ(wide.row(0, 0).size(), 32u);
  EXPECT_EQ(wide.service.window(0).penColumn, 32);

  // A character with no window, or after its window was deleted, is
  // dropped and changes nothing.
  Cea708Run none({'A'});
  EXPECT_EQ(none.service.version(), 0u);
  Cea708Run deleted(define0() + Bytes{0x8C, 0x01});
  const uint64_t before = deleted.service.version();
  deleted.feed({'A'});
  EXPECT_EQ(deleted.service.version(), before);
  EXPECT_EQ(deleted.service.currentWindowIndex(), -1);

  // A new window takes pen style 1 and window style 1; defined again with
  // styles 0 it keeps them (here pen style 6, window style 2) and is
  // resized.
  Cea708Run fresh(define0());
  EXPECT_EQ(fresh.service.window(0).pen.bytes, (std::array<uint8_t, 5>{0x05, 0x00, 0x2A, 0x00, 0x00}));
  EXPECT_EQ(fresh.service.window(0).attributes.bytes, (std::array<uint8_t, 5>{0x00, 0x00, 0xC0, 0x00, 0x00}));
  Cea708Run kept(define0(0, 0x16) + Bytes{'A', 'B'} + Bytes{0x98, 0x20, 0x00, 0x00, 0x01, 0x00, 0x00});
  EXPECT_EQ(kept.service.window(0).pen.bytes, (std::array<uint8_t, 5>{0x05, 0x03, 0x2A, 0xC0, 0x00}));
  EXPECT_EQ(kept.service.window(0).attributes.bytes, (std::array<uint8_t, 5>{0xC0, 0x00, 0xC0, 0x00, 0x00}));
  EXPECT_EQ(kept.service.window(0).text[0], u"A");

  // Absolute horizontal anchors: 200 over 210 on 4:3 (above 159), 100
  // over 160 on 4:3 and over 210 on 16:9.
  struct Anchor {
    uint8_t value;
    float aspect, expected;
  };
  for (const Anchor& a : {Anchor{200, 4.0f / 3.0f, 200 / 210.0f}, Anchor{100, 4.0f / 3.0f, 100 / 160.0f},
                          Anchor{100, 16.0f / 9.0f, 100 / 210.0f}}) {
    Cea708Run run(define0(a.value), a.aspect);
    EXPECT_FLOAT_EQ(run.service.window(0).anchorHorizontal, a.expected) << int(a.value);
  }

  // A carriage return on the last row scrolls: the top row goes, the new
  // bottom row is empty.
  Cea708Run scrolled(define0() + Bytes{'1', 0x0D, '2', 0x0D});
  EXPECT_EQ(scrolled.row(0, 0), u"2");
  EXPECT_EQ(scrolled.row(0, 1), u"");

  // Hidden, then displayed again: the window shows its text again.
  Cea708Run shownAgain(define0() + Bytes{'H', 'i', 0x8A, 0x01});
  EXPECT_FALSE(shownAgain.service.window(0).visible);
  EXPECT_TRUE(shownAgain.service.window(0).defined);
  shownAgain.feed({0x89, 0x01});
  EXPECT_TRUE(shownAgain.service.window(0).visible);
  EXPECT_EQ(shownAgain.row(0, 0), u"Hi");

  // A backspace at column 0 changes nothing but still counts as a change;
  // one after a full row takes the last character.
  Cea708Run atStart(define0());
  const uint64_t then = atStart.service.version();
  atStart.feed({0x08});
  EXPECT_GT(atStart.service.version(), then);
  wide.feed({0x08});
  EXPECT_EQ(wide.row(0, 0).size(), 31u);

  // A 16-row window keeps 16 rows; made smaller, its pen stays inside it.
  Cea708Run tall(define0(0, 0, 15) + Bytes{0x92, 0x0F, 0x00, 'z'});
  EXPECT_EQ(tall.service.window(0).rows, 16);
  EXPECT_EQ(tall.row(0, 15), u"z");
  tall.feed(define0(0, 0, 1) + Bytes{'y'});
  EXPECT_EQ(tall.service.window(0).penRow, 1);
}

}  // namespace
}  // namespace decodertest
