#include "vorlan/common/text_encoding.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "vorlan/common/json_text.h"

namespace vorlan {
namespace {

TEST(TextEncoding, RoundTripsAcrossEveryForm) {
  const std::string samples[] = {"", "plain.mov", "Ñandú/тест/日本.mxf", "emoji \xF0\x9F\x8E\xAC clip"};
  for (const auto& s : samples) {
    EXPECT_EQ(toUtf8(fromUtf8(s)), s);
    EXPECT_EQ(toUtf8(toUtf16(s)), s);
    EXPECT_EQ(toUtf8(fromUtf16(toUtf16(fromUtf8(s)))), s);
  }
  EXPECT_EQ(fromUtf8("\xF0\x9F\x8E\xAC").size(), 1u);
  EXPECT_EQ(toUtf16("\xF0\x9F\x8E\xAC").size(), 2u);
}

TEST(TextEncoding, WideTextKeepsEveryByteOfAPath) {
  const std::pair<std::string, std::wstring> cases[] = {
      {"\xFF", std::wstring(1, wchar_t(0xDCFF))},
      {"a\xC3", std::wstring(L"a") + wchar_t(0xDCC3)},                       // truncated sequence at the end
      {"\xC0\xAF", {wchar_t(0xDCC0), wchar_t(0xDCAF)}},                    // overlong form of '/'
      {"\xED\xA0\x80", {wchar_t(0xDCED), wchar_t(0xDCA0), wchar_t(0xDC80)}},  // encoded surrogate
      {"/home/caf\xE9/r\xE9sum\xE9.mov", std::wstring(L"/home/caf") + wchar_t(0xDCE9) + L"/r" + wchar_t(0xDCE9) +
                                             L"sum" + wchar_t(0xDCE9) + L".mov"},  // Latin-1 names
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(fromUtf8(in), out);
    EXPECT_EQ(toUtf8(fromUtf8(in)), in);
  }
  // Every byte pair round-trips, valid or not.
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; b += 7) {
      const std::string bytes{static_cast<char>(a), static_cast<char>(b), '\xE2', '\x82'};
      EXPECT_EQ(toUtf8(fromUtf8(bytes)), bytes);
    }
}

TEST(TextEncoding, MalformedInputBecomesReplacementCharactersInUtf16) {
  EXPECT_EQ(toUtf16("\xFF"), u"\uFFFD");
  EXPECT_EQ(toUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(toUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(toUtf8(std::wstring(1, wchar_t(0x110000))), "\xEF\xBF\xBD");
}

TEST(TextEncoding, NullPathIsEmpty) {
  EXPECT_EQ(pathToUtf8(nullptr), "");
  EXPECT_EQ(pathToUtf8(L"/tmp/a"), "/tmp/a");
}

using namespace std::string_literals;

struct NameCase {
  std::string name;    // the bytes of a file name
  std::string line;    // its JSON string as a name line carries it
  std::string marked;  // that string as withStrayBytesMarked gives it
  std::string parsed;  // what a JSON parser reads from the marked string
};

// A name's stray bytes are the escapes of the code points its wide path
// has (U+DC00 plus the byte); valid UTF-8, the escaped pair of a character
// past U+FFFF among it, stays as it is; a parser's reading of the marked
// text comes back to the very bytes.
TEST(JsonText, NameBytesTravelAsTheirWideCodesAndComeBack) {
  const NameCase cases[] = {
      {"caf\xe9.mov", R"("caf\udce9.mov")", R"("caf\u0000e9.mov")", "caf\0e9.mov"s},
      {"caf\xc3\xa9.mov", "\"caf\xc3\xa9.mov\"", "\"caf\xc3\xa9.mov\"", "caf\xc3\xa9.mov"},
      {"/a\xff\xc3/\x80", R"("\/a\udcff\udcc3\/\udc80")", R"("\/a\u0000ff\u0000c3\/\u000080")",
       "/a\0ff\0c3/\0" "80"s},
      {"odd\n\"q\"\t\xe9", R"("odd\n\"q\"\t\udce9")", R"("odd\n\"q\"\t\u0000e9")", "odd\n\"q\"\t\0e9"s},
      {"\xed\xa0\x80", R"("\udced\udca0\udc80")", R"("\u0000ed\u0000a0\u000080")",
       "\0ed\0a0\0" "80"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(jsonString(c.name, StrayBytes::lowSurrogates), c.line);
    EXPECT_EQ(withStrayBytesMarked("{\"filename\":" + c.line + "}"), "{\"filename\":" + c.marked + "}");
    EXPECT_EQ(restoredStrayBytes(c.parsed), c.name);
    std::wstring escapes;
    for (const char32_t code : fromUtf8(c.name))
      if (code >= 0xDC80 && code <= 0xDCFF) escapes += static_cast<wchar_t>(code);
    for (const wchar_t code : escapes) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
      EXPECT_NE(c.line.find(escape), std::string::npos) << escape;
    }
  }
  // The Latin-1 form stays every other writer's.
  EXPECT_EQ(jsonString("caf\xe9"), R"("caf\u00e9")");
}

// Only a lone low half of U+DC80..U+DCFF is a byte; a pair, other escapes,
// an escaped backslash before "udce9" and text outside strings stay; a NUL
// of the text comes back as a NUL.
TEST(JsonText, MarksTouchOnlyTheByteEscapesAndComeBackWhole) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":"\ud800\udce9","b":"\\udce9","c":"\udc7f\udd00"})", R"({"a":"\ud800\udce9","b":"\\udce9","c":"\udc7f\udd00"})"},
      {R"({"a":"\u0000e9\udce9"})", R"({"a":"\u000000e9\u0000e9"})"},
      {R"({"a":"\uDCE9"} udce9 \udce9)", R"({"a":"\u0000e9"} udce9 \udce9)"},
      {"{\"a\":\"x\0y\"}"s, R"({"a":"x\u000000y"})"},
      {R"({"a":"\u12)", R"({"a":"\u12)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(withStrayBytesMarked(in), out) << in;
  EXPECT_EQ(restoredStrayBytes("\0" "00e9\0e9"s), "\0e9\xe9"s);
  EXPECT_EQ(restoredStrayBytes("x\0"s), "x\0"s);
}

}  // namespace
}  // namespace vorlan
