// A ProRes movie with PCM, or H.264 with AAC in MP4, whose picture starts
// 0.48 s after its sound (a stream copy with -itsoffset on the picture),
// rewrapped and trimmed by coded copy: the
// target's picture starts where ffprobe starts the source's (less the
// trimmed part), with the same pictures, and its sound at 0, the same
// samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "engine.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace movtest {
namespace {

namespace fs = std::filesystem;

// h264: libx264 with AAC in MP4, else ProRes with PCM in MOV; the picture
// starts lead frames after the sound, which lasts as long as both.
fs::path delayedPicture(bool h264, int lead, int pictures) {
  const std::string stem = std::string(h264 ? "copy_lead_h264" : "copy_lead_prores") +
                           (lead == 12 ? "" : "_" + std::to_string(lead));
  const std::string ext = h264 ? ".mp4" : ".mov";
  std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-frames:v",
                                    std::to_string(pictures), "-c:v"};
  if (h264) video.insert(video.end(), {"libx264", "-pix_fmt", "yuv420p"});
  else video.push_back("prores_ks");
  const auto picture = fx::fixture({stem + "_picture" + ext, video});
  const auto sound = fx::fixture({stem + "_sound" + ext,
                                  {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t",
                                   std::to_string((lead + pictures) / 25.0), "-c:a", h264 ? "aac" : "pcm_s16le"}});
  return fx::fixture({stem + ext,
                      {"-itsoffset", std::to_string(lead / 25.0), "-i", picture.string(), "-i", sound.string(), "-map", "0:v", "-map", "1:a",
                       "-c", "copy"}});
}

std::string ffmpegOut(const fs::path& file, const std::vector<std::string>& output) {
  std::vector<std::string> args = {"-v", "error", "-i", file.string()};
  args.insert(args.end(), output.begin(), output.end());
  args.push_back("-");
  const fx::RunResult r = fx::runProgram("/usr/bin/ffmpeg", args);
  EXPECT_EQ(r.rawStatus, 0) << r.err;
  return r.out;
}

// The md5 of each decoded picture, in presentation order.
std::vector<std::string> pictureHashes(const fs::path& file) {
  std::istringstream lines(ffmpegOut(file, {"-map", "0:v", "-fps_mode", "passthrough", "-f", "framemd5"}));
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(',') + 2));
  return out;
}

// The empty edits of a stream's edit list as ffprobe reads them, in seconds
// (its trace gives each edit's duration in the stream's time base).
std::vector<double> emptyEdits(const fs::path& file, int stream, double timeBase) {
  const fx::RunResult r = fx::runProgram("/usr/bin/ffprobe", {"-v", "trace", file.string()});
  std::istringstream lines(r.err);
  const std::string tag = "Processing st: " + std::to_string(stream) + ", edit list ";
  std::vector<double> out;
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    long long index = 0, mediaTime = 0, duration = 0;
    if (std::sscanf(line.c_str() + at + tag.size(), "%lld - media time: %lld, duration: %lld", &index, &mediaTime,
                    &duration) == 3 &&
        mediaTime == -1)
      out.push_back(double(duration) * timeBase);
  }
  return out;
}

