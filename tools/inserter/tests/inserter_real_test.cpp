// vorlan_inserter of the runnable tree with the real engine on ProRes movies
// FFmpeg made: the source found in the mirrored source folder by the
// target's name pattern (a file the file-info tool cannot read passed over)
// overwrites the target from the frame where its time code falls.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

fx::FixtureRecipe clip(const std::string& name, const std::string& picture, const std::string& timecode) {
  const std::string source = picture + (picture.find('=') == std::string::npos ? "=" : ":") + "size=160x90:rate=25";
  return {name,
          {"-f", "lavfi", "-i", source, "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "0.4", "-c:v", "prores_ks",
           "-c:a", "pcm_s24le", "-timecode", timecode}};
}

std::vector<std::string> pictures(const fs::path& file) {
  const fx::RunResult r =
      fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v", "-f", "framemd5", "-"});
  std::vector<std::string> hashes;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
  return hashes;
}

TEST(InserterReal, SourceFoundByPatternOverwritesFromItsTimecode) {
  const fs::path original = fx::fixture(clip("inserter_target_400ms.mov", "testsrc2", "10:00:00:00"));
  const fs::path insert = fx::fixture(clip("inserter_source_400ms.mov", "color=c=red", "10:00:00:03"));
  fx::TempDir dir("inserter_real"), home("inserter_home");
  const fs::path media = dir / "media", sources = dir / "sources";
  fs::create_directories(media / "show");
  fs::create_directories(sources / "show");
  const fs::path target = media / "show" / "ep1.mov";
  fs::copy_file(original, target);
  fs::copy_file(insert, sources / "show" / "ep1.mov");
  std::ofstream(sources / "show" / "ep1.txt") << "no media";
  std::ofstream(sources / "show" / "other.mov") << "not matched";

  const fx::RunResult r = fx::runProgram(
      fx::distDir() / "plugins" / "vorlan_inserter",
      {"--target=" + target.string(), "--root=" + media.string(), "--sourceDirectory=" + sources.string(),
       "--filenamePattern=[filename]", "--video"},
      fx::RunOptions{.home = home.path(), .workingDir = fx::distDir()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, target.string());
  const auto before = pictures(original), after = pictures(target), inserted = pictures(insert);
  ASSERT_EQ(after.size(), before.size());
  for (size_t f = 0; f < after.size(); ++f) EXPECT_EQ(after[f], f < 3 ? before[f] : inserted[f - 3]) << "frame " << f;
  EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", target.string(), "-f", "null", "-"}).err,
            "");
}

// Among several sources found by the pattern, one whose job the engine
// refuses (another picture size) or whose job fails (pictures larger than
// the target's room for them) ends the run with that status, not with the
// success of the others.
TEST(InserterReal, ASourceAmongSeveralThatDoesNotGoInFailsTheRun) {
  const fs::path original = fx::fixture(clip("inserter_target_400ms.mov", "testsrc2", "10:00:00:00"));
  const fs::path fits = fx::fixture(clip("inserter_source_400ms.mov", "color=c=red", "10:00:00:03"));
  const struct {
    const char* name;
    fx::FixtureRecipe other;
    int code;
  } cases[] = {
      {"refused", {"inserter_source_320x180.mov",
                   {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000",
                    "-t", "0.4", "-c:v", "prores_ks", "-c:a", "pcm_s24le", "-timecode", "10:00:00:01"}},
       5010},
      {"failed", clip("inserter_source_testsrc.mov", "testsrc", "10:00:00:01"), 5018},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("inserter_real"), home("inserter_home");
    const fs::path media = dir / "media", sources = dir / "sources", target = media / "ep1.mov";
    fs::create_directories(media);
    fs::create_directories(sources);
    fs::copy_file(original, target);
    fs::copy_file(fits, sources / "ep1_a.mov");
    fs::copy_file(fx::fixture(c.other), sources / "ep1_b.mov");
    const fx::RunResult r = fx::runProgram(
        fx::distDir() / "plugins" / "vorlan_inserter",
        {"--target=" + target.string(), "--root=" + media.string(), "--sourceDirectory=" + sources.string(),
         "--filenamePattern=[filename]_?", "--video"},
        fx::RunOptions{.home = home.path(), .workingDir = fx::distDir()});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err, target.string());
  }
}

