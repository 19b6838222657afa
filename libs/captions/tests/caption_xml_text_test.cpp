#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "vorlan/captions/caption_xml_text.h"

namespace {

using namespace vorlan::captions;

TEST(CaptionXmlText, CdataKeepsTheSectionWholeAndLeavesOutWhatXmlForbids) {
  struct Case {
    std::u16string text;
    std::wstring written;
  } cases[] = {
      {u"Hello", L"<text><![CDATA[Hello]]></text>\n"},
      {u"", L"<text><![CDATA[]]></text>\n"},
      {u"a]]>b", L"<text><![CDATA[a]]]]><![CDATA[>b]]></text>\n"},
      {u"]]>]]>", L"<text><![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]></text>\n"},
      {u"]]]>", L"<text><![CDATA[]]]]]><![CDATA[>]]></text>\n"},
      {u"]]x>", L"<text><![CDATA[]]x>]]></text>\n"},
      {u"a\x01\x1F\tb\nc\rd", L"<text><![CDATA[a\tb\nc\rd]]></text>\n"},
      {u"]]\x01>", L"<text><![CDATA[]]]]><![CDATA[>]]></text>\n"},
      {u"x\xFFFE\xFFFFy", L"<text><![CDATA[xy]]></text>\n"},
      {u"\xD800z\xDC00", L"<text><![CDATA[z]]></text>\n"},
      {u"\xD83D\xDE00", std::wstring(L"<text><![CDATA[") + wchar_t(0x1F600) + L"]]></text>\n"},
      {u"\x2026\x00A0", L"<text><![CDATA[\x2026\x00A0]]></text>\n"},
  };
  for (const Case& c : cases) {
    std::wstring out;
    appendXmlCdataElement(out, L"text", c.text.data(), c.text.size());
    EXPECT_EQ(out, c.written);
  }
}

TEST(CaptionXmlText, ElementLines) {
  std::wstring out;
  appendXmlTag(out, L"cc");
  appendXmlElement(out, L"id", xmlDecimal(9));
  appendXmlElement(out, L"justify", L"");
  appendXmlCloseTag(out, L"cc");
  EXPECT_EQ(out, L"<cc>\n<id>9</id>\n<justify></justify>\n</cc>\n");
}

TEST(CaptionXmlText, SixDecimals) {
  struct Case {
    double value;
    std::wstring text;
  } cases[] = {{0.5, L"0.500000"},      {14.0 / 15, L"0.933333"}, {13.0 / 15, L"0.866667"}, {1.0, L"1.000000"},
               {0.0, L"0.000000"},      {0.99, L"0.990000"},      {-1.0 / 15, L"-0.066667"}, {-1e-9, L"0.000000"},
               {44.5 / 32, L"1.390625"}};
  for (const Case& c : cases) EXPECT_EQ(xmlFixed6(c.value), c.text) << c.value;
}

TEST(CaptionXmlText, SixDecimalsUnderACommaDecimalLocale) {
  const char* chosen = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8", "nl_NL.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      chosen = name;
      break;
    }
  }
  if (chosen == nullptr) GTEST_SKIP() << "no comma-decimal locale installed";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%f", 0.5);
  const std::wstring text = xmlFixed6(0.5);
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_STREQ(probe, "0,500000") << chosen;
  EXPECT_EQ(text, L"0.500000");
}

}  // namespace
