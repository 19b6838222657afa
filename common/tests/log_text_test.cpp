/*
 * Checks that control characters in logged text are written as visible escapes, so that a value
 * cannot start a log line of its own, and that they are detected at any position.
 */
#include "vorlan/common/log_text.h"

#include <gtest/gtest.h>

namespace vorlan {
namespace {

TEST(LogText, ControlCharactersCannotEndALine) {
  EXPECT_EQ(escapeControlCharacters("GET /x HTTP/1.1\r\nX-Injected: yes"), "GET /x HTTP/1.1\\r\\nX-Injected: yes");
  // The length is given because the text holds a NUL. The tab stays as it is.
  EXPECT_EQ(escapeControlCharacters(std::string("a\0b\x1b\x7f\tc", 7)), "a\\x00b\\x1B\\x7F\tc");
  EXPECT_EQ(escapeControlCharacters("caf\xc3\xa9 \\n"), "caf\xc3\xa9 \\n");
}

TEST(LogText, ControlCharactersAreFoundWhereverTheyAre) {
  EXPECT_FALSE(hasControlCharacters(""));
  EXPECT_FALSE(hasControlCharacters("caf\xc3\xa9 token+/="));
  // A tab counts here, although the escaping leaves it alone.
  for (const std::string& text : {std::string("a\tb"), std::string("a\nb"), std::string("\r"), std::string("a\0", 2),
                                  std::string("\x7f"), std::string("\x1b[2J")})
    EXPECT_TRUE(hasControlCharacters(text)) << escapeControlCharacters(text);
}

}  // namespace
}  // namespace vorlan
