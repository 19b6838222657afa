// The caption XML of the decoder's own screens, written out in full: what
// a CEA-608 channel (pop-on, paint-on, roll-up, styles) and a CEA-708
// service (placement, window style, pen style) show, and the ratings, as
// golden texts; every fragment, wrapped in a root, is XML to xmllint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cea608_channel.h"
#include "cea708_service.h"
#include "screen_xml.h"
#include "vorlan/captions/cea608_pair_decoder.h"
#include "vorlan/captions/cea708_service_block.h"
#include "vorlan/captions/xds_parser.h"
#include "vorlan/testsupport/run_program.h"
#include "zvbi_captions.h"

namespace decodertest {
namespace {

using vorlan::ccdecoder::Cea608Channel;
using vorlan::ccdecoder::Cea708Service;
using Bytes = std::vector<uint8_t>;

std::string utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += vorlan::enginecaptions::test::utf8(static_cast<char16_t>(c));
  return out;
}

// Pairs as code words (0x1420) or two characters, no parity needed.
std::wstring cea608Xml(const std::vector<uint16_t>& pairs) {
  Cea608Channel cc1, cc2;
  vorlan::captions::cea608::CEA608PairDecoder decoder;
  decoder.setChannels(&cc1, &cc2);
  for (uint16_t p : pairs) decoder.decode(static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p));
  return vorlan::ccdecoder::cea608ChannelXml(cc1);
}

std::wstring cea708Xml(const Bytes& block, float aspect = 4.0f / 3.0f) {
  Cea708Service service;
  service.setAspectRatio(aspect);
  vorlan::captions::cea708::parseCEA708ServiceBlock(block.data(), static_cast<int32_t>(block.size()), &service);
  return vorlan::ccdecoder::cea708ServiceXml(service);
}

const std::wstring kPopOnWindow =
    L"<window>\n<anchorVertical>TOP</anchorVertical>\n<anchorHorizontal>LEFT</anchorHorizontal>\n"
    L"<horizontal>0.0</horizontal>\n<vertical>0.0</vertical>\n"
    L"<wstyle>\n<fill>\n<opacity>TRANSPARENT</opacity>\n</fill>\n</wstyle>\n";
const std::wstring kTransparentWstyle = L"<wstyle>\n<fill>\n<opacity>TRANSPARENT</opacity>\n</fill>\n</wstyle>\n";
const std::wstring kClearedStyle =
    L"<style>\n<foreground>\n<opacity>SOLID</opacity>\n<color>#ffffff</color>\n</foreground>\n"
    L"<background>\n<opacity>TRANSPARENT</opacity>\n</background>\n</style>\n";
const std::wstring kWhiteOnBlack =
    L"<style>\n<foreground>\n<opacity>SOLID</opacity>\n<color>#ffffff</color>\n</foreground>\n"
    L"<background>\n<color>#000000</color>\n</background>\n</style>\n";

std::wstring block(const std::wstring& style, const std::wstring& text) {
  return L"<block>\n" + style + L"<text><![CDATA[" + text + L"]]></text>\n</block>\n";
}
std::wstring spaces(size_t n) { return std::wstring(n, L' '); }
std::wstring emptyRows(int n) {
  std::wstring rows;
  for (int i = 0; i < n; ++i) rows += L"<row>" + block(kClearedStyle, spaces(32)) + L"</row>\n";
  return rows;
}

struct XmlCase {
  const char* name;
  std::wstring got, expected;
};

