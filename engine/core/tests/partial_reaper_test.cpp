// The reaper program of a process that died mid-job: it removes and writes
// back only inside what it watches, whatever has taken a watched name by
// the time it does its work.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "vorlan/common/reaper_process.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/core/partial_watch.h"
#include "vorlan/core/target_file.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::core {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

fs::path reaperProgram() { return test::distDir() / "plugins" / "vorlan_partial_reaper"; }

// Whether the reaper has set itself up and waits in the read of its input.
bool waitsOnInput(pid_t pid) {
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, descriptor;
  return syscall >> number >> descriptor && number == std::to_string(SYS_read) && descriptor == "0x0";
}

void waitUntilWaitingOnInput(pid_t pid) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!waitsOnInput(pid)) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the reaper never waited on its input";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The watching process dies: its end of the reaper's input closes without
// the "done" byte. Returns once the reaper has done its work and exited.
void dieUnder(ReaperProcess& reaper) {
  ::close(reaper.socket);
  int status = 0;
  while (::waitpid(reaper.pid, &status, 0) < 0 && errno == EINTR) {
  }
  reaper = {};
}

void appendRecord(std::string& journal, uint32_t kind, uint64_t file, uint64_t offset, const std::string& bytes) {
  const JournalRecordHead head{kJournalRecordMagic, kind, file, offset, bytes.size()};
  journal.append(reinterpret_cast<const char*>(&head), sizeof head);
  journal += bytes;
}

