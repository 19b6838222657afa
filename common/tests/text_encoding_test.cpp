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

TEST(TextEncoding, MalformedInputBecomesReplacementCharacters) {
  const std::pair<std::string, std::wstring> cases[] = {
      {"\xFF", L"\uFFFD"},
      {"a\xC3", L"a\uFFFD"},                    // truncated sequence at the end
      {"\xC0\xAF", L"\uFFFD\uFFFD"},           // overlong form of '/'
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(fromUtf8(in), out);
  EXPECT_EQ(toUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(toUtf8(std::wstring(1, wchar_t(0x110000))), "\xEF\xBF\xBD");
}

TEST(TextEncoding, NullPathIsEmpty) {
  EXPECT_EQ(pathToUtf8(nullptr), "");
  EXPECT_EQ(pathToUtf8(L"/tmp/a"), "/tmp/a");
}

}  // namespace
}  // namespace vorlan
