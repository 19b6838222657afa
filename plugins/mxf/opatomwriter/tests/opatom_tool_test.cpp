// Clips made by the transcoder tool with --wrapper="opAtom MXF" over the
// runnable tree's engine and plug-ins, read back by FFmpeg.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string run(const std::string& program, const std::vector<std::string>& args) {
  const auto r = vorlan::test::runProgram(program, args);
  return r.out + r.err;
}

struct ToolCase {
  const char* name;
  const char* codec;
  const char* quality;
  const char* resolution;
  const char* expected;  // ffprobe's codec, profile, size, field order, packets
  const char* rate = "25";  // the source's frame rate
};

void PrintTo(const ToolCase& c, std::ostream* out) { *out << c.name; }

const ToolCase kToolCases[] = {
    {"prores_hq", "ProRes", "HQ", "as source", "prores,HQ,1920,1080,progressive,10\n"},
    {"dnxhd_120", "DNxHD", "DNX 120", "as source", "dnxhd,DNXHD,1920,1080,progressive,10\n"},
    {"dnxhr_sq", "DNxHR", "SQ", "as source", "dnxhd,DNXHR SQ,1920,1080,progressive,10\n"},
    // "HQ" is ProRes HQ's name too: with --codec=DNxHR it is DNxHR HQ.
    {"dnxhr_hq", "DNxHR", "HQ", "as source", "dnxhd,DNXHR HQ,1920,1080,progressive,10\n"},
    {"xdcam_hd422_1080i", "XDCAM", "XDCAM HD 50", "HD 1080i", "mpeg2video,4:2:2,1920,1080,tt,10,\n\n"},
    // D-10 pictures: the vertical-interval lines above the picture.
    {"imx30_625", "IMX", "IMX30", "SD 4x3 PAL", "mpeg2video,4:2:2,720,608,tt,10,\n\n"},
    {"imx40_625", "IMX", "IMX40", "SD 4x3 PAL", "mpeg2video,4:2:2,720,608,tt,10,\n\n"},
    {"imx50_625", "IMX", "IMX50", "SD 4x3 PAL", "mpeg2video,4:2:2,720,608,tt,10,\n\n"},
    {"imx30_525", "IMX", "IMX30", "SD 4x3 NTSC", "mpeg2video,4:2:2,720,512,tt,12,\n\n", "30000/1001"},
    {"imx40_525", "IMX", "IMX40", "SD 4x3 NTSC", "mpeg2video,4:2:2,720,512,tt,12,\n\n", "30000/1001"},
    {"imx50_525", "IMX", "IMX50", "SD 4x3 NTSC", "mpeg2video,4:2:2,720,512,tt,12,\n\n", "30000/1001"},
    // Class 50 is 4:2:0 High 10 Intra at 1440 wide, class 100 4:2:2 at 1920.
    {"avc_intra_50", "AVCIntra", "CLASS 50", "HD 1080i", "h264,High 10 Intra,1440,1080,tt,10\n"},
    {"avc_intra_100", "AVCIntra", "CLASS 100", "HD 1080i", "h264,High 4:2:2 Intra,1920,1080,tt,10\n"},
};

class OpAtomTool : public ::testing::TestWithParam<ToolCase> {
 protected:
  vorlan::test::TempDir dir_{"opatom-tool"};
};

