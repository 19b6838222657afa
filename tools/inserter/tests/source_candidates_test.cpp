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

}  // namespace