// A 160x90 10-bit DPX sequence of an FFmpeg test picture ("testsrc2",
// "color=c=red").
fs::path dpxSequence(const std::string& picture, int frames) {
  return fx::fixtureSequence({"inserter_" + picture.substr(0, picture.find('=')) + "_%05d.dpx",
                              {"-f", "lavfi", "-i", picture + (picture.find('=') == std::string::npos ? "=" : ":") +
                                                        "size=160x90:rate=25",
                               "-frames:v", std::to_string(frames), "-pix_fmt", "gbrp10be"}});
}

// An insert into a DPX sequence whose frames cannot be rewritten (a
// file-size limit, as a failing disk) fails with the write-error status; no
// frame changes: not when the limit lies in front of the pictures, nor when
// it lies inside one and the bytes in front of it were written.
TEST(InserterReal, AnInsertIntoADpxSequenceThatCannotBeWrittenFails) {
  const fs::path original = dpxSequence("testsrc2", 4), insert = dpxSequence("color=c=red", 2);
  for (const char* limit : {"1000", "20000"}) {
    SCOPED_TRACE(std::string("file-size limit ") + limit);
    fx::TempDir dir("inserter_real"), home("inserter_home");
    const fs::path target = dir / "media" / "ep1";
    fs::create_directories(target);
    for (const auto& e : fs::directory_iterator(original)) fs::copy_file(e.path(), target / e.path().filename());
    // The limit's signal is ignored, as the tool inherits the disposition:
    // the writes fail with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    const fx::RunResult r = fx::runProgram(
        "/usr/bin/prlimit",
        {std::string("--fsize=") + limit, (fx::distDir() / "plugins" / "vorlan_inserter").string(),
         "--target=" + target.string(), "--root=" + (dir / "media").string(), "--sourceFile=" + insert.string(),
         "--video"},
        fx::RunOptions{.home = home.path(), .workingDir = fx::distDir()});
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(r.code, 5018) << r.err;
    EXPECT_EQ(r.err, target.string());
    for (const auto& e : fs::directory_iterator(original))
      EXPECT_TRUE(fx::readFile(target / e.path().filename()) == fx::readFile(e.path())) << e.path().filename();
  }
}

// A source DPX sequence with a frame file cut short in the middle: the
// insert stops there with the read-error status, not as a complete insert.
TEST(InserterReal, AnInsertFromACutShortDpxSequenceFailsWithAReadError) {
  const fs::path original = dpxSequence("testsrc2", 4), insert = dpxSequence("color=c=red", 2);
  fx::TempDir dir("inserter_real"), home("inserter_home");
  const fs::path target = dir / "media" / "ep1", source = dir / "cut_short";
  fs::create_directories(target);
  fs::create_directories(source);
  for (const auto& e : fs::directory_iterator(original)) fs::copy_file(e.path(), target / e.path().filename());
  for (const auto& e : fs::directory_iterator(insert)) fs::copy_file(e.path(), source / e.path().filename());
  std::vector<fs::path> frames;
  for (const auto& e : fs::directory_iterator(source)) frames.push_back(e.path());
  std::sort(frames.begin(), frames.end());
  fs::resize_file(frames.back(), 5000);
  const fx::RunResult r = fx::runProgram(
      fx::distDir() / "plugins" / "vorlan_inserter",
      {"--target=" + target.string(), "--root=" + (dir / "media").string(), "--sourceFile=" + source.string(),
       "--video"},
      fx::RunOptions{.home = home.path(), .workingDir = fx::distDir()});
  EXPECT_EQ(r.code, 5015) << r.err;
}

