// vorlan_move as the copy and move jobs run it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "vorlan/common/exit_status.h"
#include "vorlan/testsupport/killed_when_stopped.h"
#include "vorlan/testsupport/not_regular_files.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

const fs::path kTool = fx::distDir() / "plugins" / "vorlan_move";

fx::RunResult moveTool(const std::vector<std::string>& args) { return fx::runProgram(kTool, args, {}); }

std::vector<std::string> args(const fs::path& source, const fs::path& targetDirectory, const std::string& pattern,
                              std::vector<std::string> extra = {}) {
  std::vector<std::string> a = {"--source=" + source.string(), "--targetDirectory=" + targetDirectory.string(),
                                "--root=/nowhere", "--filenamePattern=" + pattern};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

bool sameBytes(const fs::path& a, const fs::path& b) {
  return fx::runProgram("/usr/bin/cmp", {"-s", a.string(), b.string()}, {}).code == 0;
}

// Nothing but the named entries in a folder: no part files left over.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(MoveTool, CopiesAndMovesFilesUnderThePatternName) {
  fx::TempDir in, out;
  const struct {
    const char* name;
    const char* pattern;
    const char* target;
  } cases[] = {
      {"clip.mxf", "[filename]_proxy", "clip_proxy.mxf"},
      {"a.b.mxf", "[filename]-[filename]", "a.b-a.b.mxf"},
      {"clip.", "master", "master"},
      {".hidden", "[filename]", ".hidden"},
      {"odd name \"q\"\n\xff.mov", "[filename]", "odd name \"q\"\n\xff.mov"},
      {"take.mov", "", ".mov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    fx::writeFile(in / c.name, std::string("content of ") + c.name);
    const auto r = moveTool(args(in / c.name, out.path(), c.pattern, {"-c"}));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.err, (out / c.target).string());
    EXPECT_TRUE(sameBytes(in / c.name, out / c.target));
    const auto moved = moveTool(args(in / c.name, out.path(), c.pattern));
    ASSERT_EQ(moved.code, 0) << moved.out;
    EXPECT_FALSE(fs::exists(in / c.name));
    EXPECT_EQ(fx::readFile(out / c.target), std::string("content of ") + c.name);
  }
  EXPECT_EQ(entries(in.path()).size(), 0u);
  EXPECT_EQ(entries(out.path()).size(), std::size(cases));
}

TEST(MoveTool, ExistingTargetsAndOverride) {
  fx::TempDir in, out;
  fx::writeFile(in / "a.mov", "new");
  fx::writeFile(out / "a.mov", "old");
  auto r = moveTool(args(in / "a.mov", out.path(), "[filename]", {"-c"}));
  EXPECT_EQ(r.code, 11);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("copy_file: File exists: \"" + (in / "a.mov").string() + "\", \"", 0), 0u) << r.out;
  EXPECT_EQ(fx::readFile(out / "a.mov"), "old");
  r = moveTool(args(in / "a.mov", out.path(), "[filename]", {"-c", "--override"}));
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(fx::readFile(out / "a.mov"), "new");
  // Copying a file onto itself fails even with override, and keeps it.
  r = moveTool(args(out / "a.mov", out.path(), "[filename]", {"-c", "--override"}));
  EXPECT_EQ(r.code, 11);
  EXPECT_EQ(fx::readFile(out / "a.mov"), "new");
  // Moving onto itself with override keeps it too.
  r = moveTool(args(out / "a.mov", out.path(), "[filename]", {"--override"}));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(fx::readFile(out / "a.mov"), "new");
  // A move replaces an existing file with or without override.
  fx::writeFile(in / "a.mov", "newer");
  EXPECT_EQ(moveTool(args(in / "a.mov", out.path(), "[filename]")).code, 0);
  EXPECT_EQ(fx::readFile(out / "a.mov"), "newer");
  EXPECT_EQ(entries(out.path()), std::vector<std::string>{"a.mov"});
}