struct CopyCase {
  const char* name;
  const char* tool;
  std::vector<std::string> options;
  int firstFrame;     // of the source, the target's frame 0
  int frames;         // in the target
  bool h264 = false;
  int lead = 12;      // frames before the source's first picture
  int pictures = 38;  // in the source
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class DelayedPictureCopy : public testing::TestWithParam<CopyCase> {};

TEST_P(DelayedPictureCopy, PictureStartsAsInTheSourceAndSoundAtZero) {
  const CopyCase& c = GetParam();
  const fs::path source = delayedPicture(c.h264, c.lead, c.pictures);
  fx::TempDir dir("mov-copy");
  const fs::path in = dir.path() / "in", out = dir.path() / "out", home = dir.path() / "home";
  for (const auto& d : {in, out, home}) fs::create_directories(d);
  const fs::path copy = in / (c.h264 ? "src.mp4" : "src.mov");
  fs::copy_file(source, copy);
  std::vector<std::string> args = {"--source=" + copy.string(), "--targetDirectory=" + out.string(),
                                   "--filenamePattern=cut", "--root=" + in.string(), "--override"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const fx::RunResult run = fx::runProgram(fx::distDir() / "plugins" / c.tool, args, {.home = home});
  ASSERT_EQ(run.rawStatus, 0) << run.out << run.err;
  const fs::path target = out / "cut.mov";
  ASSERT_TRUE(fs::exists(target));

  const int lead = std::max(c.lead - c.firstFrame, 0);
  const auto streams = probeStreams(target);
  ASSERT_GE(streams.size(), 2u);
  EXPECT_EQ(streams[0]["codec_type"], "video");
  EXPECT_DOUBLE_EQ(std::stod(streams[0]["start_time"]), lead / 25.0);
  const std::vector<double> empty = emptyEdits(target, 0, 1.0 / std::stod(streams[0]["time_base"].substr(2)));
  if (lead > 0) {
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_DOUBLE_EQ(empty[0], lead / 25.0);
  } else {
    EXPECT_TRUE(empty.empty());
  }
  EXPECT_EQ(streams[0]["nb_frames"], std::to_string(c.frames - lead));
  EXPECT_EQ(streams[1]["codec_type"], "audio");
  EXPECT_EQ(streams[1]["start_time"], "0.000000");

  const auto ours = pictureHashes(target);
  const auto theirs = pictureHashes(source);
  const size_t firstPicture = size_t(std::max(c.firstFrame - c.lead, 0));
  ASSERT_EQ(ours.size(), size_t(c.frames - lead));
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[firstPicture + i]) << "picture " << i;

  const std::string sound = ffmpegOut(target, {"-map", "0:a", "-f", "s16le"});
  const std::string sourceSound = ffmpegOut(source, {"-map", "0:a", "-f", "s16le"});
  if (c.h264) {
    // The AAC access units copied as they are: the same decode.
    EXPECT_TRUE(sound == sourceSound);
    return;
  }
  ASSERT_EQ(sound.size(), size_t(c.frames) * 1920 * 2);
  EXPECT_TRUE(sound == sourceSound.substr(size_t(c.firstFrame) * 1920 * 2, sound.size()));
}

// H.264 in fragments whose time stamps jump by 0.4 s after the tenth
// picture, rewrapped: every packet keeps its bytes and its presentation time
// (less the source's start), and the decode at a constant rate is the
// source's, frame for frame.
TEST(GapCopy, LongGopRewrapKeepsEveryPictureAtItsTime) {
  const fs::path source = fx::fixture({"copy_gap_x264.mp4",
                                       {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "25", "-vf",
                                        "setpts=N/25/TB+gte(N\\,10)*0.4/TB", "-fps_mode", "passthrough", "-c:v",
                                        "libx264", "-g", "10", "-pix_fmt", "yuv420p", "-movflags",
                                        "frag_keyframe+empty_moov"}});
  fx::TempDir dir("mov-copy-gap");
  const fs::path in = dir.path() / "in", out = dir.path() / "out", home = dir.path() / "home";
  for (const auto& d : {in, out, home}) fs::create_directories(d);
  fs::copy_file(source, in / "src.mp4");
  const fx::RunResult run = fx::runProgram(
      fx::distDir() / "plugins" / "vorlan_rewrap",
      {"--source=" + (in / "src.mp4").string(), "--targetDirectory=" + out.string(), "--filenamePattern=cut",
       "--root=" + in.string(), "--override", "-cbr=0", "--dstWrapper=MOV"},
      {.home = home});
  ASSERT_EQ(run.rawStatus, 0) << run.out << run.err;
  const fs::path target = out / "cut.mov";
  auto packets = [](const fs::path& file) {
    std::istringstream lines(fx::ffprobe(file, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                "packet=pts_time,size", "-of", "csv=p=0"}));
    std::vector<std::pair<double, std::string>> out;
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) out.emplace_back(std::stod(line.substr(0, line.find(','))), line.substr(line.find(',') + 1));
    return out;
  };
  const auto ours = packets(target), theirs = packets(source);
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_NEAR(ours[i].first, theirs[i].first - theirs[0].first + ours[0].first, 1e-6) << "packet " << i;
    EXPECT_EQ(ours[i].second, theirs[i].second) << "packet " << i;
  }
  auto steady = [](const fs::path& file) {
    std::istringstream lines(ffmpegOut(file, {"-map", "0:v", "-fps_mode", "cfr", "-f", "framemd5"}));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(',') + 2));
    return out;
  };
  EXPECT_EQ(steady(target), steady(source));
}

