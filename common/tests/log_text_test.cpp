#include "vorlan/common/log_text.h"

#include <gtest/gtest.h>

namespace vorlan {
namespace {

TEST(LogText, ControlCharactersCannotEndALine) {
  EXPECT_EQ(escapeControlCharacters("GET /x HTTP/1.1\r\nX-Injected: yes"), "GET /x HTTP/1.1\\r\\nX-Injected: yes");
  EXPECT_EQ(escapeControlCharacters(std::string("a\0b\x1b\x7f\tc", 7)), "a\\x00b\\x1B\\x7F\tc");
  EXPECT_EQ(escapeControlCharacters("caf\xc3\xa9 \\n"), "caf\xc3\xa9 \\n");
}

}  // namespace
}  // namespace vorlan