TEST(MoveTool, FoldersAndTrees) {
  fx::TempDir in, out;
  fs::create_directories(in / "clip" / "sub");
  fx::writeFile(in / "clip" / "v1.mxf", "v");
  fx::writeFile(in / "clip" / "sub" / "a1.mxf", "a");
  auto r = moveTool(args(in / "clip", out.path(), "[filename]", {"-c"}));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(sameBytes(in / "clip" / "sub" / "a1.mxf", out / "clip" / "sub" / "a1.mxf"));
  // A file already in the target tree fails the folder copy, override or not.
  r = moveTool(args(in / "clip", out.path(), "[filename]", {"-c", "--override"}));
  EXPECT_EQ(r.code, 11);
  // A folder moves onto an existing non-empty folder only by failing.
  r = moveTool(args(in / "clip", out.path(), "[filename]", {"--override"}));
  EXPECT_EQ(r.code, 11);
  EXPECT_TRUE(fs::exists(in / "clip" / "v1.mxf"));
  r = moveTool(args(in / "clip", out / "moved", "[filename]"));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(fx::readFile(out / "moved" / "clip" / "sub" / "a1.mxf"), "a");
}

// A folder moved with override onto a file: the file is replaced only once
// the folder has its name. A rename that fails (here: the file lies inside
// the folder itself) leaves the file, and the folder, as they were.
TEST(MoveTool, AFolderThatCannotTakeTheNameOfAFileLeavesTheFile) {
  fx::TempDir in, out;
  const struct {
    fs::path targetDirectory;
    int code;
  } cases[] = {{in / "clip", 11}, {out.path(), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.targetDirectory.string());
    fs::create_directories(in / "clip");
    fx::writeFile(in / "clip" / "v1.mxf", "v");
    fx::writeFile(c.targetDirectory / "clip", "old file");
    const auto r = moveTool(args(in / "clip", c.targetDirectory, "[filename]", {"--override"}));
    EXPECT_EQ(r.code, c.code) << r.out;
    if (c.code != 0) {
      EXPECT_EQ(fx::readFile(in / "clip" / "clip"), "old file");
      EXPECT_EQ(entries(in / "clip"), (std::vector<std::string>{"clip", "v1.mxf"}));
    } else {
      EXPECT_EQ(fx::readFile(out / "clip" / "v1.mxf"), "v");
      EXPECT_EQ(entries(out.path()), std::vector<std::string>{"clip"});
      EXPECT_FALSE(fs::exists(in / "clip"));
    }
  }
}

// A folder does not take the place of an empty folder of its name unless
// override asks for it.
// Also where the file system has no rename that refuses to replace: the
// name is then claimed before the folder takes it.
TEST(MoveTool, AFolderMovesOntoAnEmptyFolderOnlyWithOverride) {
  const struct {
    std::vector<std::string> extra;
    bool targetThere;
    int code;
  } cases[] = {{{}, true, 11}, {{"--override"}, true, 0}, {{}, false, 0}};
  const fx::RunOptions fileSystems[] = {{}, {.env = {{"LD_PRELOAD", VORLAN_NO_HARD_LINKS_LIBRARY}}}};
  for (const auto& options : fileSystems) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.code) + (options.env.empty() ? "" : " without no-replace rename"));
      fx::TempDir in, out;
      fs::create_directories(in / "clip");
      fx::writeFile(in / "clip" / "v1.mxf", "v");
      if (c.targetThere) fs::create_directories(out / "clip");
      const auto r = fx::runProgram(kTool, args(in / "clip", out.path(), "[filename]", c.extra), options);
      EXPECT_EQ(r.code, c.code) << r.out;
      EXPECT_EQ(fs::exists(in / "clip" / "v1.mxf"), c.code != 0);
      EXPECT_EQ(fs::exists(out / "clip" / "v1.mxf"), c.code == 0);
      EXPECT_EQ(entries(out.path()), (std::vector<std::string>{"clip"}));
    }
  }
}