TEST_P(OpAtomTool, TranscodesIntoAClipOfOneFilePerStreamAndChannel) {
  const ToolCase& c = GetParam();
  const std::string rate = c.rate;
  const fs::path source = vorlan::test::fixture(
      {rate == "25" ? "prores_tc.mov" : "prores_tc_2997.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=" + rate, "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t",
        "0.4", "-ac", "2", "-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10", "-c:a", "pcm_s24le",
        "-timecode", "10:00:00:00"}});
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  fs::create_directories(dir_ / "home");
  const auto r = vorlan::test::runProgram(
      vorlan::test::distDir() / "plugins" / "vorlan_transcoder",
      {"--source=" + source.string(), "--targetDirectory=" + out.string(), std::string("--codec=") + c.codec,
       std::string("--quality=") + c.quality, "--wrapper=opAtom MXF", "--filenamePattern=[filename]_x",
       "--root=" + source.parent_path().string(), "--tapeName=Reel 4", std::string("--resolution=") + c.resolution},
      {.home = dir_ / "home", .workingDir = dir_.path()});
  ASSERT_EQ(r.code, 0) << r.err;
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
  const std::string base = source.stem().string() + "_x";
  EXPECT_EQ(names, (std::set<std::string>{base + "_V01.mxf", base + "_A01.mxf", base + "_A02.mxf", base + ".aaf"}));
  const fs::path video = out / (base + "_V01.mxf");
  EXPECT_EQ(vorlan::test::ffprobe(video, {"-select_streams", "0", "-count_packets", "-show_entries",
                                          "stream=codec_name,profile,width,height,field_order,nb_read_packets",
                                          "-of", "csv=p=0"}),
            c.expected);
  EXPECT_EQ(vorlan::test::ffprobe(video, {"-select_streams", "0", "-show_entries", "stream_tags=reel_name,timecode",
                                          "-of", "default=nw=1:nk=1"}),
            "Reel 4\n10:00:00:00\n");
  EXPECT_EQ(run("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", video.string(), "-map", "0:v", "-f", "null", "-"}), "");
  for (int channel = 0; channel < 2; ++channel) {
    const fs::path sound = out / (base + "_A0" + std::to_string(channel + 1) + ".mxf");
    const std::string theirs = run("/usr/bin/ffmpeg", {"-v", "error", "-i", source.string(), "-map", "0:a", "-af",
                                                       "pan=mono|c0=c" + std::to_string(channel), "-c:a", "pcm_s24le",
                                                       "-f", "s24le", "-"});
    const std::string ours =
        run("/usr/bin/ffmpeg", {"-v", "error", "-i", sound.string(), "-map", "0:a", "-c:a", "pcm_s24le", "-f", "s24le", "-"});
    // The sound lasts as long as the pictures: at 29.97 the source's 0.4 s
    // are followed by silence up to the twelfth frame's end (19219 samples).
    ASSERT_GE(ours.size(), theirs.size());
    EXPECT_LT(ours.size() - theirs.size(), 3u * 1602);
    EXPECT_TRUE(ours.compare(0, theirs.size(), theirs) == 0);
    EXPECT_EQ(ours.find_first_not_of('\0', theirs.size()), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, OpAtomTool, ::testing::ValuesIn(kToolCases),
                         [](const ::testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The rewrap tool run on source into dir/out as an OP-Atom clip named
// [filename]_rw.
vorlan::test::RunResult rewrapToOpAtom(const fs::path& source, const vorlan::test::TempDir& dir) {
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "out");
  return vorlan::test::runProgram(
      vorlan::test::distDir() / "plugins" / "vorlan_rewrap",
      {"--source=" + source.string(), "--targetDirectory=" + (dir / "out").string(), "--filenamePattern=[filename]_rw",
       "-cbr=0", "--dstWrapper=opAtom MXF", "--root=" + source.parent_path().string()},
      {.home = dir / "home", .workingDir = dir.path()});
}

// The rewrap tool's OP-Atom clip of a DNxHD movie: the movie's packets,
// channels and time code, in the clip's folder.
TEST(OpAtomRewrap, KeepsTheMoviesPacketsChannelsAndTimecode) {
  vorlan::test::TempDir dir("opatom-rewrap");
  const fs::path source = vorlan::test::fixture(
      {"dnxhd_tc.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t",
        "0.4", "-ac", "2", "-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-c:a", "pcm_s24le", "-timecode",
        "10:00:00:00"}});
  const auto r = rewrapToOpAtom(source, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string base = source.stem().string() + "_rw";
  const fs::path folder = dir / "out" / base;
  const fs::path video = folder / (base + "_V01.mxf");
  // The md5 of every picture packet ffmpeg copies out (field 6 of framemd5).
  auto packets = [](const fs::path& f) {
    std::istringstream in(
        run("/usr/bin/ffmpeg", {"-v", "error", "-i", f.string(), "-map", "0:v", "-c", "copy", "-f", "framemd5", "-"}));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 6 && std::getline(fields, field, ','); ++i) {
      }
      out.push_back(field);
    }
    return out;
  };
  EXPECT_EQ(packets(video), packets(source));
  EXPECT_EQ(vorlan::test::ffprobe(video, {"-select_streams", "0", "-show_entries", "stream_tags=timecode", "-of",
                                          "default=nw=1:nk=1"}),
            "10:00:00:00\n");
  for (int channel = 0; channel < 2; ++channel) {
    const fs::path sound = folder / (base + "_A0" + std::to_string(channel + 1) + ".mxf");
    const std::string theirs = run("/usr/bin/ffmpeg", {"-v", "error", "-i", source.string(), "-map", "0:a", "-af",
                                                       "pan=mono|c0=c" + std::to_string(channel), "-c:a", "pcm_s24le",
                                                       "-f", "s24le", "-"});
    const std::string ours =
        run("/usr/bin/ffmpeg", {"-v", "error", "-i", sound.string(), "-map", "0:a", "-c:a", "pcm_s24le", "-f", "s24le", "-"});
    EXPECT_TRUE(ours == theirs);
  }
}

