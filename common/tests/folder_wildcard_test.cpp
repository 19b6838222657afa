/*
 * Checks folderWildcardMatches against a table of patterns and names, covering letter case, empty
 * names, literal punctuation and UTF-8 characters.
 */
#include "vorlan/common/folder_wildcard.h"

#include <gtest/gtest.h>

namespace {

TEST(FolderWildcard, MatchesAsAFolderSearch) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"ep1_*.wav", "ep1_a.wav", true},
      {"ep1_*.wav", "EP1_A.WAV", true},
      {"ep1_*.wav", "ep2_a.wav", false},
      {"*", "", true},
      {"?", "", false},
      {"t*1*.m?v", "take1.mov", true},
      {"t*1*.m?v", "take2.mov", false},
      // Brackets and backslashes are the characters themselves.
      {"ep[1]_*", "ep[1]_a.wav", true},
      {"ep[1]_*", "ep1_a.wav", false},
      {"take[!x].*", "take1.mov", false},
      {"a\\b.*", "a\\b.mov", true},
      {"a\\b.*", "ab.mov", false},
      // One "?" is one character, not one byte.
      {"caf?.mov", "caf\xC3\xA9.mov", true},
      {"caf??.mov", "caf\xC3\xA9.mov", false},
      // Many stars take bounded time.
      {"*a*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vorlan::folderWildcardMatches(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
  }
}

}  // namespace
