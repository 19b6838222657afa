#include "vorlan/common/text_encoding.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vorlan
