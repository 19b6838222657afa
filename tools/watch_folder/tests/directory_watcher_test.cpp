// The directory watcher in the test process: what it keeps of the entries
// it has met.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "directory_watcher.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

// A folder whose files come and go (each processed and moved away, as a
// watch's next jobs do) keeps the answers of the files that are there, not
// of every file that ever was: a watch runs for weeks.
TEST(DirectoryWatcher, TheAnswersOfFilesThatAreGoneAreNotKept) {
  fx::TempDir folder;
  fs::create_directory(folder / "sub");
  std::vector<std::string> lines;
  vorlan::watch::DirectoryWatcher watcher(folder.str(), true, [&](const std::string& line) { lines.push_back(line); });
  for (int round = 0; round < 5; ++round) {
    std::vector<fs::path> files;
    for (int i = 0; i < 100; ++i) {
      files.push_back(folder / ((i % 2 ? "sub/" : "") + std::to_string(round) + "_" + std::to_string(i) + ".mxf"));
      std::ofstream(files.back(), std::ios::binary);  // empty: no media, without a probe
    }
    watcher.reportExisting();
    EXPECT_EQ(watcher.answersKept(), files.size());
    for (const fs::path& file : files) fs::remove(file);
  }
  watcher.reportExisting();
  EXPECT_EQ(watcher.answersKept(), 0u);
  // The folder is reported (each time its write time changed), no file.
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_NE(line.find("sub\"", 0), std::string::npos) << line;
}

}  // namespace