// The undo journal in folder, once an edit has begun.
std::optional<fs::path> journalIn(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(".undo-") != std::string::npos) return e.path();
  return std::nullopt;
}

// The process whose command line names file (the journal's reaper), or 0.
pid_t processNaming(const fs::path& file) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), {});
    if (line.find(file.string()) != std::string::npos) return pid_t(std::stoi(name));
  }
  return 0;
}

// Whether the process is gone (or left only for its parent to reap).
bool gone(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  const size_t close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

fx::FixtureRecipe longClip(const std::string& name, const std::string& picture, const std::string& timecode) {
  return {name,
          {"-f", "lavfi", "-i", picture + (picture.find('=') == std::string::npos ? "=" : ":") + "size=160x90:rate=25",
           "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "120", "-c:v", "prores_ks", "-c:a", "pcm_s24le",
           "-timecode", timecode}};
}

// An insert killed (SIGKILL of the tool's process group, as the server
// stops a job) while it overwrites a long movie, or a long DPX sequence, in
// place: the journal's reaper writes every overwritten byte back, and every
// file of the target is what it was before the run, byte for byte.
TEST(InserterReal, AnInsertKilledPartWayLeavesTheTargetAsItWas) {
  using namespace std::chrono_literals;
  const struct {
    const char* name;
    fs::path original, insert;
  } cases[] = {
      {"mov", fx::fixture(longClip("inserter_target_3000.mov", "testsrc2", "10:00:00:00")),
       fx::fixture(longClip("inserter_source_3000.mov", "color=c=red", "10:00:00:03"))},
      {"dpx", dpxSequence("testsrc2", 300), dpxSequence("color=c=red", 300)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("inserter_real"), home("inserter_home");
    const fs::path media = dir / "media", target = media / ("ep1" + c.original.extension().string());
    // The folder the journal is made in: beside the movie, or the first
    // picture file.
    const fs::path folder = fs::is_directory(c.original) ? target : media;
    fs::create_directories(media);
    fs::copy(c.original, target);

    const fs::path program = fx::distDir() / "plugins" / "vorlan_inserter";
    const std::string args[] = {program.string(), "--target=" + target.string(), "--root=" + media.string(),
                                "--sourceFile=" + c.insert.string(), "--video"};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string homeVariable = "HOME=" + home.str();
    char* envp[] = {const_cast<char*>(homeVariable.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, fx::distDir().c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Watched until the journal holds a good part of the insert (each range
    // is there before the write that replaces it, so all but the last have
    // been overwritten), then stopped at once: the insert runs on for tens
    // of megabytes past that point, a busy machine's start-up as long as it
    // takes.
    const auto kept = [&]() -> uintmax_t {
      std::error_code ec;
      const auto journal = journalIn(folder);
      const uintmax_t size = journal ? fs::file_size(*journal, ec) : 0;
      return ec ? 0 : size;
    };
    constexpr uintmax_t kBegun = uintmax_t(1) << 20;
    const auto limit = std::chrono::steady_clock::now() + 120s;
    bool ended = false;
    while (kept() < kBegun && std::chrono::steady_clock::now() < limit) {
      int early = 0;
      if (::waitpid(pid, &early, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::yield();
    }
    ::kill(-pid, SIGSTOP);
    ASSERT_FALSE(ended) << "the insert ended before it was seen under way";
    const std::optional<fs::path> journal = journalIn(folder);
    const bool editing = kept() >= kBegun;
    const pid_t reaper = journal ? processNaming(*journal) : 0;
    ::kill(-pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(editing);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_GT(reaper, 0);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((fs::exists(*journal) || !gone(reaper)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(fs::exists(*journal));
    EXPECT_TRUE(gone(reaper));
    EXPECT_EQ(fx::runProgram("/usr/bin/diff", {"-r", c.original.string(), target.string()}).rawStatus, 0);
  }
}

}  // namespace
