#include "vorlan/common/journaled_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "vorlan/testsupport/failing_write.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan {
namespace {

namespace fs = std::filesystem;

using test::readFile;
using test::writeFile;
// The write whose number this is lets half its bytes through and fails.
unsigned& failing = test::FailingWrite::failing;
bool& failed = test::FailingWrite::failed;

// One edit of each kind the editors make, failed at each of its writes in
// turn: two overlapping writes, room claimed past the end (grown) and a
// write into it, or the file cut shorter behind its kept tail. A failed
// edit puts the file back byte for byte and at its old length, leaving
// nothing beside it; the edit that fails nowhere leaves what it wrote.
TEST(JournaledFile, AnEditThatFailsAtAnyWriteLeavesTheFileAsItWas) {
  const std::string old = "0123456789abcdefghij";
  const struct {
    const char* name;
    void (*edit)(JournaledFile&, bool& ok);
    std::string done;
  } cases[] = {
      {"overwrites",
       [](JournaledFile& f, bool& ok) { ok = f.write(2, "xxxxxx", 6) && f.write(4, "yyyyyyyy", 8); },
       "01xxyyyyyyyycdefghij"},
      {"grown",
       [](JournaledFile& f, bool& ok) { ok = f.grow(24) && f.write(18, "zzzzzz", 6) && f.write(0, "w", 1); },
       "w12345678" "9abcdefgh" "zzzzzz"},
      {"cut",
       [](JournaledFile& f, bool& ok) { ok = f.write(0, "vv", 2) && f.keep(10, 10) && f.cut(10) && f.write(8, "uu", 2); },
       "vv234567uu"},
  };
  JournaledFile::setWriteFault(test::FailingWrite::halfOfIt);
  for (const auto& c : cases) {
    for (failing = 0;; ++failing) {
      SCOPED_TRACE(std::string(c.name) + ", write " + std::to_string(failing));
      ASSERT_LT(failing, 10u);
      const fs::path dir = fs::temp_directory_path() / ("journaled_file_test_" + std::to_string(getpid()));
      fs::remove_all(dir);
      fs::create_directories(dir);
      writeFile(dir / "f", old);
      failed = false;
      bool ok = false;
      {
        JournaledFile file(dir / "f", 4);  // past 4 old bytes they go to the journal's file
        c.edit(file, ok);
        EXPECT_EQ(ok, !failed);
        if (ok) {
          file.discard();
        } else {
          EXPECT_TRUE(file.putBack()) << file.error();
        }
      }
      EXPECT_EQ(readFile(dir / "f"), ok ? c.done : old);
      EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
      fs::remove_all(dir);
      if (ok) break;
    }
  }
  JournaledFile::setWriteFault(nullptr);
}

}  // namespace
}  // namespace vorlan