// A journal that puts "OLD" back at the start of edited (the file under that
// name now) and gives it its old length of 3; identified: the file's record
// holds its identity, as the journal writes it, else as older journals did.
void writeJournal(const fs::path& journal, const fs::path& edited, bool identified = true) {
  std::string records;
  std::string body;
  if (identified) {
    struct stat st {};
    ASSERT_EQ(::stat(edited.c_str(), &st), 0);
    const uint64_t identity[2] = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    body.assign(reinterpret_cast<const char*>(identity), sizeof identity);
  }
  body += edited.string();
  appendRecord(records, identified ? kJournalIdentifiedFileRecord : kJournalFileRecord, 0, 3, body);
  appendRecord(records, kJournalRangeRecord, 0, 0, "OLD");
  writeFile(journal, records);
  fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(PartialReaper, JournalIsPutBackIntoItsFile) {
  ASSERT_TRUE(fs::exists(reaperProgram()));
  TempDir dir("reaper_journal");
  writeFile(dir / "edited", "NEW and more");
  writeJournal(dir / ".edited.undo", dir / "edited");
  ReaperProcess reaper = startReaper(reaperProgram(), {"--journal", (dir / ".edited.undo").string()});
  ASSERT_TRUE(reaper.running());
  dieUnder(reaper);
  EXPECT_EQ(readFile(dir / "edited"), "OLD");
  EXPECT_FALSE(fs::exists(dir / ".edited.undo"));
}

// Another file renamed over the edited one (which went to another name)
// before the reaper works: neither is written into or cut, and the journal
// stays for whoever looks, the reaper telling of the failure.
TEST(PartialReaper, JournalIsNeverPutBackIntoAnotherFileUnderItsName) {
  ASSERT_TRUE(fs::exists(reaperProgram()));
  TempDir dir("reaper_journal_renamed");
  writeFile(dir / "edited", "NEW and more");
  writeJournal(dir / ".edited.undo", dir / "edited");
  ReaperProcess reaper = startReaper(reaperProgram(), {"--journal", (dir / ".edited.undo").string()});
  ASSERT_TRUE(reaper.running());
  waitUntilWaitingOnInput(reaper.pid);
  fs::rename(dir / "edited", dir / "renamed");
  writeFile(dir / "other", "another file's content");
  fs::rename(dir / "other", dir / "edited");
  ::close(reaper.socket);
  int status = 0;
  while (::waitpid(reaper.pid, &status, 0) < 0 && errno == EINTR) {
  }
  reaper = {};
  EXPECT_EQ(readFile(dir / "edited"), "another file's content");
  EXPECT_EQ(readFile(dir / "renamed"), "NEW and more");
  EXPECT_TRUE(fs::exists(dir / ".edited.undo"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
}

// A journal whose file record holds no identity (one written before the
// records had it) cannot tell the edited file from another under its name:
// nothing is written back, and it stays.
TEST(PartialReaper, JournalWithoutTheFilesIdentityIsKept) {
  ASSERT_TRUE(fs::exists(reaperProgram()));
  TempDir dir("reaper_journal_unidentified");
  writeFile(dir / "edited", "NEW and more");
  writeJournal(dir / ".edited.undo", dir / "edited", false);
  ReaperProcess reaper = startReaper(reaperProgram(), {"--journal", (dir / ".edited.undo").string()});
  ASSERT_TRUE(reaper.running());
  dieUnder(reaper);
  EXPECT_EQ(readFile(dir / "edited"), "NEW and more");
  EXPECT_TRUE(fs::exists(dir / ".edited.undo"));
}

// What has taken the names the reaper watches by the time it works: a link
// to a file or folder outside them, or another folder.
TEST(PartialReaper, NeverWritesOrRemovesOutsideWhatItWatches) {
  ASSERT_TRUE(fs::exists(reaperProgram()));
  struct Case {
    const char* what;
    // Makes the watched tree, returns the reaper's arguments.
    std::function<std::vector<std::string>(const TempDir&)> start;
    // Puts something else under the watched name while the job runs.
    std::function<void(const TempDir&)> meanwhile;
    // Files outside what is watched, that must keep their content.
    std::vector<std::string> untouched;
    // Files inside what is watched, that must go.
    std::vector<std::string> removed;
  };
  const Case cases[] = {
      {"edited file replaced by a link to another file",
       [](const TempDir& d) {
         writeFile(d / "edited", "NEW and more");
         writeJournal(d / ".edited.undo", d / "edited");
         return std::vector<std::string>{"--journal", (d / ".edited.undo").string()};
       },
       [](const TempDir& d) {
         fs::remove(d / "edited");
         fs::create_symlink(d / "other", d / "edited");
       },
       {"other"},
       {}},
      {"temporary target's folder replaced by a link to another folder",
       [](const TempDir& d) {
         fs::create_directory(d / "target");
         writeFile(d / "target" / "clip.partial", "part");
         return std::vector<std::string>{(d / "target").string(), "clip.partial"};
       },
       [](const TempDir& d) {
         fs::rename(d / "target", d / "moved");
         fs::create_directory(d / "outside");
         writeFile(d / "outside" / "clip.partial", "another's");
         fs::create_symlink(d / "outside", d / "target");
       },
       {"outside/clip.partial"},
       {"moved/clip.partial"}},
      {"clip folder the job makes, a link to another folder instead",
       [](const TempDir& d) {
         return std::vector<std::string>{"--clip", (d / "clip").string(), "made"};
       },
       [](const TempDir& d) {
         fs::create_directory(d / "outside");
         writeFile(d / "outside" / ".a.mxf.partial", "another's");
         fs::create_symlink(d / "outside", d / "clip");
       },
       {"outside/.a.mxf.partial"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir("reaper_outside");
    writeFile(dir / "other", "another file's content");
    ReaperProcess reaper = startReaper(reaperProgram(), c.start(dir));
    ASSERT_TRUE(reaper.running());
    waitUntilWaitingOnInput(reaper.pid);
    c.meanwhile(dir);
    // The reaper waits on its input: what it sees at start is the tree as
    // start made it, what it works on is the tree as meanwhile left it.
    dieUnder(reaper);
    EXPECT_EQ(readFile(dir / "other"), "another file's content");
    for (const std::string& name : c.untouched) EXPECT_TRUE(fs::exists(dir / name)) << name;
    for (const std::string& name : c.removed) EXPECT_FALSE(fs::exists(dir / name)) << name;
  }
}

// The watch a job keeps over its temporary target, its process killed: a
// child process starts the watch and ends without ending it. The temporary
// file and the writer's own partial files of it go; the older target under
// the target's own name and the files beside it that share its stem stay,
// with or without an extension on the target.
TEST(PartialReaper, KilledJobTakesOnlyItsTemporaryTarget) {
  ASSERT_TRUE(fs::exists(reaperProgram()));
  struct Case {
    const char* target;
    std::vector<std::string> neighbours;
  };
  const Case cases[] = {
      {"clip.mov", {"clip", "clip.wav"}},
      {"clip", {"clip.mov", "clip.xml"}},
      {".hidden", {"hidden", "hidden.mov"}},
  };
  // The reaper outlives the watching child: it is handed to this process.
  struct Subreaper {
    Subreaper() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } subreaper;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    TempDir dir("reaper_watch");
    writeFile(dir / c.target, "older target");
    for (const std::string& name : c.neighbours) writeFile(dir / name, "neighbour");
    const std::string temporary = pathToUtf8(temporaryTargetPath(fromUtf8((dir / c.target).string())).c_str());
    writeFile(temporary, "partial");
    writeFile(temporary + ".index", "the writer's own partial file");
    int pidPipe[2];
    ASSERT_EQ(::pipe(pidPipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      PartialWatch watch(reaperProgram().string(), temporary);
      // The reaper is this process's one child.
      std::ifstream children("/proc/self/task/" + std::to_string(::gettid()) + "/children");
      pid_t reaper = -1;
      children >> reaper;
      const ssize_t put = ::write(pidPipe[1], &reaper, sizeof reaper);
      ::_exit(watch.watching() && put == sizeof reaper ? 0 : 1);
    }
    ::close(pidPipe[1]);
    pid_t reaper = -1;
    ASSERT_EQ(::read(pidPipe[0], &reaper, sizeof reaper), static_cast<ssize_t>(sizeof reaper));
    ::close(pidPipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GT(reaper, 0);
    ASSERT_EQ(::waitpid(reaper, &status, 0), reaper);
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_FALSE(fs::exists(temporary + ".index"));
    ASSERT_TRUE(fs::exists(dir / c.target)) << "the older target went";
    EXPECT_EQ(readFile(dir / c.target), "older target");
    for (const std::string& name : c.neighbours) EXPECT_TRUE(fs::exists(dir / name)) << name;
  }
}

}  // namespace
}  // namespace vorlan::core
