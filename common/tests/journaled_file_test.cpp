#include "vorlan/common/journaled_file.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <string>

#include "vorlan/testsupport/failing_write.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan {
namespace {

namespace fs = std::filesystem;

using test::readFile;
using test::writeFile;
// The write whose number this is lets half its bytes through and fails.
unsigned& failing = test::FailingWrite::failing;
bool& failed = test::FailingWrite::failed;

struct Edit {
  const char* name;
  void (*edit)(JournaledFile&, bool& ok);
  std::string done;
};
const std::string old = "0123456789abcdefghij";
// The engine's reaper of the runnable tree.
fs::path reaper() { return test::distDir() / "plugins" / "vorlan_partial_reaper"; }
// One edit of each kind the editors make: two overlapping writes, room
// claimed past the end (grown) and a write into it, or the file cut shorter
// behind its kept tail.
const Edit edits[] = {
    {"overwrites", [](JournaledFile& f, bool& ok) { ok = f.write(2, "xxxxxx", 6) && f.write(4, "yyyyyyyy", 8); },
     "01xxyyyyyyyycdefghij"},
    {"grown", [](JournaledFile& f, bool& ok) { ok = f.grow(24) && f.write(18, "zzzzzz", 6) && f.write(0, "w", 1); },
     "w12345678" "9abcdefgh" "zzzzzz"},
    {"cut",
     [](JournaledFile& f, bool& ok) { ok = f.write(0, "vv", 2) && f.keep(10, 10) && f.cut(10) && f.write(8, "uu", 2); },
     "vv234567uu"},
};

// Each edit failed at each of its writes in turn, with and without the
// reaper watching its journal: a failed edit puts the file back byte for
// byte and at its old length, leaving nothing beside it; the edit that
// fails nowhere leaves what it wrote.
TEST(JournaledFile, AnEditThatFailsAtAnyWriteLeavesTheFileAsItWas) {
  JournaledFile::setWriteFault(test::FailingWrite::halfOfIt);
  for (const bool watched : {false, true})
  for (const auto& c : edits) {
    UndoJournal::setReaper(watched ? reaper() : fs::path());
    for (failing = 0;; ++failing) {
      SCOPED_TRACE(std::string(c.name) + (watched ? ", watched" : "") + ", write " + std::to_string(failing));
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
  UndoJournal::setReaper("");
}

// Each edit killed (SIGKILL) at each of its writes in turn, its bytes kept
// but not yet written: the reaper puts the file back byte for byte and at
// its old length and removes the journal; the edit that is not killed
// leaves what it wrote and no journal.
TEST(JournaledFile, AnEditKilledAtAnyWriteIsPutBackByTheReaper) {
  // The reaper, left by the killed edit, becomes this process's child.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ASSERT_TRUE(fs::exists(reaper()));
  UndoJournal::setReaper(reaper());
  JournaledFile::setWriteFault([](unsigned write, uint64_t, size_t n) -> size_t {
    if (write == failing) ::raise(SIGKILL);
    return n;
  });
  for (const auto& c : edits) {
    for (failing = 0;; ++failing) {
      SCOPED_TRACE(std::string(c.name) + ", killed at write " + std::to_string(failing));
      ASSERT_LT(failing, 10u);
      const test::TempDir dir("journaled_file_kill");
      writeFile(dir / "f", old);
      const pid_t edit = ::fork();
      ASSERT_GE(edit, 0);
      if (edit == 0) {
        bool ok = false;
        JournaledFile file(dir / "f", 4);
        c.edit(file, ok);
        if (ok) file.discard();
        ::_exit(ok ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(edit, &status, 0), edit);
      const bool killed = WIFSIGNALED(status);
      if (killed) {
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        // The reaper's end: it removes the journal as the last thing it does.
        int reaped = 0;
        EXPECT_GT(::waitpid(-1, &reaped, 0), 0);
        EXPECT_TRUE(WIFEXITED(reaped) && WEXITSTATUS(reaped) == 0);
      } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      }
      EXPECT_EQ(readFile(dir / "f"), killed ? old : c.done);
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
      if (!killed) break;
    }
  }
  JournaledFile::setWriteFault(nullptr);
  UndoJournal::setReaper("");
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Another file renamed over the edited one (itself renamed away) once the
// edit has written: neither the reaper of the killed edit nor the put-back
// of the edit that failed writes into either of them or cuts them, and the
// failure is told (the reaper keeps the journal).
TEST(JournaledFile, AnotherFileRenamedOverTheEditedOneIsNeverPutBackInto) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ASSERT_TRUE(fs::exists(reaper()));
  UndoJournal::setReaper(reaper());
  static fs::path folder;
  const test::TempDir dir("journaled_file_renamed");
  folder = dir.path();
  const std::string another = "another file's content, longer than the old";
  const auto swap = [] {
    fs::rename(folder / "f", folder / "renamed");
    fs::rename(folder / "other", folder / "f");
  };
  writeFile(dir / "f", old);
  writeFile(dir / "other", another);
  const pid_t edit = ::fork();
  ASSERT_GE(edit, 0);
  if (edit == 0) {
    JournaledFile::setWriteFault([](unsigned write, uint64_t, size_t n) -> size_t {
      if (write == 1) {
        fs::rename(folder / "f", folder / "renamed");
        fs::rename(folder / "other", folder / "f");
        ::raise(SIGKILL);
      }
      return n;
    });
    JournaledFile file(dir / "f", 4);
    const bool ok = file.write(2, "xxxxxx", 6) && file.grow(24) && file.write(18, "zz", 2);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(edit, &status, 0), edit);
  ASSERT_TRUE(WIFSIGNALED(status));
  int reaped = 0;
  ASSERT_GT(::waitpid(-1, &reaped, 0), 0);
  EXPECT_TRUE(WIFEXITED(reaped) && WEXITSTATUS(reaped) != 0);
  EXPECT_EQ(readFile(dir / "f"), another);
  EXPECT_EQ(readFile(dir / "renamed"), "01xxxxxx89abcdefghij");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);  // the journal stays

  // In process: the edit closed its file, which is opened again by name to
  // be put back.
  UndoJournal::setReaper("");
  const test::TempDir here("journaled_file_renamed_here");
  folder = here.path();
  writeFile(here / "f", old);
  writeFile(here / "other", another);
  {
    JournaledFile file(here / "f", 4);
    ASSERT_TRUE(file.write(2, "xxxxxx", 6) && file.grow(24));
    ASSERT_TRUE(file.close());
    swap();
    EXPECT_FALSE(file.putBack());
    EXPECT_FALSE(file.error().empty());
  }
  EXPECT_EQ(readFile(here / "f"), another);
  EXPECT_EQ(readFile(here / "renamed"), std::string("01xxxxxx89abcdefghij") + std::string(4, '\0'));
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace vorlan
