#include "vorlan/enginecaptions/caption_xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caption_xml_cases.h"

namespace {

using namespace vorlan::enginecaptions;
using namespace vorlan::enginecaptions::testcases;

std::wstring window(const std::wstring& place, const std::wstring& justify, const std::wstring& rows) {
  return L"<window>\n" + place + L"<wstyle>\n" + justify + L"</wstyle>\n" + rows + L"</window>\n";
}
std::wstring place(const wchar_t* v, const wchar_t* h, const wchar_t* x, const wchar_t* y) {
  return std::wstring(L"<anchorVertical>") + v + L"</anchorVertical>\n<anchorHorizontal>" + h +
         L"</anchorHorizontal>\n<horizontal>" + x + L"</horizontal>\n<vertical>" + y + L"</vertical>\n";
}
const std::wstring kWhiteOnBlack =
    L"<foreground>\n<color>#ffffffff</color>\n</foreground>\n<background>\n<color>#ff000000</color>\n</background>\n";
std::wstring run(const std::wstring& text, const std::wstring& style = kWhiteOnBlack) {
  return L"<block>\n<style>\n" + style + L"</style>\n<text><![CDATA[" + text + L"]]></text>\n</block>\n";
}
std::wstring row(const std::wstring& runs) { return L"<row>\n" + runs + L"</row>\n"; }

TEST(CaptionXml, WindowContentGoldens) {
  const std::wstring left = L"<justify>LEFT_TOP</justify>\n";
  struct Case {
    const char* name;
    CaptionBlockList list;
    uint32_t frame;
    bool cea708;
    std::wstring content;
  } cases[] = {
      {"nothing on screen yet", {popOn608(14, 0, 0, {u"HI"}, 10)}, 9, false, L""},
      {"nothing on screen any more", {popOn608(14, 0, 0, {u"HI"}, 10, 5)}, 15, false, L""},
      {"608 pop-on at row 14 column 0, anchor 0",
       {popOn608(14, 0, 0, {u"HI"}, 10)},
       10,
       false,
       L"<index>0</index>\n" +
           window(place(L"TOP", L"LEFT", L"0.000000", L"0.933333"), left, row(run(L"HI")))},
      {"608 newest block started counts, a later one not yet",
       {popOn608(14, 0, 0, {u"A"}, 10), popOn608(2, 4, 8, {u"B"}, 20), popOn608(14, 0, 0, {u"C"}, 30)},
       25,
       false,
       L"<index>1</index>\n" +
           window(place(L"BOTTOM", L"RIGHT", L"0.156250", L"0.200000"), left, row(run(L"B")))},
      {"608 roll-up stack of three, newest at row 14, anchor 6",
       rollUp608({u"ONE", u"TWO", u"THREE"}, 14, 6, 100),
       105,
       false,
       L"<index>2</index>\n" +
           window(place(L"BOTTOM", L"LEFT", L"0.000000", L"0.866667"), left, row(run(L"ONE"))) +
           window(place(L"BOTTOM", L"LEFT", L"0.000000", L"0.933333"), left, row(run(L"TWO"))) +
           window(place(L"BOTTOM", L"LEFT", L"0.000000", L"1.000000"), left, row(run(L"THRE")))},
      {"608 paint-on: two characters after the leading spaces at its first frame",
       {paintOn({u"   ABCDEF"}, 100, false)},
       100,
       false,
       L"<index>0</index>\n" +
           window(place(L"TOP", L"LEFT", L"0.000000", L"0.000000"), left, row(run(L"   AB")))},
      {"608 paint-on: four at the next, the budget shared by the rows",
       {paintOn({u"ABC", u"DEFG"}, 100, false)},
       101,
       false,
       L"<index>0</index>\n" +
           window(place(L"TOP", L"LEFT", L"0.000000", L"0.000000"), left, row(run(L"ABC")) + row(run(L"D")))},
      {"708 block at vertical 49, horizontal 99",
       {popOn708(49, 99, 4, {u"X"}, 0)},
       0,
       true,
       L"<index>0</index>\n" +
           window(place(L"MIDDLE", L"CENTER", L"0.990000", L"0.490000"), L"<justify>CENTER</justify>\n",
                  row(run(L"X", kWhiteOnTransparent)))},
      {"708 paint-on reveals four at its second frame",
       {paintOn({u"ABCDEF"}, 100, true)},
       101,
       true,
       L"<index>0</index>\n" +
           window(place(L"TOP", L"LEFT", L"0.000000", L"0.000000"), left, row(run(L"ABCD", kWhiteOnTransparent)))},
      {"708 two pop-on windows, newest first, and a roll-up window short of its lines",
       {popOn708(10, 20, 0, {u"OLD"}, 0), rollUp708(u"R", 50, 0, 6), popOn708(30, 40, 0, {u"NEW"}, 2)},
       6,
       true,
       L"<index>2</index>\n" +
           window(place(L"TOP", L"LEFT", L"0.400000", L"0.300000"), L"<justify>CENTER</justify>\n",
                  row(run(L"NEW", kWhiteOnTransparent))) +
           window(place(L"TOP", L"LEFT", L"0.200000", L"0.100000"), L"<justify>CENTER</justify>\n",
                  row(run(L"OLD", kWhiteOnTransparent))) +
           window(place(L"BOTTOM", L"LEFT", L"0.000000", L"0.500000"), left,
                  L"<row>\n</row>\n" + row(run(L"R", kWhiteOnTransparent)))},
  };
  for (const Case& c : cases) {
    const std::wstring got = c.cea708 ? cea708WindowXml(c.list, c.frame) : cea608WindowXml(c.list, c.frame);
    EXPECT_EQ(got, c.content) << c.name;
  }
}

TEST(CaptionXml, RowRunsStylesAndBudget) {
  CaptionBlock b = popOn608(0, 0, 0, {u"  AB]]>CD"}, 0);
  b.setItalic(0, 2, true);
  b.setItalic(0, 3, true);
  b.setUnderline(0, 3, true);
  b.setBackground(0, 4, 0x00000000);
  b.setForeground(0, 5, 0x00FFFFFF);
  const std::wstring red = L"<foreground>\n<color>#ffffffff</color>\n</foreground>\n<background>\n</background>\n";
  uint32_t budget = 5;
  const std::wstring got = captionRowXml(b, 0, &budget);
  EXPECT_EQ(budget, 5u);
  EXPECT_EQ(got, row(run(L"  ") + run(L"A", L"<i/>\n" + kWhiteOnBlack) + run(L"B", L"<i/>\n<u/>\n" + kWhiteOnBlack) +
                     run(L"]", red) +
                     run(L"]", L"<foreground>\n</foreground>\n<background>\n<color>#ff000000</color>\n</background>\n") +
                     run(L">")));
  budget = 100;
  captionRowXml(b, 0, &budget);
  EXPECT_EQ(budget, 7u);
  CaptionBlock blank = popOn608(0, 0, 0, {u"   "}, 0);
  budget = 2;
  EXPECT_EQ(captionRowXml(blank, 0, &budget), row(run(L"  ")));
  EXPECT_EQ(budget, 2u);
}

TEST(CaptionXml, FrameDocument) {
  const CaptionBlockList cc1 = {popOn608(14, 0, 0, {u"HI"}, 0)};
  const std::wstring doc = captionFrameXml(
      L"", {{1, ccElement(cea608WindowXml(cc1, 0))}, {3, ccElement(cea608WindowXml({}, 0))}}, {{1, ccElement(L"")}});
  EXPECT_EQ(doc, L"<?xml version=\"1.0\" ?>\n<data>\n<xds></xds><captions>\n<channel>\n<id>1</id>\n<cc>\n" +
                     cea608WindowXml(cc1, 0) +
                     L"</cc>\n</channel>\n<channel>\n<id>3</id>\n<cc>\n</cc>\n</channel>\n<service>\n<id>1</id>\n"
                     L"<cc>\n</cc>\n</service>\n</captions>\n</data>\n");
  const std::wstring xds = L"<xds>\n<current>\n<vchip>TPG: TV-14</vchip>\n</current>\n</xds>\n";
  EXPECT_EQ(captionFrameXml(xds, {}, {}),
            L"<?xml version=\"1.0\" ?>\n<data>\n" + xds + L"<captions>\n</captions>\n</data>\n");
}

}  // namespace