// Sound that starts 0.48 s after its picture (-itsoffset on the sound: a
// leading empty edit on it), rewrapped: the target's sound starts where
// ffprobe starts the source's, coded sound with an empty edit of that
// length before its media, PCM with the silence written out, and each
// decode placed at its start time is the source's.
struct SoundLeadCase {
  const char* name;
  std::vector<std::string> codecs;
  const char* ext;
  bool emptyEdit;  // else the lead is written as silence
};

void PrintTo(const SoundLeadCase& c, std::ostream* os) { *os << c.name; }

class DelayedSoundCopy : public testing::TestWithParam<SoundLeadCase> {};

// The decoded sound (mono s16) after the silence of its stream's start.
std::string placedSound(const fs::path& file) {
  const double start = std::stod(probeStreams(file)[1]["start_time"]);
  return std::string(size_t(std::lround(start * 48000)) * 2, '\0') + ffmpegOut(file, {"-map", "0:a", "-f", "s16le"});
}

TEST_P(DelayedSoundCopy, SoundStartsAsInTheSource) {
  const SoundLeadCase& c = GetParam();
  std::vector<std::string> recipe = {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=1.5", "-itsoffset",
                                     "0.48", "-f", "lavfi", "-i", "sine=sample_rate=48000:duration=1"};
  recipe.insert(recipe.end(), c.codecs.begin(), c.codecs.end());
  const fs::path source = fx::fixture({std::string("copy_sound_lead_") + c.name + c.ext, recipe});
  fx::TempDir dir("mov-copy-sound");
  const fs::path in = dir.path() / "in", out = dir.path() / "out", home = dir.path() / "home";
  for (const auto& d : {in, out, home}) fs::create_directories(d);
  const fs::path copy = in / (std::string("src") + c.ext);
  fs::copy_file(source, copy);
  const fx::RunResult run = fx::runProgram(
      fx::distDir() / "plugins" / "vorlan_rewrap",
      {"--source=" + copy.string(), "--targetDirectory=" + out.string(), "--filenamePattern=cut",
       "--root=" + in.string(), "--override", "-cbr=0", "--dstWrapper=MOV"},
      {.home = home});
  ASSERT_EQ(run.rawStatus, 0) << run.out << run.err;
  const fs::path target = out / "cut.mov";
  auto theirs = probeStreams(source), ours = probeStreams(target);
  ASSERT_GE(theirs.size(), 2u);
  ASSERT_GE(ours.size(), 2u);
  ASSERT_EQ(ours[1]["codec_type"], "audio");
  EXPECT_EQ(ours[0]["start_time"], "0.000000");
  const double start = std::stod(theirs[1]["start_time"]);
  const std::vector<double> empty = emptyEdits(target, 1, 1.0 / 48000);
  if (c.emptyEdit) {
    EXPECT_EQ(ours[1]["start_time"], theirs[1]["start_time"]);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_NEAR(empty[0], start, 0.5 / 48000);
  } else {
    EXPECT_EQ(ours[1]["start_time"], "0.000000");
    EXPECT_TRUE(empty.empty());
  }
  const std::string sound = placedSound(target), sourceSound = placedSound(source);
  const size_t common = std::min(sound.size(), sourceSound.size());
  ASSERT_GE(common, size_t(std::lround((start + 0.99) * 48000)) * 2);
  EXPECT_TRUE(sound.compare(0, common, sourceSound, 0, common) == 0);
}

