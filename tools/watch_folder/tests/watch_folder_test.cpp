// vorlan_watch_folder running in the background beside a stand-in
// vorlan_fileinfo (every "*.mxf" is an OP-Atom file to it), its report
// lines collected as they come.
#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "vorlan/server/jobs/child_process.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using vorlan::server::ChildProcess;

constexpr const char* kFakeFileInfo = R"(#!/bin/sh
echo "$1" >> "$(dirname "$0")/probes.log"
case "$1" in
  *.mxf) printf '{\n  "duration": 1,\n  "wrapper": 4\n }\n' >&2; exit 0 ;;
  *) printf '{\n  "errorCode": 1,\n  "message": "getFileInfo error"\n }\n' >&2; exit 203 ;;
esac
)";

class Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(fx::distDir() / "plugins" / "vorlan_watch_folder", tools_ / "vorlan_watch_folder");
    fs::create_symlink(fx::distDir() / "plugins" / "libtrvcore.so", tools_ / "libtrvcore.so");
    fx::writeFile(tools_ / "vorlan_fileinfo", kFakeFileInfo);
    fs::permissions(tools_ / "vorlan_fileinfo", fs::perms::owner_all);
  }
  void TearDown() override {
    if (child_) {
      child_->kill();
      child_->wait();
    }
    if (reader_.joinable()) reader_.join();
  }

  void start(const std::vector<std::string>& args) {
    vorlan::server::ChildSpec spec;
    spec.program = tools_ / "vorlan_watch_folder";
    spec.args = args;
    spec.out = vorlan::server::StreamMode::Null;
    ::setenv("HOME", home_.str().c_str(), 1);
    child_ = ChildProcess::start(spec);
    reader_ = std::thread([this] {
      std::string line;
      while (child_->readErrLine(line)) {
        const std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        arrived_.notify_all();
      }
    });
  }

  // Waits (at most 20 s) until `count` lines have come and returns them.
  std::vector<std::string> waitForLines(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return lines_.size() >= count; });
    return lines_;
  }

  std::string filenameOf(const std::string& line) {
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\r') << line;
    const auto report = vorlan::server::parseToolLine(line.substr(0, line.size() - 1));
    EXPECT_EQ(report->size(), 2u);
    EXPECT_EQ(report->getValue<std::string>("root"), folder_.str());
    return report->getValue<std::string>("filename");
  }

  size_t probesOf(const std::string& name) {
    std::ifstream log(tools_ / "probes.log");
    size_t count = 0;
    for (std::string line; std::getline(log, line);) count += fs::path(line).filename() == name ? 1 : 0;
    return count;
  }

  // Starts the recursive watch on a folder with sub/z.mxf in it and waits
  // until the baseline's walk has probed that last entry, so every folder
  // has been listed.
  void startRecursiveAfterBaseline() {
    fs::create_directory(folder_ / "sub");
    fx::writeFile(folder_ / "sub" / "z.mxf", "z");
    start({"-d=" + folder_.str(), "-r"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (probesOf("z.mxf") == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(probesOf("z.mxf"), 1u);
  }

  fx::TempDir tools_, home_, folder_;
  std::shared_ptr<ChildProcess> child_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
};

TEST_F(Watch, InitialScanThenFilesAsTheyArriveAndSettle) {
  fx::writeFile(folder_ / "a.mxf", "a");
  fx::writeFile(folder_ / "b.mov", "b");
  fx::writeFile(folder_ / "c.mxf.MD5", "c");
  fs::create_directory(folder_ / "sub");
  fx::writeFile(folder_ / "sub" / "d.mxf", "d");
  start({"-d=" + folder_.str(), "-r", "-scan"});
  std::vector<std::string> lines = waitForLines(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(filenameOf(lines[0]), folder_.str() + "/a.mxf");
  EXPECT_EQ(filenameOf(lines[1]), folder_.str() + "/sub");
  EXPECT_EQ(filenameOf(lines[2]), folder_.str() + "/sub/d.mxf");

  // A file still open for writing waits; one that arrives after it but is
  // complete is reported first.
  const int writer = ::open((folder_ / "e.mxf").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "part", 4), 4);
  fx::writeFile(folder_ / "f.mov", "not media");
  fx::writeFile(home_ / "g.mxf", "g");
  fs::rename(home_ / "g.mxf", folder_ / "g.mxf");
  lines = waitForLines(4);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(filenameOf(lines[3]), folder_.str() + "/g.mxf");
  ASSERT_EQ(::write(writer, "rest", 4), 4);
  ::close(writer);
  lines = waitForLines(5);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(filenameOf(lines[4]), folder_.str() + "/e.mxf");

  // A reported file changed, and a new folder: neither is reported; a new
  // file after them is, and the unchanged files were asked about once.
  fx::writeFile(folder_ / "a.mxf", "changed");
  fs::create_directory(folder_ / "later");
  fx::writeFile(folder_ / "z.mxf", "z");
  lines = waitForLines(6);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(filenameOf(lines[5]), folder_.str() + "/z.mxf");
  EXPECT_EQ(probesOf("d.mxf"), 1u);
  EXPECT_EQ(probesOf("b.mov"), 1u);
  EXPECT_TRUE(child_->running());
}

// The initial scan reports no file that is still being written: the poll
// cycles report it once its writer has closed it.
TEST_F(Watch, TheInitialScanLeavesAFileStillBeingWrittenToTheCycles) {
  const int writer = ::open((folder_ / "a.mxf").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "part", 4), 4);
  fx::writeFile(folder_ / "b.mxf", "b");
  start({"-d=" + folder_.str(), "-scan"});
  std::vector<std::string> lines = waitForLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(filenameOf(lines[0]), folder_.str() + "/b.mxf");
  ASSERT_EQ(::write(writer, "rest", 4), 4);
  ::close(writer);
  lines = waitForLines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(filenameOf(lines[1]), folder_.str() + "/a.mxf");
}

// The files the system's writers and copies make beside a target until it
// is whole (hidden, named after the target) are no arrivals: neither the
// initial scan nor a cycle reports or probes one, closed or not, and the
// file that arrives beside them is reported.
TEST_F(Watch, PartialFilesBesideATargetAreNotReported) {
  const char* partials[] = {".clip_v1.mxf.partial", ".clip.part-4242-0.mxf", ".clip.mxf.part-4242",
                            "clip.mxf.partial-4242"};
  fx::writeFile(folder_ / ".a.part-1-0.mxf", "a");
  fx::writeFile(folder_ / "b.mxf", "b");
  start({"-d=" + folder_.str(), "-scan"});
  std::vector<std::string> lines = waitForLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(filenameOf(lines[0]), folder_.str() + "/b.mxf");
  for (const char* partial : partials) fx::writeFile(folder_ / partial, "p");
  fx::writeFile(folder_ / "z.mxf", "z");
  lines = waitForLines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(filenameOf(lines[1]), folder_.str() + "/z.mxf");
  EXPECT_EQ(probesOf(".a.part-1-0.mxf"), 0u);
  for (const char* partial : partials) EXPECT_EQ(probesOf(partial), 0u) << partial;
}

// A name that is no UTF-8 still makes one line of JSON: each stray byte is
// the escape of its wide path's code (U+DC00 plus the byte), which the
// server reads back to the very byte; the UTF-8 spelling beside it stays
// itself, and so does a name JSON must escape.
TEST_F(Watch, ANameThatIsNoUtf8IsOneLineOfJsonThatGivesItsBytesBack) {
  struct Case {
    std::string name, text;  // the file's name and its text in the line
  };
  const Case cases[] = {{"caf\xc3\xa9.mxf", "caf\xc3\xa9.mxf"},
                        {"caf\xe9.mxf", "caf\\udce9.mxf"},
                        {"q\"\n\t\\\xff.mxf", "q\\\"\\n\\t\\\\\\udcff.mxf"}};
  for (const Case& c : cases) fx::writeFile(folder_ / c.name, "a");
  start({"-d=" + folder_.str(), "-scan"});
  std::vector<std::string> lines = waitForLines(3);
  ASSERT_EQ(lines.size(), 3u);
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> files;
  for (const std::string& line : lines) files.push_back(filenameOf(line));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = folder_.str() + "/" + c.name;
    EXPECT_NE(std::find(files.begin(), files.end(), path), files.end());
    const auto line = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& l) { return l.find(c.text) != std::string::npos; });
    EXPECT_NE(line, lines.end());
  }
}

