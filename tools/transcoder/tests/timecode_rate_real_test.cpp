// The transcoder tool of the runnable tree over the real engine, on a MOV
// whose time-code track counts fewer frames a second than its video (25
// beside 50 or 100, 29.97 beside 59.94). The source's time code counts
// video frames, so the target's time code runs on from the source's start
// frame by frame at the video's rate, and a burned-in time code shows the
// same text as for a source whose time-code track runs at the video's rate.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

uint32_t be32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint8_t(b[at + 3]);
}
void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (24 - 8 * i));
}
// The offset of the n-th box of a type among the boxes from..end.
size_t nthBox(const std::string& b, size_t from, size_t end, const char* type, int n = 0) {
  for (size_t at = from; at + 8 <= end && be32(b, at) >= 8; at += be32(b, at))
    if (b.compare(at + 4, 4, type) == 0 && n-- == 0) return at;
  return std::string::npos;
}

// FFmpeg's movie (its time-code track the second, one sample at the
// video's rate) with that track slowed to `rate` frames a second (a longer
// frame duration, fewer frames a second) and holding `value`, counted at
// that rate.
std::string withSlowerTimecodeTrack(std::string b, uint32_t rate, uint32_t value) {
  const size_t moov = nthBox(b, 0, b.size(), "moov");
  size_t at = nthBox(b, moov + 8, moov + be32(b, moov), "trak", 1);
  for (const char* type : {"mdia", "minf", "stbl"}) at = nthBox(b, at + 8, at + be32(b, at), type);
  const size_t stsd = nthBox(b, at + 8, at + be32(b, at), "stsd");
  const size_t stco = nthBox(b, at + 8, at + be32(b, at), "stco");
  EXPECT_EQ(b.compare(stsd + 20, 4, "tmcd"), 0);
  const uint32_t frames = uint8_t(b[stsd + 48]);
  put32(b, stsd + 44, be32(b, stsd + 44) * frames / rate);
  b[stsd + 48] = char(rate);
  put32(b, be32(b, stco + 16), value);
  return b;
}

// 20 frames of ProRes at videoRate from the time code; with a time-code
// track of `rate` frames a second holding `value` unless rate is 0.
fs::path source(const fx::TempDir& dir, const std::string& videoRate, const std::string& timecode, uint32_t rate,
                uint32_t value) {
  std::string name = "transcoder_tc_" + std::to_string(std::stoi(videoRate)) + "_" + timecode.substr(0, 2) + ".mov";
  const fs::path made = fx::fixture({name,
                                     {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=" + videoRate, "-frames:v",
                                      "20", "-c:v", "prores_ks", "-timecode", timecode}});
  const fs::path file = dir / (std::to_string(rate) + "_" + name);
  fx::writeFile(file, rate == 0 ? fx::readFile(made) : withSlowerTimecodeTrack(fx::readFile(made), rate, value));
  return file;
}

std::string videoTimecode(const fs::path& file) {
  return fx::ffprobe(file, {"-v", "error", "-select_streams", "v", "-show_entries", "stream_tags=timecode", "-of",
                            "default=nw=1:nk=1"});
}

// The source transcoded to ProRes in MOV, with the extra options; the target's path.
fs::path transcode(const fs::path& source, const fx::TempDir& dir, const std::vector<std::string>& extra = {}) {
  const fs::path out = dir / "out", home = dir / "home";
  fs::create_directories(out);
  fs::create_directories(home);
  std::vector<std::string> args = {"--source=" + source.string(), "--targetDirectory=" + out.string(),
                                   "--filenamePattern=[filename]_out", "--root=" + source.parent_path().string(),
                                   "--tapeName=tape", "--resolution=as source", "--codec=ProRes", "--quality=HQ",
                                   "--wrapper=MOV"};
  args.insert(args.end(), extra.begin(), extra.end());
  const fx::RunResult r = fx::runProgram(fx::distDir() / "plugins" / "vorlan_transcoder", args,
                                         {.home = home, .workingDir = fx::distDir()});
  EXPECT_EQ(r.rawStatus, 0) << r.out << r.err;
  return out / (source.stem().string() + "_out.mov");
}

// The target's time code starts where the source's does and runs on one
// frame at a time to its last frame, as mediainfo reads the time-code
// track. Past a day's frames at the time-code track's rate (12 hours of
// 50p counted at 25), it does not start again from midnight.
TEST(TranscoderTimecodeRate, TargetTimecodeRunsOnFromTheSourcesStart) {
  const struct {
    const char* videoRate;
    const char* start;
    uint32_t rate, value;  // the time-code track's, none for rate 0
    const char* last;
  } cases[] = {
      {"100", "10:00:00:00", 25, 10 * 3600 * 25, "10:00:00:19"},
      {"50", "13:00:00:00", 25, 13 * 3600 * 25, "13:00:00:19"},
      {"60000/1001", "13:00:00;00", 30, 13 * 107892, "13:00:00;19"},
      {"50", "13:00:00:00", 0, 0, "13:00:00:19"},  // the track at the video's rate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.videoRate) + " beside " + std::to_string(c.rate));
    fx::TempDir dir("transcoder-tc-rate");
    const fs::path file = source(dir, c.videoRate, c.start, c.rate, c.value);
    ASSERT_EQ(videoTimecode(file), std::string(c.start) + "\n");
    const fs::path target = transcode(file, dir);
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(videoTimecode(target), std::string(c.start) + "\n");
    EXPECT_EQ(fx::runProgram("/usr/bin/mediainfo",
                             {"--Inform=Other;%TimeCode_FirstFrame% %TimeCode_LastFrame%", target.string()})
                  .out,
              std::string(c.start) + " " + c.last + "\n");
  }
}

// The source's time code burned into the pictures reads as for the same
// pictures with a time-code track at the video's rate: the same target
// pictures, frame by frame.
TEST(TranscoderTimecodeRate, BurnedInTimecodeReadsAsAtTheVideosRate) {
  const std::vector<std::string> burnIn = {"--burns", "--location=bottom", "--textColor=white",
                                           "--backgroundColor=black", "--timecodeSource=source"};
  // The hash of each decoded picture, one a line.
  const auto pictures = [](const fs::path& file) {
    std::istringstream lines(
        fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v", "-f", "framemd5", "-"})
            .out);
    std::string hashes;
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line[0] != '#') hashes += line.substr(line.rfind(',') + 2) + "\n";
    return hashes;
  };
  for (const char* videoRate : {"50", "100"}) {
    SCOPED_TRACE(videoRate);
    fx::TempDir slower("transcoder-tc-burn"), same("transcoder-tc-burn");
    const fs::path a = transcode(source(slower, videoRate, "10:00:00:00", 25, 10 * 3600 * 25), slower, burnIn);
    const fs::path b = transcode(source(same, videoRate, "10:00:00:00", 0, 0), same, burnIn);
    ASSERT_TRUE(fs::exists(a));
    ASSERT_TRUE(fs::exists(b));
    const std::string expected = pictures(b);
    ASSERT_NE(expected, "");
    EXPECT_EQ(pictures(a), expected);
  }
}

}  // namespace
