#include "vorlan/mxf/undo_journal.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <string>

#include "vorlan/mxf/file.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::mxf {
namespace {

namespace fs = std::filesystem;

using test::readFile;
using test::writeFile;

// Another file renamed over the one an insert opened, in the instant before
// the insert keeps its first range: the journal names the file opened, so
// the reaper of the killed insert writes nothing into the other and tells
// the failure (it keeps the journal) instead of removing the journal as if
// the insert had been put back.
TEST(MxfUndoJournal, AFileRenamedOverTheOpenedOneBeforeItsFirstRangeIsNotTakenForIt) {
  const fs::path reaper = test::distDir() / "plugins" / "vorlan_partial_reaper";
  ASSERT_TRUE(fs::exists(reaper));
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const test::TempDir dir("mxf_undo_journal_renamed");
  const std::string old = "0123456789abcdefghij";
  const std::string another = "another file's content, longer than the old";
  writeFile(dir / "f", old);
  writeFile(dir / "other", another);
  const pid_t insert = ::fork();
  ASSERT_GE(insert, 0);
  if (insert == 0) {
    vorlan::UndoJournal::setReaper(reaper);
    File file(dir / "f", File::Mode::Update);
    fs::rename(dir / "f", dir / "renamed");
    fs::rename(dir / "other", dir / "f");
    UndoJournal journal(dir / "f");
    journal.keep(file, 2, 6);
    file.seek(2);
    file.write("xxxxxx", 6);
    file.flush();
    ::raise(SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(insert, &status, 0), insert);
  ASSERT_TRUE(WIFSIGNALED(status));
  int reaped = 0;
  ASSERT_GT(::waitpid(-1, &reaped, 0), 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(WIFEXITED(reaped) && WEXITSTATUS(reaped) != 0);
  EXPECT_EQ(readFile(dir / "f"), another);
  EXPECT_EQ(readFile(dir / "renamed"), "01xxxxxx89abcdefghij");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);  // the journal stays
}

}  // namespace
}  // namespace vorlan::mxf
