// vorlan_file_scanner as the scan job runs it: from the runnable tree, its
// report lines on standard error, each probe a real vorlan_fileinfo.
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "vorlan/server/jobs/child_process.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/process_state.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

const fs::path kTool = fx::distDir() / "plugins" / "vorlan_file_scanner";

fx::RunResult scan(const std::vector<std::string>& args, const fs::path& workingDir) {
  return fx::runProgram(kTool, args, {.home = workingDir, .workingDir = workingDir});
}

// The report lines, each of which must end in CR LF.
std::vector<Poco::JSON::Object::Ptr> reports(const std::string& err) {
  std::vector<Poco::JSON::Object::Ptr> lines;
  size_t start = 0;
  for (size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_GT(end, start);
    EXPECT_EQ(err[end - 1], '\r') << err;
    lines.push_back(vorlan::server::parseToolLine(err.substr(start, end - 1 - start)));
  }
  EXPECT_EQ(start, err.size()) << "a line without its end: " << err;
  return lines;
}

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

fs::path mov() { return fx::fixture(fx::recipes::proresMovWithTimecode(5, "320x180", "25", "10:00:00:00")); }

struct Expected {
  std::string name;  // relative to the scanned folder
  bool media;
  uint64_t duration;
  double progressBefore, progress;
};

void expectReports(const std::string& err, const fs::path& folder, const std::vector<Expected>& expected) {
  const auto lines = reports(err);
  ASSERT_EQ(lines.size(), expected.size()) << err;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const fs::path path = folder / expected[i].name;
    EXPECT_EQ(lines[i]->getValue<std::string>("filename"), path.string());
    EXPECT_EQ(lines[i]->getValue<bool>("isMediaFile"), expected[i].media);
    EXPECT_EQ(lines[i]->getValue<uint64_t>("duration"), expected[i].duration);
    EXPECT_NEAR(lines[i]->getValue<double>("progressBefore"), expected[i].progressBefore, 1e-9);
    EXPECT_NEAR(lines[i]->getValue<double>("progress"), expected[i].progress, 1e-9);
    EXPECT_EQ(lines[i]->getValue<uint64_t>("size"), fs::is_directory(path) ? 0 : fs::file_size(path));
  }
}

TEST(FileScanner, FlatFolderSkipsSidecarsAndCountsProgress) {
  fx::TempDir work, folder;
  fs::copy_file(mov(), folder / "a.mov");
  write(folder / "b.md5", "d41d8cd98f00b204e9800998ecf8427e");
  write(folder / "c.mxf", "not really MXF");
  const auto r = scan({"-d=" + folder.path().string()}, work.path());
  ASSERT_EQ(r.code, 0) << r.err;
  // b.md5 is dropped from the count: 3 entries, then 2.
  expectReports(r.err, folder.path(), {{"a.mov", true, 5, 0.01, 100.0 / 3}, {"c.mxf", false, 0, 50, 100}});
  EXPECT_FALSE(fs::exists(work / "debug.txt"));
}

