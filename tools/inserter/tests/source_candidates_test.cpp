// The sources a pattern made from the target finds in the source folder.
#include "source_candidates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(SourceCandidates, APatternMatchesAsAFolderSearch) {
  vorlan::test::TempDir dir;
  for (const char* name : {"ep[1]_a.wav", "EP[1]_B.WAV", "ep1_a.wav", "ep[1].wav"}) std::ofstream(dir / name) << "x";
  // A target named "ep[1]" and the pattern "[filename]_*": the brackets are
  // the name's own, and the search ignores letter case.
  const std::vector<std::string> expected = {(dir / "EP[1]_B.WAV").string(), (dir / "ep[1]_a.wav").string()};
  EXPECT_EQ(vorlan::tools::listMatchingFiles(dir.str(), "ep[1]_*.*"), expected);
  EXPECT_TRUE(vorlan::tools::listMatchingFiles((dir / "none").string(), "*").empty());
}

// The pattern is matched against the names of the folder's own entries and
// never joined to the folder as a path, so no pattern (its placeholders
// filled from the target's names and tape id) reaches a file outside the
// folder or below one of its subfolders.
TEST(SourceCandidates, APatternNeverLeadsOutOfTheFolder) {
  vorlan::test::TempDir dir;
  fs::create_directories(dir / "in" / "sub");
  fs::create_directories(dir / "outside");
  for (const char* name : {"in/ep1.wav", "in/sub/ep1.wav", "outside/ep1.wav", "ep1.wav"}) std::ofstream(dir / name) << "x";
  const std::string folder = (dir / "in").string();
  const std::vector<std::string> inFolder = {folder + "/ep1.wav"};
  const struct {
    std::string pattern;
    std::vector<std::string> found;
  } cases[] = {
      {"ep1.wav", inFolder},
      {"*.wav", inFolder},
      {"../ep1.wav", {}},
      {"../*", {}},
      {"../outside/*.wav", {}},
      {"*/../*.wav", {}},
      {"*/*.wav", {}},
      {"sub/ep1.wav", {}},
      {(dir / "outside" / "ep1.wav").string(), {}},
      {"/*", {}},
      {"..", {}},
      {".*", {}},
      {"?", {}},
      {std::string("ep1.wav\0/../x", 13), {}},
      {std::string("ep1\0.wav", 8), {}},
      // "*" is the folder's own entries, its subfolder among them.
      {"*", {folder + "/ep1.wav", folder + "/sub"}},
  };
  for (const auto& c : cases) EXPECT_EQ(vorlan::tools::listMatchingFiles(folder, c.pattern), c.found) << c.pattern;
}

}  // namespace