// A movie's AAC sound reaches the writer coded on a rewrap: a clip of PCM
// tracks would hold silence, so the rewrap fails and leaves no clip.
TEST(OpAtomRewrap, CodedSoundIsRefusedWithoutAClip) {
  vorlan::test::TempDir dir("opatom-rewrap");
  const fs::path source = vorlan::test::fixture(
      {"dnxhd_aac.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t",
        "0.4", "-ac", "2", "-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-c:a", "aac"}});
  const auto r = rewrapToOpAtom(source, dir);
  EXPECT_NE(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir / "out" / (source.stem().string() + "_rw"))) << r.err;
}

}  // namespace

namespace {

// Changes in a folder and in the clip folder in it (watched anew whenever
// it is made anew), and the end of a process once one is followed: a wait
// for a condition wakes at each of them.
class FolderEvents {
 public:
  FolderEvents(const fs::path& folder, fs::path clip) : descriptor_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), clip_(std::move(clip)) {
    ::inotify_add_watch(descriptor_, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
  }
  ~FolderEvents() {
    ::close(descriptor_);
    if (process_ >= 0) ::close(process_);
  }
  void follow(pid_t pid) { process_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
  FolderEvents(const FolderEvents&) = delete;
  FolderEvents& operator=(const FolderEvents&) = delete;

  // Whether holds() came true within the limit; asked again after each change.
  bool waitFor(const std::function<bool()>& holds, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      ::inotify_add_watch(descriptor_, clip_.c_str(), IN_CREATE | IN_DELETE | IN_ONLYDIR);
      if (holds()) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd ready[] = {{descriptor_, POLLIN, 0}, {process_, POLLIN, 0}};
      if (::poll(ready, process_ >= 0 ? 2 : 1, static_cast<int>(left)) > 0) {
        char events[4096];
        while (::read(descriptor_, events, sizeof events) > 0) {
        }
        // The end is told once.
        if (process_ >= 0 && (ready[1].revents & POLLIN) != 0) {
          ::close(process_);
          process_ = -1;
        }
      }
    }
  }

 private:
  int descriptor_;
  int process_ = -1;
  fs::path clip_;
};

// The names and contents of a folder's files.
std::map<std::string, std::string> filesOf(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) files[e.path().filename().string()] = vorlan::test::readFile(e.path());
  return files;
}

bool holdsPartialFile(const fs::path& folder) {
  std::error_code missing;
  for (fs::directory_iterator e(folder, missing), end; !missing && e != end; e.increment(missing)) {
    const std::string name = e->path().filename().string();
    if (name.front() == '.' && name.ends_with(".partial")) return true;
  }
  return false;
}

struct KilledCase {
  const char* name;
  bool olderClip;  // a clip of the target's name is there, replaced with --override
};

void PrintTo(const KilledCase& c, std::ostream* out) { *out << c.name; }