// A folder of thousands of files, flat or in folders, is reported in path
// order with every file's size, while the sizes are looked up by several
// threads (the few files with bytes are probed and found to be no media).
TEST(FileScanner, ManyFilesComeInPathOrderWithTheirSizes) {
  for (const bool recursive : {false, true}) {
    SCOPED_TRACE(recursive ? "recursive" : "flat");
    fx::TempDir work, folder;
    std::vector<std::string> names;
    for (int i = 0; i < 2400; ++i) {
      const std::string sub = recursive ? "d" + std::to_string(i % 3) + "/" : "";
      fs::create_directories(folder / sub);
      names.push_back(sub + "clip_" + std::to_string(i) + ".mov");
      write(folder / names.back(), i % 997 == 5 ? std::string(size_t(i % 50 + 1), 'x') : "");
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> args = {"-d=" + folder.path().string()};
    if (recursive) args.push_back("-r");
    const auto r = scan(args, work.path());
    ASSERT_EQ(r.code, 0) << r.err;
    if (!recursive) {
      std::vector<Expected> expected;
      const double total = double(names.size());
      for (size_t i = 0; i < names.size(); ++i)
        expected.push_back({names[i], false, 0, i == 0 ? 0.01 : double(i) * 100 / total, double(i + 1) * 100 / total});
      expectReports(r.err, folder.path(), expected);
      continue;
    }
    // The folders are counted, then found to be no clips: only the
    // progress differs, rising to 100.
    const auto lines = reports(r.err);
    ASSERT_EQ(lines.size(), names.size());
    double progress = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const fs::path path = folder / names[i];
      EXPECT_EQ(lines[i]->getValue<std::string>("filename"), path.string());
      EXPECT_EQ(lines[i]->getValue<uint64_t>("size"), fs::file_size(path));
      EXPECT_GT(lines[i]->getValue<double>("progress"), progress);
      progress = lines[i]->getValue<double>("progress");
    }
    EXPECT_DOUBLE_EQ(progress, 100);
  }
}

// A folder whose entries need no probe (empty files, sidecars) is scanned
// by the tool the server starts without the full tool: the lines and the
// exit code are the full tool's all the same; an option from the
// environment still reaches the scan.
TEST(FileScanner, AScanWithoutProbesWritesWhatTheFullToolWrites) {
  fx::TempDir work, folder;
  for (const char* name : {"b.mov", "a \"quoted\" name.mxf", "caf\xc3\xa9\x01.mov", "\xff.wav", ".md5", "c.MD5", "d.lrv"})
    write(folder / name, "");
  write(folder / "e.md5", "d41d8cd98f00b204e9800998ecf8427e");
  fs::copy_file(mov(), work / "single.mov");
  // Enough empty files for their lines to be made in several ranges, with
  // sidecars among them that take a file off the count where they stand.
  fx::TempDir many;
  for (int i = 0; i < 9000; ++i) write(many / ("clip_" + std::to_string(i) + (i % 1500 == 7 ? ".md5" : ".mov")), "");
  const fs::path full = kTool.parent_path() / "vorlan_file_scanner_full";
  const std::string dir = "-d=" + folder.path().string();
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    size_t lines;
  } cases[] = {
      {{dir}, {}, 5},
      {{"-r", "--directory=" + folder.path().string()}, {}, 5},
      {{dir}, {{"VORLAN_OPT_FILENAME", (work / "single.mov").string()}}, 1},
      {{"-d=" + many.path().string()}, {}, 9000 - 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const fx::RunOptions options{.home = work.path(), .workingDir = work.path(), .env = c.env};
    const auto ours = fx::runProgram(kTool, c.args, options), theirs = fx::runProgram(full, c.args, options);
    ASSERT_EQ(ours.code, 0) << ours.err;
    EXPECT_EQ(theirs.code, 0);
    EXPECT_EQ(ours.err, theirs.err);
    EXPECT_EQ(reports(ours.err).size(), c.lines) << ours.err;
  }
}

TEST(FileScanner, SidecarFilterAndNamesThatAreHardForJson) {
  fx::TempDir work, folder;
  for (const char* name : {"x.LRV", "y.Md5", "z.md5"}) write(folder / name, "x");
  write(folder / ".md5", "a name with no extension");
  write(folder / "empty.mov", "");
  write(folder / "odd\nname \xff\"q\".txt", "x");
  fs::create_directory(folder / "plain folder");
  const auto r = scan({"--directory=" + folder.path().string()}, work.path());
  ASSERT_EQ(r.code, 0) << r.err;
  const auto lines = reports(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0]->getValue<std::string>("filename"), (folder / ".md5").string());
  EXPECT_EQ(lines[1]->getValue<std::string>("filename"), (folder / "empty.mov").string());
  EXPECT_FALSE(lines[1]->getValue<bool>("isMediaFile"));
  EXPECT_EQ(lines[1]->getValue<uint64_t>("size"), 0u);
  EXPECT_FALSE(lines[2]->getValue<bool>("isMediaFile"));
  EXPECT_EQ(lines[2]->getValue<std::string>("filename"), (folder / "odd\nname \xff\"q\".txt").string());
  // Entries dropped later in the walk lower the count only from then on.
  EXPECT_NEAR(lines[2]->getValue<double>("progress"), 300.0 / 7, 1e-9);
}