std::vector<XmlCase> cea608Cases() {
  const std::wstring redUnderlined =
      L"<style>\n<u/>\n<foreground>\n<opacity>SOLID</opacity>\n<color>#ff0000</color>\n</foreground>\n"
      L"<background>\n<color>#000000</color>\n</background>\n</style>\n";
  const std::wstring italic =
      L"<style>\n<i/>\n<foreground>\n<opacity>SOLID</opacity>\n<color>#ffffff</color>\n</foreground>\n"
      L"<background>\n<color>#000000</color>\n</background>\n</style>\n";
  const std::wstring translucent =
      L"<style>\n<i/>\n<foreground>\n<opacity>SOLID</opacity>\n<color>#ffffff</color>\n</foreground>\n"
      L"<background>\n<opacity>TRANSLUCENT</opacity>\n<color>#ffffff</color>\n</background>\n</style>\n";
  const std::wstring flashing =
      L"<style>\n<i/>\n<foreground>\n<opacity>FLASH</opacity>\n<color>#ffffff</color>\n</foreground>\n"
      L"<background>\n<opacity>TRANSLUCENT</opacity>\n<color>#ffffff</color>\n</background>\n</style>\n";
  return {
      {"no mode yet", cea608Xml({0x4142}), L"<cc>\n</cc>\n"},
      {"pop-on, empty screen", cea608Xml({0x1420}), L"<cc>\n" + kPopOnWindow + emptyRows(15) + L"</window>\n</cc>\n"},
      // RCL, PAC row 0 white, "Hi", mid-row red underlined, "A", EOC.
      {"pop-on, mid-row colour",
       cea608Xml({0x1420, 0x1140, 0x4869, 0x1129, 0x4100, 0x142F}),
       L"<cc>\n" + kPopOnWindow + L"<row>" + block(kWhiteOnBlack, L"Hi") + block(redUnderlined, L" A") +
           block(kClearedStyle, spaces(28)) + L"</row>\n" + emptyRows(14) + L"</window>\n</cc>\n"},
      // RDC, PAC row 1 white italic, "It", a semi-transparent white
      // background (italic kept), FON, "x": the row shows as it is written.
      {"paint-on, italic, background and flash",
       cea608Xml({0x1429, 0x116E, 0x4974, 0x1021, 0x1428, 0x7800}),
       L"<cc>\n" + kPopOnWindow + emptyRows(1) + L"<row>" + block(italic, L"It") + block(translucent, L" ") +
           block(flashing, L"x") + block(kClearedStyle, spaces(28)) + L"</row>\n" + emptyRows(13) +
           L"</window>\n</cc>\n"},
      {"pop-on, \"]]>\" in the text", cea608Xml({0x1420, 0x1140, 0x5D5D, 0x3E00, 0x142F}),
       L"<cc>\n" + kPopOnWindow + L"<row>" + block(kWhiteOnBlack, L"]]]]><![CDATA[>") +
           block(kClearedStyle, spaces(29)) + L"</row>\n" + emptyRows(14) + L"</window>\n</cc>\n"},
      {"roll-up, nothing written", cea608Xml({0x1425, 0x1460}), L"<cc>\n</cc>\n"},
      // RU2, PAC row 14, "AB", CR, "CD": two rows of the window at the base.
      {"roll-up, two rows",
       cea608Xml({0x1425, 0x1460, 0x4142, 0x142D, 0x4344}),
       L"<cc>\n<window>\n<anchorVertical>BOTTOM</anchorVertical>\n<anchorHorizontal>LEFT</anchorHorizontal>\n"
       L"<horizontal>0.0</horizontal>\n<vertical>1.000000</vertical>\n" +
           kTransparentWstyle + L"<row>" + block(kWhiteOnBlack, L"AB") + block(kClearedStyle, spaces(30)) +
           L"</row>\n<row>" + block(kWhiteOnBlack, L"CD") + block(kClearedStyle, spaces(30)) +
           L"</row>\n</window>\n</cc>\n"},
      // RU3 at row 4: three carriage returns later only the last three rows.
      {"roll-up, rows scrolled off",
       cea608Xml({0x1426, 0x1540, 0x3100, 0x142D, 0x3200, 0x1425, 0x142D, 0x3300, 0x1426, 0x142D, 0x3400}),
       L"<cc>\n<window>\n<anchorVertical>BOTTOM</anchorVertical>\n<anchorHorizontal>LEFT</anchorHorizontal>\n"
       L"<horizontal>0.0</horizontal>\n<vertical>0.333333</vertical>\n" +
           kTransparentWstyle + L"<row>" + block(kWhiteOnBlack, L"2") + block(kClearedStyle, spaces(31)) +
           L"</row>\n<row>" + block(kWhiteOnBlack, L"3") + block(kClearedStyle, spaces(31)) + L"</row>\n<row>" +
           block(kWhiteOnBlack, L"4") + block(kClearedStyle, spaces(31)) + L"</row>\n</window>\n</cc>\n"},
      // TR puts the field into text mode: the characters after it are not
      // caption text, and the channel keeps its mode.
      {"text mode", cea608Xml({0x1420, 0x1140, 0x142A, 0x4142, 0x142F}),
       L"<cc>\n" + kPopOnWindow + emptyRows(15) + L"</window>\n</cc>\n"},
  };
}