TEST_F(Watch, WithoutTheInitialScanWhatIsThereIsKnown) {
  fx::writeFile(folder_ / "a.mxf", "a");
  start({"-d=" + folder_.str()});
  // Once the first probe runs, the folder has been listed for the baseline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (probesOf("a.mxf") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(probesOf("a.mxf"), 1u);
  fx::writeFile(folder_ / "b.mxf", "b");
  const std::vector<std::string> lines = waitForLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(filenameOf(lines[0]), folder_.str() + "/b.mxf");
}

// A reported file that the next jobs move away is forgotten: a file that
// later arrives under its name is new and reported, at the top and below.
TEST_F(Watch, AFileThatArrivesUnderTheNameOfOneGoneIsReported) {
  startRecursiveAfterBaseline();
  if (HasFatalFailure()) return;
  const std::vector<std::string> names = {"a.mxf", "sub/a.mxf"};
  size_t count = 0;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& name : names) fx::writeFile(folder_ / name, "take " + std::to_string(round));
    std::vector<std::string> lines = waitForLines(count + names.size());
    ASSERT_EQ(lines.size(), count + names.size()) << "round " << round;
    std::vector<std::string> reported;
    for (size_t i = count; i < lines.size(); ++i) reported.push_back(filenameOf(lines[i]));
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<std::string>{folder_.str() + "/a.mxf", folder_.str() + "/sub/a.mxf"}));
    count = lines.size();
    for (const std::string& name : names) fs::remove(folder_ / name);
    // Once a file written after the removals is reported, a cycle has seen them gone.
    fx::writeFile(folder_ / ("mark" + std::to_string(round) + ".mxf"), "m");
    lines = waitForLines(count + 1);
    ASSERT_EQ(lines.size(), count + 1);
    EXPECT_EQ(filenameOf(lines[count]), folder_.str() + "/mark" + std::to_string(round) + ".mxf");
    count = lines.size();
  }
}