// The files the system's writers and copies make beside a target until it
// is whole are no files of the folder yet: passed over like sidecars, with
// no probe, whether they hold a whole movie or nothing, in a scan that
// probes and in one that needs none.
TEST(FileScanner, PartialFilesBesideATargetAreNotReported) {
  fx::TempDir work, probed, empty;
  fs::copy_file(mov(), probed / ".a.part-4242-0.mov");
  fs::copy_file(mov(), probed / ".clip_v1.mxf.partial");
  write(probed / ".b.mov.part-4242", "");
  fs::copy_file(mov(), probed / "c.mov");
  const auto withProbes = scan({"-d=" + probed.path().string()}, work.path());
  ASSERT_EQ(withProbes.code, 0) << withProbes.err;
  expectReports(withProbes.err, probed.path(), {{"c.mov", true, 5, 0.01, 100}});
  for (const char* name : {".x.part-1-0.mov", "x.mov", "x.mov.partial-77", "y.mov"}) write(empty / name, "");
  const auto noProbes = scan({"-d=" + empty.path().string()}, work.path());
  ASSERT_EQ(noProbes.code, 0) << noProbes.err;
  // Each is taken off the count where it stands, as a sidecar is.
  expectReports(noProbes.err, empty.path(), {{"x.mov", false, 0, 0.01, 100.0 / 3}, {"y.mov", false, 0, 50, 100}});
}

// A Latin-1 name beside its UTF-8 spelling, both real MOV files: each line
// carries the name's stray byte as its wide path's code (U+DC00 plus the
// byte), so that the server reads the file's own bytes, not the other file.
TEST(FileScanner, ANameThatIsNoUtf8ComesBackAsItsOwnBytes) {
  fx::TempDir work, folder;
  fs::copy_file(mov(), folder / "caf\xc3\xa9.mov");
  fs::copy_file(mov(), folder / "caf\xe9.mov");
  const auto r = scan({"-d=" + folder.path().string()}, work.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("caf\xc3\xa9.mov\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("caf\\udce9.mov\""), std::string::npos) << r.err;
  expectReports(r.err, folder.path(), {{"caf\xc3\xa9.mov", true, 5, 0.01, 50}, {"caf\xe9.mov", true, 5, 50, 100}});
}