// ffmpeg's unsigned 8-bit sound ("raw "), alone and beside a 24-bit track,
// rewrapped to MOV: every track is in the target with the samples ffmpeg
// decodes from the source, and mediainfo reads it as PCM of its width.
TEST(EightBitSoundCopy, RewrapKeepsEveryTrackAsFfmpegDecodesIt) {
  struct Row {
    std::string name;
    std::vector<std::string> codecs;
    std::string format;     // ffmpeg's decoding to compare
    std::string mediainfo;  // of the target's sound: format and bit depth
  };
  for (const Row& row : {Row{"copy_u8.mov", {"pcm_u8"}, "u8", "PCM|8,"},
                         Row{"copy_u8_s24.mov", {"pcm_u8", "pcm_s24le"}, "s24le", "PCM|24,PCM|24,"}}) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> recipe = {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=0.4", "-f", "lavfi",
                                       "-i", "sine=sample_rate=48000:duration=0.4", "-map", "0:v", "-c:v", "prores_ks"};
    for (size_t t = 0; t < row.codecs.size(); ++t)
      recipe.insert(recipe.end(), {"-map", "1:a", "-c:a:" + std::to_string(t), row.codecs[t]});
    const fs::path source = fx::fixture({row.name, recipe});
    fx::TempDir dir("mov-copy-8bit");
    const fs::path in = dir.path() / "in", out = dir.path() / "out", home = dir.path() / "home";
    for (const auto& d : {in, out, home}) fs::create_directories(d);
    fs::copy_file(source, in / "src.mov");
    const fx::RunResult run = fx::runProgram(
        fx::distDir() / "plugins" / "vorlan_rewrap",
        {"--source=" + (in / "src.mov").string(), "--targetDirectory=" + out.string(), "--filenamePattern=cut",
         "--root=" + in.string(), "--override", "-cbr=0", "--dstWrapper=MOV"},
        {.home = home});
    ASSERT_EQ(run.rawStatus, 0) << run.out << run.err;
    const fs::path target = out / "cut.mov";
    size_t sounds = 0;
    for (const auto& s : probeStreams(target)) sounds += s["codec_type"] == "audio";
    ASSERT_EQ(sounds, row.codecs.size());
    for (size_t t = 0; t < row.codecs.size(); ++t) {
      SCOPED_TRACE(row.codecs[t]);
      const std::string map = "0:a:" + std::to_string(t);
      const std::string sound = ffmpegOut(target, {"-map", map, "-f", row.format});
      ASSERT_EQ(sound.size(), 19200u * (row.format == "u8" ? 1 : 3));
      EXPECT_TRUE(sound == ffmpegOut(source, {"-map", map, "-f", row.format}));
    }
    const fx::RunResult info =
        fx::runProgram("/usr/bin/mediainfo", {"--Inform=Audio;%Format%|%BitDepth%,", target.string()});
    EXPECT_EQ(info.out.substr(0, info.out.find_last_not_of('\n') + 1), row.mediainfo);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rewrap, DelayedSoundCopy,
    testing::Values(SoundLeadCase{"x264_aac", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}, ".mp4", true},
                    SoundLeadCase{"prores_pcm", {"-c:v", "prores_ks", "-c:a", "pcm_s16le"}, ".mov", false},
                    SoundLeadCase{"prores_u8", {"-c:v", "prores_ks", "-c:a", "pcm_u8"}, ".mov", false}),
    [](const testing::TestParamInfo<SoundLeadCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Tools, DelayedPictureCopy,
    testing::Values(CopyCase{"rewrap", "vorlan_rewrap", {"-cbr=0", "--dstWrapper=MOV"}, 0, 50},
                    CopyCase{"trim_in_the_lead", "vorlan_trim", {"--inPoint=5", "--outPoint=20"}, 5, 16},
                    CopyCase{"trim_after_the_lead", "vorlan_trim", {"--inPoint=15", "--outPoint=30"}, 15, 16},
                    CopyCase{"rewrap_h264_aac", "vorlan_rewrap", {"-cbr=0", "--dstWrapper=MOV"}, 0, 50, true},
                    // A lead-in of more than a minute.
                    CopyCase{"rewrap_long_lead", "vorlan_rewrap", {"-cbr=0", "--dstWrapper=MOV"}, 0, 1610, false,
                             1600, 10},
                    CopyCase{"rewrap_h264_aac_long_lead", "vorlan_rewrap", {"-cbr=0", "--dstWrapper=MOV"}, 0, 1610,
                             true, 1600, 10}),
    [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace movtest
