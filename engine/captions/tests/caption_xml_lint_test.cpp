// Caption XML documents as a reader we did not write parses them.
#include <gtest/gtest.h>

#include <string>

#include "caption_xml_cases.h"
#include "vorlan/enginecaptions/caption_xml.h"
#include "vorlan/testsupport/run_program.h"

namespace {

using namespace vorlan::enginecaptions;
using namespace vorlan::enginecaptions::testcases;

std::string utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t w : text) {
    const auto c = static_cast<uint32_t>(w);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TEST(CaptionXmlLint, DocumentsParse) {
  struct Case {
    const char* name;
    CaptionBlockList channel, service;
    uint32_t frame;
  } cases[] = {
      {"nothing on screen", {}, {}, 0},
      {"pop-on and a 708 window", {popOn608(14, 0, 0, {u"HI", u"THERE"}, 0)}, {popOn708(49, 99, 4, {u"X"}, 0)}, 0},
      {"cdata end inside the text", {popOn608(0, 0, 0, {u"a]]>b]]]>>"}, 0)}, {popOn708(0, 0, 0, {u"]]>"}, 0)}, 0},
      {"characters XML forbids",
       {popOn608(0, 0, 0, {u"a\x01\x0B\x1F\xFFFE\xFFFF\xD800z\xDFFF"}, 0)},
       {popOn708(0, 0, 0, {u"\xD83D\xDE00\x2026\x2122 <&>"}, 0)},
       0},
      {"roll-up stacks", rollUp608({u"ONE", u"TWO", u"THREE"}, 14, 6, 0), {rollUp708(u"R&D", 50, 0, 0)}, 9},
  };
  const std::wstring xds = L"<xds>\n<current>\n<vchip>TPG: TV-14, V, L</vchip>\n</current>\n</xds>\n";
  for (const Case& c : cases) {
    for (const std::wstring& fragment : {std::wstring(), xds}) {
      const std::wstring doc = captionFrameXml(fragment, {{1, ccElement(cea608WindowXml(c.channel, c.frame))}},
                                               {{1, ccElement(cea708WindowXml(c.service, c.frame))}});
      vorlan::test::RunOptions options;
      options.stdinData = utf8(doc);
      const auto lint = vorlan::test::runProgram("/usr/bin/xmllint", {"--noout", "-"}, options);
      EXPECT_EQ(lint.code, 0) << c.name << "\n" << lint.err << options.stdinData;
      EXPECT_EQ(lint.err, "") << c.name;
    }
  }
}

}  // namespace
