// vorlan_hash_sum against md5sum, with its sidecar beside the source.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "vorlan/testsupport/killed_when_stopped.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

const fs::path kTool = fx::distDir() / "plugins" / "vorlan_hash_sum";

fx::RunResult hashSum(const std::vector<std::string>& args) { return fx::runProgram(kTool, args, {}); }

std::string md5sum(const fs::path& file) {
  const auto r = fx::runProgram("/usr/bin/md5sum", {file.string()}, {});
  return r.out.substr(0, 32);
}

TEST(HashSum, DigestEqualsMd5sumAndLandsInTheSidecar) {
  fx::TempDir dir;
  std::string everyByte;
  for (int i = 0; i < 256 * 40; ++i) everyByte += static_cast<char>(i);
  const struct {
    const char* name;
    std::string content;
    const char* sidecar;
  } cases[] = {
      {"empty.mxf", "", "empty.md5"},
      {"a.b.mxf", everyByte, "a.b.md5"},
      {"clip", "line\r\nend\n", "clip.md5"},
      {"clip.", "x", "clip.md5"},
      {".hidden", "y", ".hidden.md5"},
      {"with blank \"q\".mov", "z", "with blank \"q\".md5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir / c.name;
    fx::writeFile(source, c.content);
    fx::writeFile(dir / c.sidecar, std::string(100, 'o'));  // an older, longer sidecar
    const auto r = hashSum({"--source=" + source.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, md5sum(source));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fx::readFile(dir / c.sidecar), r.err);
    fs::remove(dir / c.sidecar);
  }
  EXPECT_EQ(hashSum({"--source=" + (dir / "empty.mxf").string()}).err, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(HashSum, FailuresAndEdges) {
  fx::TempDir dir;
  auto r = hashSum({"--source=" + (dir / "missing.mxf").string()});
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(dir / "missing.md5"));
  // A folder has no digest.
  fs::create_directory(dir / "folder.mxf");
  r = hashSum({"--source=" + (dir / "folder.mxf").string()});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(dir / "folder.md5"));
  // An ".md5" source keeps its content.
  fx::writeFile(dir / "sums.md5", "keep me");
  r = hashSum({"--source=" + (dir / "sums.md5").string()});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(fx::readFile(dir / "sums.md5"), "keep me");
  EXPECT_EQ(hashSum({"--help"}).code, 1);
  EXPECT_EQ(hashSum({}).code, 78);
  // A folder where the sidecar would go: digest reported, no sidecar, no error.
  fx::writeFile(dir / "clip.mov", "data");
  fs::create_directory(dir / "clip.md5");
  r = hashSum({"--source=" + (dir / "clip.mov").string()});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, md5sum(dir / "clip.mov"));
  EXPECT_TRUE(fs::is_directory(dir / "clip.md5"));
  // Nothing else was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

// The hash job takes the digest from standard error: a digest that cannot
// be written there (a full disk) is no success.
TEST(HashSum, ADigestThatCannotBeWrittenOutIsAFailure) {
  fx::TempDir dir;
  fx::writeFile(dir / "clip.mov", "data");
  const auto r = fx::runProgram("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>/dev/full", kTool.string(),
                                            "--source=" + (dir / "clip.mov").string()});
  EXPECT_EQ(r.code, 4);
}

// The sidecar's digest is on the disk before the sidecar gets its name: a
// crash just after the rename leaves no empty or cut sidecar in place. The
// tool's own calls are traced, not those of the reaper it starts, which
// would split the tool's lines in the trace.
TEST(HashSum, TheSidecarIsSyncedBeforeItIsNamed) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "no strace";
  fx::TempDir dir, logs;
  fx::writeFile(dir / "clip.mov", "data");
  const auto r = fx::runProgram("/usr/bin/strace",
                                {"-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2", "-o",
                                 (logs / "calls").string(), kTool.string(), "--source=" + (dir / "clip.mov").string()});
  if (r.code != 0 && (!fs::exists(logs / "calls") || fs::file_size(logs / "calls") == 0))
    GTEST_SKIP() << "strace cannot trace here: " << r.err;
  ASSERT_EQ(fx::readFile(dir / "clip.md5"), md5sum(dir / "clip.mov"));
  const std::string calls = fx::readFile(logs / "calls");
  // The descriptor of the file made under the temporary name, then its sync
  // before the rename.
  const std::regex made("openat\\([^\\n]*\\.part-[0-9]+\", [^\\n]*O_CREAT[^\\n]*\\) = ([0-9]+)");
  std::smatch opened;
  ASSERT_TRUE(std::regex_search(calls, opened, made)) << calls;
  const size_t renamed = calls.find("\"" + (dir / "clip.md5").string() + "\"", opened.position(0));
  ASSERT_NE(renamed, std::string::npos) << calls;
  const std::regex synced("f(data)?sync\\(" + opened[1].str() + "\\) += 0");
  std::smatch sync;
  const std::string between = calls.substr(opened.position(0), renamed - opened.position(0));
  EXPECT_TRUE(std::regex_search(between, sync, synced)) << calls;
}