// On a file system that keeps no second link to a file and has no rename
// that refuses to replace, a copy still takes a free name and still leaves
// a file that is there alone; folders are copied and moved as well.
TEST(MoveTool, CopiesAndMovesOnAFileSystemWithoutHardLinks) {
  fx::TempDir in, out;
  fs::create_directories(in / "clip");
  fx::writeFile(in / "clip" / "v1.mxf", "v");
  fx::writeFile(in / "a.mov", "new");
  const fx::RunOptions withoutLinks{.env = {{"LD_PRELOAD", VORLAN_NO_HARD_LINKS_LIBRARY}}};
  const struct {
    fs::path source;
    std::vector<std::string> extra;
    int code;
    const char* target;
    const char* content;
  } cases[] = {
      {in / "a.mov", {"-c"}, 0, "a.mov", "new"},
      {in / "a.mov", {"-c"}, 11, "a.mov", "new"},
      {in / "clip", {"-c"}, 0, "clip/v1.mxf", "v"},
      {in / "clip", {}, 11, "clip/v1.mxf", "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.filename().string() + " " + std::to_string(c.code));
    const auto r = fx::runProgram(kTool, args(c.source, out.path(), "[filename]", c.extra), withoutLinks);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_EQ(fx::readFile(out / c.target), c.content);
  }
  fx::writeFile(out / "a.mov", "old");
  EXPECT_EQ(fx::runProgram(kTool, args(in / "a.mov", out.path(), "[filename]", {"-c"}), withoutLinks).code, 11);
  EXPECT_EQ(fx::readFile(out / "a.mov"), "old");
  EXPECT_EQ(entries(out.path()), (std::vector<std::string>{"a.mov", "clip"}));
  EXPECT_TRUE(fs::exists(in / "clip" / "v1.mxf"));
}

// The next jobs take the target from standard error: a target that
// cannot be written there (a full disk) is no success.
TEST(MoveTool, ATargetThatCannotBeWrittenOutIsAFailure) {
  fx::TempDir in, out;
  fx::writeFile(in / "a.mov", "a");
  std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>/dev/full", kTool.string()};
  const auto a = args(in / "a.mov", out.path(), "[filename]", {"-c"});
  shell.insert(shell.end(), a.begin(), a.end());
  EXPECT_EQ(fx::runProgram("/bin/sh", shell, {}).code, 4);
}

TEST(MoveTool, AFolderCopyNeverCopiesItsOwnCopy) {
  // Left to grow, each case copied the folder into its copy until the path
  // grew too long: a loop through a link 40 times, a target inside the
  // source hundreds of times.
  const auto count = [](const fs::path& folder, const std::string& name) {
    size_t found = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      found += e.path().filename() == name ? 1 : 0;
    return found;
  };
  fx::TempDir in, out;
  fs::create_directories(in / "clip" / "sub");
  fx::writeFile(in / "clip" / "sub" / "a1.mxf", "a");
  fs::create_directory_symlink("..", in / "clip" / "sub" / "back");
  auto r = moveTool(args(in / "clip", out.path(), "[filename]", {"-c"}));
  EXPECT_EQ(r.code, 11) << r.out;
  EXPECT_NE((r.out + r.err).find("Too many levels of symbolic links"), std::string::npos) << r.out << r.err;
  EXPECT_LE(count(out.path(), "a1.mxf"), 1u);

  fs::remove(in / "clip" / "sub" / "back");
  r = moveTool(args(in / "clip", in / "clip" / "sub", "[filename]_copy", {"-c"}));
  EXPECT_EQ(r.code, 11) << r.out;
  EXPECT_EQ(entries(in / "clip" / "sub"), (std::vector<std::string>{"a1.mxf"}));
  // A link elsewhere is still followed, as before.
  fs::create_directory_symlink(out.path(), in / "clip" / "elsewhere");
  fx::writeFile(out / "b1.mxf", "b");
  fx::TempDir copies;
  r = moveTool(args(in / "clip", copies.path(), "[filename]", {"-c"}));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(fx::readFile(copies / "clip" / "elsewhere" / "b1.mxf"), "b");
}

TEST(MoveTool, SparseFilesStaySparseAndIdentical) {
  fx::TempDir in, out;
  const fs::path source = in / "sparse.bin";
  {
    std::ofstream file(source, std::ios::binary);
    file << "head";
    file.seekp(std::streamoff(1) << 29);
    file << "middle";
    file.seekp(std::streamoff(3) << 29);
    file << "tail";
  }
  const auto r = moveTool(args(source, out.path(), "[filename]", {"-c"}));
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(fs::file_size(out / "sparse.bin"), fs::file_size(source));
  EXPECT_TRUE(sameBytes(source, out / "sparse.bin"));
  struct stat status {};
  ASSERT_EQ(::stat((out / "sparse.bin").c_str(), &status), 0);
  EXPECT_LT(status.st_blocks * 512, 64 << 20) << "the holes were written out";
}

TEST(MoveTool, AFailedCopyLeavesNoPartialTargetAndKeepsTheSource) {
  fx::TempDir in, out;
  fx::writeFile(in / "big.mov", std::string(1 << 20, 'x'));
  // Files of this process may not grow past 64 KiB: the write fails part-way.
  const auto r = fx::runProgram("/bin/sh",
                                {"-c", "ulimit -f 64; trap '' XFSZ; exec \"$0\" \"$@\"", kTool.string(),
                                 "--source=" + (in / "big.mov").string(), "--targetDirectory=" + out.str(),
                                 "--root=/", "--filenamePattern=[filename]", "-c"},
                                {});
  EXPECT_EQ(r.code, 11) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(entries(out.path()), std::vector<std::string>{});
  EXPECT_EQ(fs::file_size(in / "big.mov"), 1u << 20);
}

// A source cut short while it is copied ends the copy with an input/output
// error, which the message names: the source is there, only shorter.
TEST(MoveTool, ASourceCutShortWhileItIsCopiedIsAnInputOutputError) {
  for (const bool oldTarget : {false, true}) {
    SCOPED_TRACE(oldTarget ? "copy over" : "copy");
    fx::TempDir in, out;
    fx::writeFile(in / "a.mov", std::string(1 << 20, 'c'));
    if (oldTarget) fx::writeFile(out / "a.mov", "old");
    std::vector<std::string> extra = {"-c"};
    if (oldTarget) extra.push_back("--override");
    const fx::RunResult r =
        fx::runProgram(kTool, args(in / "a.mov", out.path(), "[filename]", extra),
                       {.env = {{"LD_PRELOAD", VORLAN_CUT_WHILE_COPYING_LIBRARY}}});
    EXPECT_EQ(r.code, 11) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("copy_file: Input/output error: \"" + (in / "a.mov").string() + "\"", 0), 0u) << r.out;
    EXPECT_EQ(entries(out.path()), oldTarget ? std::vector<std::string>{"a.mov"} : std::vector<std::string>{});
    if (oldTarget) {
      EXPECT_EQ(fx::readFile(out / "a.mov"), "old");
    }
    EXPECT_EQ(fs::file_size(in / "a.mov"), 1u << 19);
  }
}