const KilledCase kKilledCases[] = {{"new_clip", false}, {"over_an_older_clip", true}};

class OpAtomToolKilled : public ::testing::TestWithParam<KilledCase> {
 protected:
  vorlan::test::TempDir dir_{"opatom-killed"};
};

// A transcode into an OP-Atom clip killed with SIGKILL while the clip's
// partial files are written (as the server cancels a job): the engine's
// reaper removes them and the clip folder the run made, so the target
// directory holds nothing of the run and an older clip set aside is as it
// was; a later run without --override writes the clip.
TEST_P(OpAtomToolKilled, LeavesNoPartialFileNorFolder) {
  const KilledCase& c = GetParam();
  // 250 frames: the clip is written for a while after its partial files are made.
  const fs::path source = vorlan::test::fixture(
      {"edit_prores_long.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=48000", "-t", "10", "-c:v", "prores_aw", "-c:a", "pcm_s24le", "-ac", "2"}});
  const fs::path out = dir_ / "out", clip = out / "killed", aside = out / "killed.vorlan-previous";
  fs::create_directories(out);
  fs::create_directories(dir_ / "home");
  std::map<std::string, std::string> older;
  if (c.olderClip) {
    fs::create_directories(clip);
    vorlan::test::writeFile(clip / "killed_V01.mxf", "older picture");
    vorlan::test::writeFile(clip / "killed.aaf", "older companion");
    older = filesOf(clip);
  }
  const fs::path program = vorlan::test::distDir() / "plugins" / "vorlan_transcoder";
  std::vector<std::string> args = {program.string(), "--source=" + source.string(), "--targetDirectory=" + out.string(),
                                   "--codec=ProRes", "--quality=HQ", "--wrapper=opAtom MXF",
                                   "--filenamePattern=killed", "--root=" + source.parent_path().string(),
                                   "--tapeName=Reel 4", "--resolution=as source"};
  if (c.olderClip) args.push_back("--override=true");
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string home = "HOME=" + (dir_ / "home").string();
  char* envp[] = {const_cast<char*>(home.c_str()), nullptr};
  FolderEvents events(out, clip);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  events.follow(pid);
  // At each change the tool is stopped and looked at: once a partial file is
  // there it is killed, still stopped, so never after it completed the clip.
  int status = 0;
  bool ended = false;
  const bool caught = events.waitFor(
      [&] {
        ::kill(pid, SIGSTOP);
        if (::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) return ended = true;
        if (holdsPartialFile(clip)) return true;
        ::kill(pid, SIGCONT);
        return false;
      },
      std::chrono::seconds(120));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  }
  ASSERT_TRUE(caught && !ended) << "the run ended before a partial file was seen, status " << status;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The reaper's work: the clip folder the run made goes with its files.
  EXPECT_TRUE(events.waitFor([&] { return !fs::exists(clip); }, std::chrono::seconds(30)));
  std::set<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(out)) left.insert(fs::relative(e.path(), out).string());
  if (c.olderClip) {
    EXPECT_EQ(left, (std::set<std::string>{"killed.vorlan-previous", "killed.vorlan-previous/killed_V01.mxf",
                                           "killed.vorlan-previous/killed.aaf"}));
    EXPECT_EQ(filesOf(aside), older);
    return;
  }
  EXPECT_EQ(left, std::set<std::string>{});
  // Nothing of the killed run stands in the way of the next one.
  const auto r = vorlan::test::runProgram(program, {args.begin() + 1, args.end()},
                                          {.home = dir_ / "home", .workingDir = dir_.path()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(vorlan::test::ffprobe(out / "killed_V01.mxf", {"-v", "error", "-select_streams", "0", "-count_packets",
                                                            "-show_entries", "stream=codec_name,nb_read_packets", "-of",
                                                            "csv=p=0"}),
            "prores,250\n");
}

INSTANTIATE_TEST_SUITE_P(Runs, OpAtomToolKilled, ::testing::ValuesIn(kKilledCases),
                         [](const ::testing::TestParamInfo<KilledCase>& info) { return std::string(info.param.name); });

}  // namespace