// A source whose sidecar name takes the whole 255 bytes a name may have
// still gets its sidecar.
TEST(HashSum, ASidecarOfTheLongestNameIsWritten) {
  fx::TempDir dir;
  std::string japanese;
  for (int i = 0; i < 83; ++i) japanese += "\xE5\x90\x8D";  // 83 three-byte characters
  for (const std::string& name : {std::string(251, 's'), japanese}) {
    SCOPED_TRACE(name.size());
    const fs::path source = dir / (name + ".mxf");
    fx::writeFile(source, "data " + name);
    const auto r = hashSum({"--source=" + source.string()});
    EXPECT_EQ(r.code, 0);
    ASSERT_TRUE(fs::exists(dir / (name + ".md5")));
    EXPECT_EQ(fx::readFile(dir / (name + ".md5")), md5sum(source));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
}

TEST(HashSum, APipeOrADeviceHasNoDigestAndNeverHoldsTheTool) {
  fx::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.mxf").c_str(), 0600), 0);  // no writer ever opens it
  fs::create_symlink("/dev/zero", dir / "endless.mxf");
  for (const char* name : {"pipe.mxf", "endless.mxf"}) {
    SCOPED_TRACE(name);
    const auto r = fx::runProgram(kTool, {"--source=" + (dir / name).string()}, {.timeout = std::chrono::seconds(10)});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(fs::exists(dir / "pipe.md5"));
  EXPECT_FALSE(fs::exists(dir / "endless.md5"));
}

// How far the process has read the file it holds open at `file`; -1 while
// it holds none (not yet, or no more).
long long readPosition(pid_t pid, const fs::path& file) {
  std::error_code error;
  for (fs::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", error), end; !error && fd != end;
       fd.increment(error)) {
    if (fs::read_symlink(fd->path(), error) != file) continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd->path().filename().string());
    for (std::string word; info >> word;)
      if (word == "pos:" && info >> word) return std::stoll(word);
  }
  return -1;
}

// A file that grows or is rewritten while the tool reads it has no digest:
// what was read is no state the file was ever in as a whole.
TEST(HashSum, AFileWrittenToWhileItIsReadHasNoDigest) {
  fx::TempDir dir;
  const fs::path source = dir / "growing.mxf";
  {
    std::ofstream(source, std::ios::binary) << "head";
  }
  fs::resize_file(source, 512ull << 20);  // sparse: read in a second or so
  const std::string sourceOption = "--source=" + source.string();
  const fs::path err = dir / "err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv = {const_cast<char*>(kTool.c_str()), const_cast<char*>(sourceOption.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, kTool.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Once the reading has begun (and long before its end) the file grows.
  long long position = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((position = readPosition(pid, fs::canonical(source))) <= 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(position, 0);
  std::ofstream(source, std::ios::binary | std::ios::app) << "tail";
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_EQ(fx::readFile(err), "");
  EXPECT_FALSE(fs::exists(dir / "growing.md5"));
}

// Killed with SIGKILL (a stopped job) once the sidecar is written under its
// temporary name and before it is named: nothing is left beside the source
// but the source, so that a folder watch or scan takes up no cut-short file.
TEST(HashSum, AToolKilledBeforeTheSidecarIsNamedLeavesOnlyTheSource) {
  fx::TempDir dir;
  fx::writeFile(dir / "clip.mov", "data");
  ASSERT_TRUE(fx::killedOnceStopped(kTool, {"--source=" + (dir / "clip.mov").string()},
                                    {{"LD_PRELOAD", VORLAN_STOP_BEFORE_PLACING_LIBRARY}}));
  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir.path())) found.push_back(entry.path().filename().string());
    return found;
  };
  const std::vector<std::string> expected = {"clip.mov"};
  // The reaper removes the hidden file once it sees the tool gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (names() != expected && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(fx::readFile(dir / "clip.mov"), "data");
}

}  // namespace