// A pipe, a device or a socket is no file to copy: the copy fails at once,
// alone or inside a folder, and leaves nothing under the target name.
TEST(MoveTool, ACopyOfSomethingThatIsNoRegularFileFails) {
  fx::RunOptions bounded;
  bounded.timeout = std::chrono::seconds(20);  // a copy waiting for a pipe's writer is stopped
  fx::TempDir in;
  for (const fx::NotRegularFile& odd : fx::makeNotRegularFiles(in.path())) {
    SCOPED_TRACE(odd.what);
    fx::TempDir out, tree;
    auto r = fx::runProgram(kTool, args(odd.path, out.path(), "[filename]", {"-c"}), bounded);
    EXPECT_EQ(r.code, 11) << r.out;
    EXPECT_EQ(r.out.rfind("copy_file: Operation not supported: ", 0), 0u) << r.out;
    EXPECT_EQ(entries(out.path()), std::vector<std::string>{});
    fs::rename(odd.path, tree / odd.path.filename());
    r = fx::runProgram(kTool, args(tree.path(), out.path(), "[filename]", {"-c"}), bounded);
    EXPECT_EQ(r.code, 11) << r.out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / tree.path().filename() / odd.path.filename())));
    fs::rename(tree / odd.path.filename(), odd.path);
  }
}

// A file whose name takes up nearly all of a name's 255 bytes is copied
// under it: the hidden name it is written under first is cut to fit.
TEST(MoveTool, ACopyOfAFileWithALongNameKeepsTheName) {
  std::string japanese;
  for (int i = 0; i < 80; ++i) japanese += "\xE6\x97\xA5";  // U+65E5, three bytes each
  for (const std::string& name : {std::string(251, 'n') + ".mov", japanese + ".mxf"}) {
    SCOPED_TRACE(name.size());
    fx::TempDir in, out;
    fx::writeFile(in / name, "long " + name);
    const auto r = moveTool(args(in / name, out.path(), "[filename]", {"-c"}));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.err, (out / name).string());
    EXPECT_EQ(entries(out.path()), std::vector<std::string>{name});
    EXPECT_TRUE(sameBytes(in / name, out / name));
  }
}