// An entry that a walk cannot look at (a link that loops, a sub-folder
// that cannot be listed) holds back nothing else: the files that arrive
// beside it, also below it, are reported as they settle, names that JSON
// must escape included.
TEST_F(Watch, AnEntryThatCannotBeReadHoldsBackNoOtherFile) {
  startRecursiveAfterBaseline();
  if (HasFatalFailure()) return;
  // Links that loop, at the top and in a sub-folder.
  fs::create_symlink("loop", folder_ / "loop");
  fs::create_symlink("loop", folder_ / "sub" / "loop");
  const std::string odd = "b \"q\"\nline \\ \x01.mxf";
  fx::writeFile(folder_ / odd, "b");
  std::vector<std::string> lines = waitForLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(filenameOf(lines[0]), (folder_ / odd).string());
  fx::writeFile(folder_ / "sub" / "c.mxf", "c");
  lines = waitForLines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(filenameOf(lines[1]), (folder_ / "sub" / "c.mxf").string());
  EXPECT_TRUE(child_->running());
}

// A probe that gives no answer (killed before it wrote its report) says
// nothing about the file: the file is asked about again and reported.
TEST_F(Watch, AProbeThatDiesIsAskedAgain) {
  std::string dyingOnce = kFakeFileInfo;
  dyingOnce.insert(dyingOnce.find('\n') + 1,
                   "if mkdir \"$(dirname \"$0\")/died\" 2>/dev/null; then kill -9 $$; fi\n");
  fx::writeFile(tools_ / "vorlan_fileinfo", dyingOnce);
  fx::writeFile(folder_ / "a.mxf", "a");
  start({"-d=" + folder_.str()});
  const std::vector<std::string> lines = waitForLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(filenameOf(lines[0]), folder_.str() + "/a.mxf");
  EXPECT_TRUE(fs::is_directory(tools_ / "died"));
}

TEST_F(Watch, ExitCodes) {
  const fs::path tool = tools_ / "vorlan_watch_folder";
  auto r = fx::runProgram(tool, {"-d=" + (folder_ / "missing").string()}, {.home = home_.path()});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "");
  fx::writeFile(folder_ / "file.mxf", "x");
  r = fx::runProgram(tool, {"-d=" + (folder_ / "file.mxf").string()}, {.home = home_.path()});
  EXPECT_EQ(r.code, 4);
  EXPECT_NE(r.err, "");
  // An entry that the baseline cannot look at ends the start (a poll
  // cycle passes it over).
  fs::create_directory(folder_ / "looping");
  fs::create_symlink("loop", folder_ / "looping" / "loop");
  r = fx::runProgram(tool, {"-d=" + (folder_ / "looping").string()}, {.home = home_.path()});
  EXPECT_EQ(r.code, 4);
  EXPECT_NE(r.err.find("loop"), std::string::npos) << r.err;
  EXPECT_EQ(fx::runProgram(tool, {"--help", "-d=x"}, {.home = home_.path()}).code, 1);
  EXPECT_EQ(fx::runProgram(tool, {"-r"}, {.home = home_.path()}).code, 78);
  fs::remove(tools_ / "libtrvcore.so");
  r = fx::runProgram(tool, {"-d=" + folder_.str()}, {.home = home_.path()});
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.err, "");
}

}  // namespace
