#include "vorlan/captions/xds_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorlan/captions/cea608_pair_decoder.h"

namespace {

using namespace vorlan::captions::cea608;
using vorlan::captions::CCTextConsumer;

struct Packets final : XDSConsumer {
  std::vector<std::string> seen;  // "class/type:bytes"
  int pairs = 0;
  void startFrame(uint32_t) override {}
  void packet(const uint8_t* data, uint32_t length, uint8_t xdsClass, uint8_t xdsType) override {
    std::string text = std::to_string(xdsClass) + "/" + std::to_string(xdsType) + ":";
    for (uint32_t i = 0; i < length; ++i) text += std::to_string(data[i]) + (i + 1 < length ? "," : "");
    seen.push_back(text);
  }
  void pairSeen() override { ++pairs; }
  void endOfFrame() override {}
};

struct Ratings final : VChipConsumer {
  std::vector<std::string> seen;
  void startFrame(uint32_t) override {}
  void rating(const VChipRating* r, bool future) override {
    seen.push_back(std::string(future ? "future " : "current ") + std::to_string(r->system) + "/" +
                   std::to_string(r->rating) + "/" + std::to_string(r->flags));
  }
  void endOfFrame() override {}
};

struct Texts final : CCTextConsumer {
  std::vector<std::pair<std::wstring, int32_t>> seen;
  void text(const wchar_t* text, int32_t frame) override { seen.emplace_back(text, frame); }
};

// The chain of the caption editor: field-2 pair decoder, parser, V-chip
// decoder and XML generator, fed one pair per frame.
struct Chain {
  CEA608PairDecoder decoder;
  XDSParser parser;
  VChipDecoder vchip;
  VChipXMLGenerator xml;
  Packets packets;
  Ratings ratings;
  Texts texts;
  uint32_t frame = 0;

  Chain() {
    decoder.setXDSProcessor(&parser);
    parser.addConsumer(&vchip);
    parser.addConsumer(&packets);
    vchip.addConsumer(&ratings);
    vchip.addConsumer(&xml);
    xml.addTextConsumer(&texts);
  }
  void send(const std::vector<uint16_t>& pairs) {
    for (uint16_t pair : pairs) {
      parser.startFrame(frame++);
      decoder.decode(static_cast<uint8_t>(pair >> 8), static_cast<uint8_t>(pair));
      parser.endOfFrame();
    }
  }
};

TEST(XDSParser, ProgramRatingReachesTheXml) {
  Chain chain;
  chain.send({0x0105, 0x4844, 0x0F2A});
  EXPECT_EQ(chain.packets.seen, (std::vector<std::string>{"1/5:72,68"}));
  EXPECT_EQ(chain.ratings.seen, (std::vector<std::string>{"current 1/4/0"}));
  ASSERT_EQ(chain.texts.seen.size(), 3u);
  EXPECT_EQ(chain.texts.seen.back().first,
            L"<xds>\n<current>\n<vchip>TPG: TV-PG</vchip>\n</current>\n</xds>\n");
  EXPECT_EQ(chain.texts.seen.back().second, 2);
  EXPECT_EQ(chain.texts.seen.front().first, L"<xds>\n</xds>\n");
  EXPECT_EQ(chain.packets.pairs, 3);
  // The same packet again: no new rating.
  chain.send({0x8080, 0x0105, 0x4844, 0x0F2A});
  EXPECT_EQ(chain.ratings.seen.size(), 1u);
  EXPECT_EQ(chain.packets.seen.size(), 2u);
  // A future rating comes after the current one in the XML.
  chain.send({0x0305, 0x4122, 0x0F00});
  EXPECT_EQ(chain.ratings.seen.back(), "future 0/1/0");
  EXPECT_EQ(chain.texts.seen.back().first,
            L"<xds>\n<current>\n<vchip>TPG: TV-PG</vchip>\n</current>\n<future>\n<vchip>MPA: G</vchip>\n</future>\n"
            L"</xds>\n");
}

TEST(XDSParser, PacketEdgeCases) {
  struct Case {
    const char* what;
    std::vector<uint16_t> pairs;
    std::vector<std::string> packets;
  };
  const Case cases[] = {
      {"data without an open packet is never delivered", {0x4142, 0x0F00}, {}},
      {"a continue code after an interruption resumes the packet",
       {0x0105, 0x4844, 0x1420, 0x4142, 0x0205, 0x4344, 0x0F00}, {"1/5:72,68,67,68"}},
      {"a zero type is ignored", {0x0100, 0x4142, 0x0F00}, {}},
      {"an empty packet is not delivered", {0x0105, 0x0F00}, {}},
      {"a packet past 32 bytes is dropped",
       {0x0103, 0x4141, 0x4141, 0x4141, 0x4141, 0x4141, 0x4141, 0x4141, 0x4141, 0x4141, 0x4141, 0x4141, 0x4141,
        0x4141, 0x4141, 0x4141, 0x4141, 0x4141, 0x0F00},
       {}},
  };
  for (const Case& c : cases) {
    Chain chain;
    chain.send(c.pairs);
    EXPECT_EQ(chain.packets.seen, c.packets) << c.what;
  }
}

TEST(VChipDecoder, RatingsAndTexts) {
  struct Case {
    uint8_t c, g;
    VChipRating rating;
    const wchar_t* text;
  };
  const Case cases[] = {
      {0x43, 0x40, {0, 3, 0}, L"MPA: PG-13"},
      {0x47, 0x40, {0, 7, 0}, L"MPA: NotRated"},
      {0x48, 0x42, {1, 2, 0}, L"TPG: TV-Y7"},
      {0x48, 0x62, {1, 2, 1}, L"TPG: TV-Y7, FV"},
      {0x68, 0x7D, {1, 5, 2 | 4 | 8 | 16}, L"TPG: TV-14, V, S, L, D"},
      {0x68, 0x6E, {1, 6, 2 | 8}, L"TPG: TV-MA, V, L"},
      {0x48, 0x40, {1, 0, 0}, L"TPG: None"},
      {0x58, 0x45, {2, 5, 0}, L"CE: 14+"},
      {0x78, 0x42, {3, 2, 0}, L"CF: C8"},
      {0x58, 0x4D, {4, 0, 0}, L"Reserved 1"},
      {0x78, 0x4D, {5, 0, 0}, L"Reserved 2"},
  };
  for (const Case& c : cases) {
    const VChipRating r = VChipDecoder::decodeRating(c.c, c.g);
    EXPECT_EQ(r.system, c.rating.system) << std::hex << int(c.c) << " " << int(c.g);
    EXPECT_EQ(r.rating, c.rating.rating) << std::hex << int(c.c) << " " << int(c.g);
    EXPECT_EQ(r.flags, c.rating.flags) << std::hex << int(c.c) << " " << int(c.g);
    EXPECT_EQ(vchipRatingText(r), c.text);
  }
  EXPECT_EQ(vchipRatingText({9, 0, 0}), L"");
  // A one-byte rating packet is too short to read.
  VChipDecoder decoder;
  Ratings ratings;
  decoder.addConsumer(&ratings);
  const uint8_t one = 0x48;
  decoder.packet(&one, 1, 0x01, 0x05);
  EXPECT_TRUE(ratings.seen.empty());
}

}  // namespace