const std::wstring kEmptyCellStyle =
    L"<style>\n<size>STANDARD</size>\n<offset>NORMAL</offset>\n<tag>INVISIBLE</tag>\n"
    L"<foreground>\n<opacity>TRANSPARENT</opacity>\n</foreground>\n"
    L"<background>\n<opacity>TRANSPARENT</opacity>\n</background>\n</style>\n";
const std::wstring kPenStyle1 =
    L"<style>\n<size>STANDARD</size>\n<offset>NORMAL</offset>\n<tag>DIALOG</tag>\n"
    L"<foreground>\n<opacity>SOLID</opacity>\n<color>#aaaaaa</color>\n</foreground>\n"
    L"<background>\n<opacity>SOLID</opacity>\n<color>#000000</color>\n</background>\n</style>\n";
const std::wstring kWindowStyle1 =
    L"<wstyle>\n<fill>\n<opacity>SOLID</opacity>\n<color>#000000</color>\n</fill>\n"
    L"<scroll>BOTTOM_TO_TOP</scroll>\n<print>LEFT_TO_RIGHT</print>\n<justify>LEFT_TOP</justify>\n"
    L"<effect>\n<type>SNAP</type>\n</effect>\n</wstyle>\n";

std::vector<XmlCase> cea708Cases() {
  return {
      // DF0 hidden, 2 rows of 32, text.
      {"defined, not visible", cea708Xml({0x98, 0x00, 0x4A, 0x69, 0x01, 0x1F, 0x00, 'A'}), L"<cc>\n</cc>\n"},
      // DF0 visible, priority 3, relative (0.5, 0.25), anchor 7, 1 row of
      // 4, styles 0 on a new window; "Hi".
      {"new window, default styles",
       cea708Xml({0x98, 0x23, 0xB2, 0x19, 0x70, 0x03, 0x00, 'H', 'i'}),
       L"<cc>\n<window>\n<anchorVertical>BOTTOM</anchorVertical>\n<anchorHorizontal>CENTER</anchorHorizontal>\n"
       L"<horizontal>0.250000</horizontal>\n<vertical>0.500000</vertical>\n<priority>3</priority>\n" +
           kWindowStyle1 + L"<row>" + block(kPenStyle1, L"Hi") + block(kEmptyCellStyle, L"  ") +
           L"</row>\n</window>\n</cc>\n"},
      // DF1 visible, absolute (60, 200) on 4:3, anchor 8, 1 row of 2; SWA
      // translucent red fill, raised green border, right to left, top to
      // bottom, centred, wipe at speed 3 top to bottom; SPA large,
      // superscript, tag 9, casual, italic, underlined, uniform edge; SPC
      // flashing yellow on translucent blue, edge grey; "x".
      {"window and pen attributes",
       cea708Xml({0x99, 0x20, 0x3C, 0xC8, 0x80, 0x01, 0x00, 0x97, 0xB0, 0x4C, 0x26, 0x3A, 0x90, 0x9A, 0xDD, 0x91,
                  0x7C, 0x83, 0x15, 'x'}),
       L"<cc>\n<window>\n<anchorVertical>BOTTOM</anchorVertical>\n<anchorHorizontal>RIGHT</anchorHorizontal>\n"
       L"<horizontal>0.952381</horizontal>\n<vertical>0.800000</vertical>\n<priority>0</priority>\n"
       L"<wstyle>\n<fill>\n<opacity>TRANSLUCENT</opacity>\n<color>#ff0000</color>\n</fill>\n"
       L"<border>\n<type>RAISED</type>\n<color>#00ff00</color>\n</border>\n"
       L"<scroll>RIGHT_TO_LEFT</scroll>\n<print>TOP_TO_BOTTOM</print>\n<justify>CENTER</justify>\n"
       L"<effect>\n<type>WIPE</type>\n<speed>2.000000</speed>\n<direction>TOP_TO_BOTTOM</direction>\n</effect>\n"
       L"</wstyle>\n<row>" +
           block(L"<style>\n<size>LARGE</size>\n<offset>SUPERSCRIPT</offset>\n<tag>SOUND_EFFECT_DESCRIPTION</tag>\n"
                 L"<font>casual</font>\n<foreground>\n<opacity>FLASH</opacity>\n<color>#ffff00</color>\n"
                 L"</foreground>\n<background>\n<opacity>TRANSLUCENT</opacity>\n<color>#0000ff</color>\n"
                 L"</background>\n<i/>\n<u/>\n<edge>\n<type>UNIFORM</type>\n<color>#555555</color>\n</edge>\n"
                 L"</style>\n",
                 L"x") +
           block(kEmptyCellStyle, L" ") + L"</row>\n</window>\n</cc>\n"},
      // Window style 2 (transparent fill) with a fade at speed 0, pen
      // style 6; "]]>" and a P16 U+0001 in the text.
      {"fade, \"]]>\" and a control character",
       cea708Xml({0x98, 0x20, 0x80, 0x00, 0x00, 0x05, 0x16, 0x97, 0xC0, 0x00, 0x00, 0x01, 'A', ']', ']', '>', 'B',
                  0x18, 0x00, 0x01}),
       L"<cc>\n<window>\n<anchorVertical>TOP</anchorVertical>\n<anchorHorizontal>LEFT</anchorHorizontal>\n"
       L"<horizontal>0.000000</horizontal>\n<vertical>0.000000</vertical>\n<priority>0</priority>\n"
       L"<wstyle>\n<fill>\n<opacity>TRANSPARENT</opacity>\n<color>#000000</color>\n</fill>\n"
       L"<scroll>LEFT_TO_RIGHT</scroll>\n<print>LEFT_TO_RIGHT</print>\n<justify>LEFT_TOP</justify>\n"
       L"<effect>\n<type>FADE</type>\n<speed>0.500000</speed>\n</effect>\n</wstyle>\n<row>" +
           block(L"<style>\n<size>STANDARD</size>\n<offset>NORMAL</offset>\n<tag>DIALOG</tag>\n"
                 L"<font>monospaced_sanserif</font>\n<foreground>\n<opacity>SOLID</opacity>\n<color>#aaaaaa</color>\n"
                 L"</foreground>\n<background>\n<opacity>TRANSPARENT</opacity>\n</background>\n</style>\n",
                 L"A]]]]><![CDATA[>B") +
           L"</row>\n</window>\n</cc>\n"},
  };
}