// Entries that are neither files nor folders are no media and no clips,
// and are passed over without a probe: a named pipe would hold the probe,
// which opens it to read, and the scan with it, until some other process
// opened it to write.
TEST(FileScanner, ANamedPipeOrALinkThatLeadsNowhereIsPassedOverWithoutAProbe) {
  fx::TempDir work, folder;
  fs::create_directory(folder / "sub");
  const fs::path pipes[] = {folder / "pipe", folder / "sub" / "pipe"};
  for (const fs::path& pipe : pipes) ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink(pipes[0], folder / "link to pipe");
  fs::create_symlink("nowhere", folder / "dangling");
  write(folder / "sub" / "a.txt", "bytes");  // probed: the full tool does this scan
  write(folder / "sub" / "b.mov", "");
  for (const bool recursive : {false, true}) {
    SCOPED_TRACE(recursive ? "recursive" : "flat");
    std::vector<std::string> args = {"-d=" + (recursive ? folder.path() : folder / "sub").string()};
    if (recursive) args.push_back("-r");
    const auto r = fx::runProgram(kTool, args,
                                  {.home = work.path(), .workingDir = work.path(), .timeout = std::chrono::seconds(30)});
    // A probe still waiting on a pipe is let go.
    for (const fs::path& pipe : pipes) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    ASSERT_FALSE(r.timedOut) << r.err;
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = reports(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0]->getValue<std::string>("filename"), (folder / "sub" / "a.txt").string());
    EXPECT_EQ(lines[1]->getValue<std::string>("filename"), (folder / "sub" / "b.mov").string());
    EXPECT_FALSE(lines[0]->getValue<bool>("isMediaFile"));
    EXPECT_EQ(lines[0]->getValue<uint64_t>("size"), 5u);
    EXPECT_DOUBLE_EQ(lines[1]->getValue<double>("progress"), 100);
  }
  // A folder that needs no probe but for such entries is scanned without
  // the full tool, with the same lines.
  fs::remove(folder / "sub" / "a.txt");
  const fs::path full = kTool.parent_path() / "vorlan_file_scanner_full";
  const std::vector<std::string> args = {"-d=" + folder.str(), "-r"};
  const fx::RunOptions options{.home = work.path(), .workingDir = work.path(), .timeout = std::chrono::seconds(30)};
  const auto ours = fx::runProgram(kTool, args, options), theirs = fx::runProgram(full, args, options);
  ASSERT_FALSE(ours.timedOut || theirs.timedOut);
  ASSERT_EQ(ours.code, 0) << ours.err;
  EXPECT_EQ(ours.err, theirs.err);
  EXPECT_EQ(reports(ours.err).size(), 1u) << ours.err;
}

TEST(FileScanner, RecursiveWalkReportsASequenceFolderOnceAndIgnoresItsFiles) {
  fx::TempDir work, folder;
  fs::copy_file(mov(), folder / "a.mov");
  const fs::path dpx = fx::fixtureSequence(fx::recipes::imageSequence("dpx", 3, "320x180"));
  fs::copy(dpx, folder / "seq");
  fs::create_directories(folder / "sub" / "deeper");
  fs::copy_file(mov(), folder / "sub" / "deeper" / "b.mov");
  const auto r = scan({"-d=" + folder.path().string(), "-r", "--debug"}, work.path());
  ASSERT_EQ(r.code, 0) << r.err;
  // Counted: a.mov, seq, its 3 files, sub, deeper, b.mov = 8; the sequence
  // files are ignored but done; sub and deeper are dropped (6) before b.mov.
  expectReports(r.err, folder.path(),
                {{"a.mov", true, 5, 0.01, 12.5}, {"seq", true, 3, 12.5, 25},
                 {"sub/deeper/b.mov", true, 5, 500.0 / 6, 100}});
  const std::string debug = fx::readFile(work / "debug.txt");
  EXPECT_NE(debug.find("files count knows 8\n"), std::string::npos) << debug;
  EXPECT_NE(debug.find("added op atom: " + (folder / "seq").string() + "\n"), std::string::npos);
  EXPECT_NE(debug.find("Ignored: " + (folder / "seq").string() + "/"), std::string::npos);
  // The debug log grows with every run.
  ASSERT_EQ(scan({"-d=" + folder.path().string(), "--debug"}, work.path()).code, 0);
  EXPECT_GT(fx::readFile(work / "debug.txt").size(), debug.size());
}

TEST(FileScanner, SingleFileReportsFromTheEngine) {
  fx::TempDir work, folder;
  fs::copy_file(mov(), folder / "a.mov");
  write(folder / "notes.txt", "text");
  auto r = scan({"--filename=" + (folder / "a.mov").string(), "-d=/nowhere"}, work.path());
  ASSERT_EQ(r.code, 0) << r.err;
  expectReports(r.err, folder.path(), {{"a.mov", true, 5, 0.01, 100}});
  r = scan({"--filename=" + (folder / "notes.txt").string()}, work.path());
  ASSERT_EQ(r.code, 0) << r.err;
  expectReports(r.err, folder.path(), {{"notes.txt", false, 0, 0.01, 100}});
  r = scan({"--filename=" + (folder / "missing.mov").string()}, work.path());
  EXPECT_EQ(r.code, 4);
  EXPECT_NE(r.err, "");
}