// A folder for this test on another file system than `here`, or none.
std::optional<fs::path> folderOnAnotherFileSystem(const fs::path& here, const std::string& name) {
  struct stat a {}, b {};
  if (::stat(here.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return std::nullopt;
  const fs::path folder = fs::path("/dev/shm") / ("vorlan-move-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Removes a folder when the test ends, also when it ends early.
struct RemovedAtEnd {
  fs::path folder;
  ~RemovedAtEnd() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

unsigned modeOf(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The tool run with a umask that takes everything from group and others,
// and files that may not grow past `kilobytes` (0: no limit).
fx::RunResult moveToolLimited(const std::vector<std::string>& a, int kilobytes) {
  std::vector<std::string> shell = {"-c",
                                    "umask 077; " + (kilobytes ? "ulimit -f " + std::to_string(kilobytes) + "; " : std::string()) +
                                        "trap '' XFSZ; exec \"$0\" \"$@\"",
                                    kTool.string()};
  shell.insert(shell.end(), a.begin(), a.end());
  return fx::runProgram("/bin/sh", shell, {});
}

// A move to another file system, with and without override: a copy that
// fails part-way keeps the source and whatever was at the target; one that
// succeeds keeps the source's mode, whatever the umask.
TEST(MoveTool, AMoveToAnotherFileSystemThatFailsLosesNothing) {
  fx::TempDir in;
  const auto out = folderOnAnotherFileSystem(in.path(), "fail");
  if (!out) GTEST_SKIP() << "no second file system at /dev/shm";
  const RemovedAtEnd cleanup{*out};
  const struct {
    std::vector<std::string> extra;
    int kilobytes;
  } cases[] = {{{}, 64}, {{"--override"}, 64}, {{"--override"}, 0}, {{"-c", "--override"}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra.empty() ? "move" : c.extra[0] + " " + std::to_string(c.kilobytes));
    fx::writeFile(in / "clip.mov", std::string(1 << 20, 'n'));
    fs::permissions(in / "clip.mov", fs::perms(0664));
    fx::writeFile(*out / "clip.mov", "old");
    const auto r = moveToolLimited(args(in / "clip.mov", *out, "[filename]", c.extra), c.kilobytes);
    if (c.kilobytes) {
      EXPECT_EQ(r.code, 11) << r.out << r.err;
      EXPECT_EQ(fx::readFile(*out / "clip.mov"), "old");
      EXPECT_EQ(fs::file_size(in / "clip.mov"), 1u << 20);
    } else {
      EXPECT_EQ(r.code, 0) << r.out << r.err;
      EXPECT_TRUE(fx::readFile(*out / "clip.mov") == std::string(1 << 20, 'n'));
      EXPECT_EQ(modeOf(*out / "clip.mov"), 0664u);
    }
    EXPECT_EQ(entries(*out), std::vector<std::string>{"clip.mov"});
  }
}

// The copy is on the disk before its source is removed: a crash between
// the two leaves both rather than a source gone and a copy not yet written.
TEST(MoveTool, AMoveToAnotherFileSystemSyncsTheCopyBeforeRemovingTheSource) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "no strace";
  fx::TempDir in, logs;
  const auto out = folderOnAnotherFileSystem(in.path(), "sync");
  if (!out) GTEST_SKIP() << "no second file system at /dev/shm";
  const RemovedAtEnd cleanup{*out};
  fx::writeFile(in / "clip.mov", "clip");
  std::vector<std::string> a = {"-f", "-e", "trace=fsync,unlink,unlinkat", "-o", (logs / "calls").string(), kTool.string()};
  const auto moveArgs = args(in / "clip.mov", *out, "[filename]");
  a.insert(a.end(), moveArgs.begin(), moveArgs.end());
  const auto r = fx::runProgram("/usr/bin/strace", a, {});
  if (r.code != 0 && (!fs::exists(logs / "calls") || fs::file_size(logs / "calls") == 0))
    GTEST_SKIP() << "strace cannot trace here: " << r.err;
  ASSERT_FALSE(fs::exists(in / "clip.mov"));
  const std::string calls = fx::readFile(logs / "calls");
  const size_t removal = calls.find("\"" + (in / "clip.mov").string() + "\"");
  ASSERT_NE(removal, std::string::npos) << calls;
  // The file's sync and its folder's, both before the source is removed.
  size_t syncs = 0;
  for (size_t at = calls.find("fsync("); at != std::string::npos && at < removal; at = calls.find("fsync(", at + 1))
    ++syncs;
  EXPECT_GE(syncs, 2u) << calls;
}

TEST(MoveTool, AMoveToAnotherFileSystemIsCopiedCheckedAndThenRemoved) {
  fx::TempDir in;
  struct stat here {}, shm {};
  if (::stat(in.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  const fs::path out = fs::path("/dev/shm") / ("vorlan-move-" + std::to_string(::getpid()));
  fx::writeFile(in / "clip.mov", std::string(300000, 'c'));
  const auto r = moveTool(args(in / "clip.mov", out, "[filename]"));
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_FALSE(fs::exists(in / "clip.mov"));
  EXPECT_EQ(fx::readFile(out / "clip.mov"), std::string(300000, 'c'));
  EXPECT_EQ(entries(out), std::vector<std::string>{"clip.mov"});
  fs::remove_all(out);
}

// The tool run in a process group of its own, as the server starts it,
// until it stops itself before naming a finished copy; then its group is
// killed, as the server stops a job. True when it was killed there.
bool killedBeforePlacing(const std::vector<std::string>& a) {
  return fx::killedOnceStopped(kTool, a, {{"LD_PRELOAD", VORLAN_STOP_BEFORE_PLACING_LIBRARY}});
}

// Waits up to 30 s for a folder to hold only the named entries.
std::vector<std::string> entriesOnceSettled(const fs::path& folder, const std::vector<std::string>& expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (entries(folder) != expected && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return entries(folder);
}

// A copy killed with its bytes written under the hidden name, before it
// has its own: the hidden copy goes with the process, so no cut-short file
// stays for a folder watch to take up; the source and an old target stay.
TEST(MoveTool, ACopyKilledBeforeItIsInPlaceLeavesNoHiddenCopy) {
  fx::TempDir in, same;
  const auto other = folderOnAnotherFileSystem(in.path(), "killed");
  const RemovedAtEnd cleanup{other.value_or(fs::path())};
  struct Case {
    const char* what;
    fs::path out;
    std::vector<std::string> extra;
    bool oldTarget;
  };
  std::vector<Case> cases = {{"copy", same / "copy", {"-c"}, false},
                             {"copy over", same / "over", {"-c", "--override"}, true}};
  if (other) cases.push_back({"move to another file system", *other, {}, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::writeFile(in / "clip.mov", std::string(1 << 20, 'n'));
    fs::create_directories(c.out);
    if (c.oldTarget) fx::writeFile(c.out / "clip.mov", "old");
    ASSERT_TRUE(killedBeforePlacing(args(in / "clip.mov", c.out, "[filename]", c.extra)));
    const auto expected = c.oldTarget ? std::vector<std::string>{"clip.mov"} : std::vector<std::string>{};
    EXPECT_EQ(entriesOnceSettled(c.out, expected), expected);
    if (c.oldTarget) {
      EXPECT_EQ(fx::readFile(c.out / "clip.mov"), "old");
    }
    EXPECT_EQ(fs::file_size(in / "clip.mov"), 1u << 20);
  }
}

// The tool's exit code when it stops itself in the middle of copying its
// source, `change` is done to the source and the tool goes on; -1 when it
// never stopped there.
int codeWhenChangedWhileCopied(const std::vector<std::string>& a, const std::function<void()>& change) {
  const pid_t pid =
      fx::startInOwnGroup(kTool, a, fx::environmentWith({{"LD_PRELOAD", VORLAN_STOP_WHILE_COPYING_LIBRARY}}));
  if (pid <= 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, WUNTRACED) != pid) return -1;
  if (!WIFSTOPPED(status)) return -1;
  change();
  ::kill(pid, SIGCONT);
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return vorlan::decodeExitStatus(WEXITSTATUS(status));
}

// A source that grows or is rewritten while it is copied (a file still
// coming in) gives no copy: nothing cut short or mixed is put under the
// target name, an old target stays, and the copy fails.
TEST(MoveTool, ASourceWrittenToWhileItIsCopiedIsNoCopy) {
  const struct {
    const char* what;
    std::vector<std::string> extra;
    bool folder, oldTarget, append;
  } cases[] = {{"copy, source appended to", {"-c"}, false, false, true},
               {"copy over, source rewritten", {"-c", "--override"}, false, true, false},
               {"folder copy, source appended to", {"-c"}, true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir in, out;
    const fs::path source = c.folder ? in / "clip" / "a.mov" : in / "a.mov";
    fs::create_directories(source.parent_path());
    fx::writeFile(source, std::string(1 << 12, 'h'));
    // Written an hour ago: a rewrite now gives it another time.
    fs::last_write_time(source, fs::file_time_type::clock::now() - std::chrono::hours(1));
    if (c.oldTarget) fx::writeFile(out / "a.mov", "old");
    const auto change = [&] {
      std::fstream file(
          source, std::ios::binary | std::ios::in | std::ios::out | (c.append ? std::ios::app : std::ios::openmode()));
      file << "tail";
    };
    const int code =
        codeWhenChangedWhileCopied(args(c.folder ? in / "clip" : source, out.path(), "[filename]", c.extra), change);
    EXPECT_EQ(code, 11);
    const auto expected = c.oldTarget ? std::vector<std::string>{"a.mov"} : std::vector<std::string>{};
    if (c.folder) {
      EXPECT_EQ(entriesOnceSettled(out / "clip", expected), expected);
    } else {
      EXPECT_EQ(entriesOnceSettled(out.path(), expected), expected);
    }
    if (c.oldTarget) {
      EXPECT_EQ(fx::readFile(out / "a.mov"), "old");
    }
    EXPECT_EQ(fs::file_size(source), (1u << 12) + (c.append ? 4 : 0));
  }
}

TEST(MoveTool, RebuildMissingSourceAndCommandLine) {
  fx::TempDir in, out;
  fs::create_directories(in / "day1");
  fx::writeFile(in / "day1" / "clip.mxf", "x");
  std::vector<std::string> a = args(in / "day1" / "clip.mxf", out.path(), "[filename]", {"--rebuildDirectoryTree", "-c"});
  a[2] = "--root=" + in.str();
  auto r = moveTool(a);
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.err, out.str() + "/day1//clip.mxf");
  EXPECT_TRUE(fs::exists(out / "day1" / "clip.mxf"));

  const fs::path missingTarget = out / "never";
  r = moveTool(args(in / "missing.mxf", missingTarget, "[filename]"));
  EXPECT_EQ(r.code, 5);
  EXPECT_FALSE(fs::exists(missingTarget));
  EXPECT_EQ(moveTool(args(in / "day1" / "clip.mxf", "", "[filename]")).code, 70);
  // A pattern may not lead out of the target folder.
  EXPECT_EQ(moveTool(args(in / "day1" / "clip.mxf", out.path(), "../[filename]")).code, 22);
  // Nor may the rebuilt folders: the root counts by its length alone, so a
  // cut inside a folder name "x.." leaves ".." for the target directory,
  // and one inside "y." a "." that ends a target directory "t/." in "..".
  const std::string cutAfterFirst = std::string(in.str().size() + 2, 'r');
  const struct {
    const char* folder;
    std::string targetDirectory;
  } escapes[] = {{"x..", (out / "t").string() + "/"}, {"y.", (out / "t").string() + "/."}};
  for (const auto& c : escapes) {
    SCOPED_TRACE(c.folder);
    fs::create_directories(in / c.folder);
    fx::writeFile(in / c.folder / "clip.mxf", "x");
    a = {"--source=" + (in / c.folder / "clip.mxf").string(), "--targetDirectory=" + c.targetDirectory,
         "--root=" + cutAfterFirst, "--filenamePattern=[filename]", "--rebuildDirectoryTree", "-c"};
    r = moveTool(a);
    EXPECT_EQ(r.code, 22) << r.err;
    EXPECT_FALSE(fs::exists(out / "clip.mxf"));
  }
  // A cut that leaves an ordinary name is no escape.
  a[0] = "--source=" + (in / "x.." / "clip.mxf").string();
  a[1] = "--targetDirectory=" + (out / "t").string();
  r = moveTool(a);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.err, (out / "t").string() + "..//clip.mxf");
  EXPECT_EQ(moveTool({"--help"}).code, 1);
  EXPECT_EQ(moveTool({"--source=x"}).code, 78);
}

}  // namespace