// The ratings text: nothing known yet, then a TV rating of level 0 with
// every content flag as the current one and one of level 7 as the future
// one, both without content suffixes.
std::vector<XmlCase> vchipCases() {
  using vorlan::captions::cea608::VChipRating;
  vorlan::captions::cea608::VChipXMLGenerator none, both;
  const VChipRating current{1, 0, 0x1F}, future{1, 7, 0x02};
  both.rating(&current, false);
  both.rating(&future, true);
  return {
      {"no rating known", none.xml(), L"<xds>\n</xds>\n"},
      {"TV levels 0 and 7", both.xml(),
       L"<xds>\n<current>\n<vchip>TPG: None</vchip>\n</current>\n<future>\n<vchip>TPG: None</vchip>\n</future>\n"
       L"</xds>\n"},
  };
}

TEST(CaptionScreenXml, ChannelsAndServicesWriteTheirScreens) {
  std::string document = "<frame>\n";
  for (const std::vector<XmlCase>& cases : {cea608Cases(), cea708Cases(), vchipCases()}) {
    for (const XmlCase& c : cases) {
      EXPECT_EQ(utf8(c.got), utf8(c.expected)) << c.name;
      document += utf8(c.got);
    }
  }
  document += "</frame>\n";
  vorlan::test::RunOptions options;
  options.stdinData = document;
  const vorlan::test::RunResult lint = vorlan::test::runProgram("/usr/bin/xmllint", {"--noout", "-"}, options);
  EXPECT_EQ(lint.rawStatus, 0) << lint.err;
  EXPECT_EQ(lint.err, "");
}

}  // namespace
}  // namespace decodertest