// Our OP-Atom writer's clip of the movie (one picture file, two sound
// files and the AAF) in a folder of its own under parent.
fs::path opAtomClip(const fs::path& parent) {
  fx::TempDir home;
  const auto r = fx::runProgram(fx::distDir() / "plugins" / "vorlan_rewrap",
                                {"--source=" + mov().string(), "--targetDirectory=" + parent.string(),
                                 "--filenamePattern=clip", "-cbr=0", "--dstWrapper=opAtom MXF",
                                 "--root=" + mov().parent_path().string()},
                                {.home = home.path(), .workingDir = home.path()});
  EXPECT_EQ(r.code, 0) << r.err;
  return parent / "clip";
}

TEST(FileScanner, AnOpAtomClipIsOneLineBesideAnOp1aFileAndInARecursiveWalk) {
  fx::TempDir work, folder;
  const fs::path clip = opAtomClip(folder.path());
  const fs::path op1a = fx::fixture(fx::recipes::dnxhdMxf(3));
  fs::copy_file(op1a, clip / "other.mxf");
  auto r = scan({"-d=" + clip.string()}, work.path());
  ASSERT_EQ(r.code, 0) << r.err;
  auto lines = reports(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  int clipLines = 0, op1aLines = 0;
  for (const auto& line : lines) {
    const fs::path name = line->getValue<std::string>("filename");
    EXPECT_TRUE(line->getValue<bool>("isMediaFile")) << name;
    if (name.filename() == "other.mxf") {
      ++op1aLines;
      EXPECT_GT(line->getValue<uint64_t>("duration"), 0u);
    } else {
      ++clipLines;
      EXPECT_EQ(name.parent_path(), clip);
      EXPECT_EQ(line->getValue<uint64_t>("duration"), 5u);
    }
  }
  EXPECT_EQ(clipLines, 1);
  EXPECT_EQ(op1aLines, 1);

  // In a recursive walk the clip's folder is the one line of the clip.
  fs::remove(clip / "other.mxf");
  r = scan({"-d=" + folder.path().string(), "-r"}, work.path());
  ASSERT_EQ(r.code, 0) << r.err;
  lines = reports(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_EQ(lines[0]->getValue<std::string>("filename"), clip.string());
  EXPECT_TRUE(lines[0]->getValue<bool>("isMediaFile"));
  EXPECT_EQ(lines[0]->getValue<uint64_t>("duration"), 5u);
}

// A clip passes over the files it lists, each by its whole name: a file
// whose name only begins with one of them is a file of its own.
TEST(FileScanner, AFileNamedLikeAClipsFileAndMoreIsNoPartOfTheClip) {
  fx::TempDir work, folder;
  const fs::path clip = opAtomClip(folder.path());
  fs::copy_file(fx::fixture(fx::recipes::dnxhdMxf(3)), clip / "clip_A01.mxf.old.mxf");
  write(clip / "clip.aaf.txt", "notes");
  const auto r = scan({"-d=" + clip.string()}, work.path());
  ASSERT_EQ(r.code, 0) << r.err;
  const auto lines = reports(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[0]->getValue<uint64_t>("duration"), 5u);
  EXPECT_EQ(lines[1]->getValue<std::string>("filename"), (clip / "clip.aaf.txt").string());
  EXPECT_FALSE(lines[1]->getValue<bool>("isMediaFile"));
  EXPECT_EQ(lines[2]->getValue<std::string>("filename"), (clip / "clip_A01.mxf.old.mxf").string());
  EXPECT_TRUE(lines[2]->getValue<bool>("isMediaFile"));
  EXPECT_GT(lines[2]->getValue<uint64_t>("duration"), 0u);
}

// The clip's AAF file names its track files by the paths they were written
// at; a scan that reaches the clip by another spelling still gives one line.
TEST(FileScanner, AnOpAtomClipIsOneLineWhateverPathTheScanTakesToIt) {
  fx::TempDir work, folder;
  const fs::path clip = opAtomClip(folder.path());
  fs::create_directory_symlink(folder.path(), work / "link");
  const fs::path spellings[] = {work / "link" / "clip", folder.str() + "//clip"};
  for (const fs::path& spelling : spellings) {
    SCOPED_TRACE(spelling.string());
    const auto r = scan({"-d=" + spelling.string()}, work.path());
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = reports(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(fs::path(lines[0]->getValue<std::string>("filename")).parent_path(), spelling);
    EXPECT_TRUE(lines[0]->getValue<bool>("isMediaFile"));
    EXPECT_EQ(lines[0]->getValue<uint64_t>("duration"), 5u);
  }
}

// The scan job takes the files from standard error: lines that cannot be
// written there (a full disk) make no finished scan, whether the folder
// needs probes or not.
TEST(FileScanner, LinesThatCannotBeWrittenOutAreAFailure) {
  fx::TempDir work, emptyFiles, probed;
  write(emptyFiles / "a.mov", "");
  write(probed / "b.txt", "bytes");
  for (const fx::TempDir* folder : {&emptyFiles, &probed}) {
    SCOPED_TRACE(folder->str());
    const auto r = fx::runProgram("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>/dev/full", kTool.string(),
                                              "-d=" + folder->str()},
                                  {.home = work.path(), .workingDir = work.path()});
    EXPECT_EQ(r.code, 4);
  }
}

// A scan job may hand the tool a pipe that does not block its writer. Once
// the pipe is full, the tool waits for the reader and loses no line.
TEST(FileScanner, NoLineIsLostToAPipeThatDoesNotBlock) {
  fx::TempDir work, folder;
  constexpr int kFiles = 3000;  // lines well beyond what the pipe holds
  for (int i = 0; i < kFiles; ++i) write(folder / ("clip_" + std::to_string(i) + ".mov"), "");
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::string folderArg = "-d=" + folder.str();
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(fds[1], STDERR_FILENO);
    ::setenv("HOME", work.str().c_str(), 1);
    ::execl(kTool.c_str(), kTool.c_str(), folderArg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // Nothing is read until the pipe is full: the tool has met a write that
  // could not go on.
  const int capacity = ::fcntl(fds[0], F_GETPIPE_SZ);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int held = 0; held < capacity && std::chrono::steady_clock::now() < deadline;) {
    ::ioctl(fds[0], FIONREAD, &held);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string err;
  char buffer[1 << 16];
  for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<size_t>(got));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), kFiles);
}

