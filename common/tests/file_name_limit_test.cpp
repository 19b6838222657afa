/*
 * Checks that file names are cut to a byte limit without splitting a UTF-8 character, and that a
 * name wrapped in a prefix and suffix is shortened in its middle part only.
 */
#include "vorlan/common/file_name_limit.h"

#include <gtest/gtest.h>

namespace vorlan {
namespace {

TEST(FileNameLimit, CutsAtTheEndOfACharacter) {
  struct Case {
    std::string name;
    size_t bytes;
    std::string cut;
  };
  // With 3 bytes allowed, "a" and two of the next character's three bytes would fit, so the cut
  // falls back to 1.
  const Case cases[] = {
      {"clip.mov", 20, "clip.mov"},
      {"clip.mov", 4, "clip"},
      {"a\xE6\x97\xA5", 3, "a"},             // U+65E5 would be split: it goes whole
      {"a\xE6\x97\xA5", 4, "a\xE6\x97\xA5"},
      {"\xD0\x96\xD0\x96", 3, "\xD0\x96"},  // U+0416 twice
      {"\xff\x80\x80\x80\x80x", 4, "\xff\x80\x80\x80"},  // not UTF-8: cut between bytes
  };
  for (const Case& c : cases) EXPECT_EQ(cutFileName(c.name, c.bytes), c.cut) << c.name << " " << c.bytes;
}

TEST(FileNameLimit, AHiddenNameAroundALongNameFits) {
  const std::string name(250, 'n');
  // The prefix takes 1 byte and the suffix 13, which leaves 255 - 14 = 241 for the name.
  const std::string hidden = nameAround(".", name, ".part-4194304");
  EXPECT_EQ(hidden.size(), kMaxFileNameBytes);
  EXPECT_EQ(hidden, "." + name.substr(0, 241) + ".part-4194304");
  EXPECT_EQ(nameAround(".", "clip.mov", ".part-7"), ".clip.mov.part-7");
}

}  // namespace
}  // namespace vorlan