TEST(FileScanner, ExitCodesAndMessages) {
  fx::TempDir work, empty, full;
  write(full / "a.txt", "x");
  const struct {
    std::vector<std::string> args;
    int code;
    std::string err;
    bool help;
  } cases[] = {
      {{}, 22, "", false},
      {{"--check", "-d=" + full.path().string()}, 0, "", false},
      {{"--help"}, 22, "", true},
      {{"-d=" + full.path().string(), "--help"}, 0, "", true},
      {{"--help", "-d=" + full.path().string()}, 22, "", true},
      {{"-d=" + (work / "missing").string()}, 2, "path do not exists\n", false},
      {{"-d=" + empty.path().string()}, 3, "file is empty\n", false},
      {{"-d=x", "-d=y"}, 78, "*", false},
      {{"--bogus"}, 78, "*", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const auto r = scan(c.args, work.path());
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.err == "*") {
      EXPECT_NE(r.err, "");
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(!r.out.empty(), c.help);
  }
}

}  // namespace

namespace {

// The lines gathered so far reach the scan job before a probe starts: a
// stand-in vorlan_fileinfo beside a copy of the scanner holds its answer
// until the test has read the line of the empty file before it.
TEST(FileScannerLive, LinesBeforeAProbeArriveWhileItRuns) {
  fx::TempDir bin, folder;
  // The scanner hands a scan with probes to the full tool beside it.
  for (const char* tool : {"vorlan_file_scanner", "vorlan_file_scanner_full"})
    fs::copy_file(kTool.parent_path() / tool, bin / tool);
  const fs::path go = bin / "go";
  // It gives up waiting after ten seconds, so a scanner that held the
  // line fails the test instead of hanging it.
  write(bin / "vorlan_fileinfo", "#!/bin/sh\nn=0\nwhile [ ! -e '" + go.string() +
                                     "' ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n+1)); done\n"
                                     "printf '{\"errorCode\":3}' >&2\nexit 3\n");
  fs::permissions(bin / "vorlan_fileinfo", fs::perms::owner_all);
  write(folder / "a.mov", "");
  write(folder / "b.mov", "x");

  int err[2];
  ASSERT_EQ(::pipe(err), 0);
  const std::string program = (bin / "vorlan_file_scanner").string(), arg = "-d=" + folder.str();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::close(err[1]);
    ::setenv("HOME", bin.str().c_str(), 1);
    ::chdir(bin.str().c_str());
    ::execl(program.c_str(), program.c_str(), arg.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(err[1]);
  std::string text;
  char buffer[4096];
  const auto readMore = [&] {
    const ssize_t n = ::read(err[0], buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
    return n > 0;
  };
  while (text.find("\r\n") == std::string::npos && readMore()) {
  }
  EXPECT_NE(text.find("a.mov"), std::string::npos) << text;
  EXPECT_EQ(text.find("b.mov"), std::string::npos) << text;
  write(go, "");
  while (readMore()) {
  }
  ::close(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  expectReports(text, folder.path(), {{"a.mov", false, 0, 0.01, 50}, {"b.mov", false, 0, 50, 100}});
}


// A scan stopped as the scan job stops it (a kill of the scanner's process
// group) takes its running probe with it: a stand-in vorlan_fileinfo beside
// a copy of the scanner writes its pid and waits.
TEST(FileScannerLive, AStoppedScanLeavesNoProbeBehind) {
  fx::TempDir bin, folder;
  for (const char* tool : {"vorlan_file_scanner", "vorlan_file_scanner_full"})
    fs::copy_file(kTool.parent_path() / tool, bin / tool);
  const fs::path pidFile = bin / "probe.pid";
  write(bin / "vorlan_fileinfo", "#!/bin/sh\necho $$ > '" + pidFile.string() + ".new'\nmv '" + pidFile.string() +
                                     ".new' '" + pidFile.string() + "'\nexec sleep 60\n");
  fs::permissions(bin / "vorlan_fileinfo", fs::perms::owner_all);
  write(folder / "b.mov", "x");

  vorlan::server::ChildSpec spec;
  spec.program = bin / "vorlan_file_scanner";
  spec.args = {"-d=" + folder.str()};
  spec.workingDir = bin.path();
  spec.out = spec.err = vorlan::server::StreamMode::Null;
  const auto scanner = vorlan::server::ChildProcess::start(spec);
  const auto waitFor = [](const auto& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
  };
  ASSERT_TRUE(waitFor([&] { return fs::exists(pidFile); }));
  const int probe = std::stoi(fx::readFile(pidFile));
  ASSERT_TRUE(fx::processAlive(probe));

  EXPECT_TRUE(scanner->kill());
  EXPECT_TRUE(scanner->wait().signaled);
  EXPECT_TRUE(waitFor([&] { return !fx::processAlive(probe); })) << "the probe outlived the stopped scan";
  if (fx::processAlive(probe)) ::kill(probe, SIGKILL);
}

}  // namespace
