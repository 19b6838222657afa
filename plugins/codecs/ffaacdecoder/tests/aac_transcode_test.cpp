// An H.264 MP4 with AAC sound, as FFmpeg makes it, through the transcoder
// tool to a ProRes MOV: the sound arrives as PCM in step with FFmpeg's own
// decode of the source, sample for sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <trv/glue/timecode.h>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

std::vector<uint8_t> ffmpegRaw(const fs::path& file, const std::string& map, const std::string& format,
                               const fs::path& out) {
  const fx::RunResult r = fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", file.string(), "-map", map,
                                                            "-f", format, out.string()});
  EXPECT_EQ(r.rawStatus, 0) << r.err;
  std::ifstream in(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

int count(const std::string& text, const std::string& word) {
  int n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

struct Case {
  std::string name, rate;
  int32_t numerator, denominator;
  std::string sound;  // aevalsrc channel expressions and layout
  int channels;
  // A stream copy from this many seconds on: its sound's edit then begins
  // inside an access unit (1024 priming samples plus the cut).
  std::string cut = {};
  // Sound that starts this many seconds after the pictures: a leading empty
  // edit that ends inside a frame, then the media with its priming.
  std::string lateBy = {};
};

const std::string kStereo = "sin(440*2*PI*t)*0.5|sin(660*2*PI*t)*0.8:channel_layout=stereo";
const std::string kSix =
    "sin(300*2*PI*t)|sin(400*2*PI*t)|sin(500*2*PI*t)|0.1*sin(60*2*PI*t)|sin(700*2*PI*t)|sin(800*2*PI*t)"
    ":channel_layout=5.1";
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AacTranscode : public testing::TestWithParam<Case> {};

TEST_P(AacTranscode, PcmTrackFollowsFfmpegsDecodeOfTheSource) {
  const Case& c = GetParam();
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=" + c.rate};
  if (!c.lateBy.empty()) args.insert(args.end(), {"-itsoffset", c.lateBy});
  args.insert(args.end(), {"-f", "lavfi", "-i", "aevalsrc=" + c.sound + ":s=48000:d=2", "-t", "2", "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", "-c:a", "aac"});
  const fs::path coded = fx::fixture({"aacdec_h264_" + c.name + ".mp4", args});
  const fs::path source = c.cut.empty()
                              ? coded
                              : fx::fixture({"aacdec_h264_" + c.name + "_cut.mp4",
                                             {"-ss", c.cut, "-i", coded.string(), "-t", "1.6", "-c:v", "libx264", "-pix_fmt",
                                              "yuv420p", "-c:a", "copy"}});
  fx::TempDir dir("aac-transcode");
  const fs::path in = dir.path() / "in", out = dir.path() / "out", home = dir.path() / "home";
  fs::create_directories(in);
  fs::create_directories(out);
  fs::create_directories(home);
  fs::copy_file(source, in / "src.mp4");
  const fx::RunResult run = fx::runProgram(
      fx::distDir() / "plugins" / "vorlan_transcoder",
      {"--source=" + (in / "src.mp4").string(), "--targetDirectory=" + out.string(), "--codec=ProRes", "--quality=HQ",
       "--wrapper=MOV", "--filenamePattern=[filename]_hq", "--root=" + in.string(), "--tapeName=[tapeName]",
       "--resolution=as source"},
      {.home = home});
  ASSERT_EQ(run.rawStatus, 0) << run.out << run.err;
  const fs::path target = out / "src_hq.mov";
  ASSERT_TRUE(fs::exists(target)) << run.out;

  const std::string streams =
      fx::ffprobe(target, {"-select_streams", "a", "-show_entries", "stream=codec_name,sample_rate,channels"});
  const int tracks = count(streams, "[STREAM]");
  ASSERT_GE(tracks, 1) << streams;
  EXPECT_EQ(count(streams, "codec_name=pcm_"), tracks) << streams;
  EXPECT_EQ(count(streams, "sample_rate=48000"), tracks) << streams;

  // FFmpeg's decode of the source as it presents it (priming and edit list
  // applied), interleaved float.
  const auto raw = ffmpegRaw(source, "0:a", "f32le", dir.path() / "ref.raw");
  std::vector<float> reference(raw.size() / 4);
  std::memcpy(reference.data(), raw.data(), reference.size() * 4);
  const int64_t frames = static_cast<int64_t>(reference.size()) / c.channels;
  // Ours, 16 bits, channel after channel over the tracks.
  std::vector<std::vector<int16_t>> ours;
  for (int t = 0; t < tracks; ++t) {
    const auto pcm = ffmpegRaw(target, "0:a:" + std::to_string(t), "s16le", dir.path() / "ours.raw");
    const std::string layout = fx::ffprobe(target, {"-select_streams", "a:" + std::to_string(t), "-show_entries",
                                                    "stream=channels", "-of", "csv=p=0"});
    const int channels = std::stoi(layout);
    for (int ch = 0; ch < channels; ++ch) {
      std::vector<int16_t> plane(pcm.size() / 2 / static_cast<size_t>(channels));
      for (size_t k = 0; k < plane.size(); ++k)
        std::memcpy(&plane[k], pcm.data() + (k * static_cast<size_t>(channels) + static_cast<size_t>(ch)) * 2, 2);
      ours.push_back(std::move(plane));
    }
  }
  ASSERT_EQ(static_cast<int>(ours.size()), c.channels);
  // Every picture's cadence of 48 kHz samples.
  const int32_t pictures = std::stoi(
      fx::ffprobe(target, {"-select_streams", "v:0", "-show_entries", "stream=nb_frames", "-of", "csv=p=0"}));
  EXPECT_EQ(static_cast<int64_t>(ours[0].size()),
            trv::audioSamplesBeforeFrame(pictures, c.numerator, c.denominator));
  // Where FFmpeg presents the sound's first sample against the pictures,
  // at 48 kHz; before it, silence.
  int64_t start = 0;
  if (!c.lateBy.empty()) {
    const auto startTime = [&](const std::string& kind) {
      return std::stod(fx::ffprobe(source, {"-select_streams", kind, "-show_entries", "stream=start_time", "-of", "csv=p=0"}));
    };
    start = std::llround((startTime("a:0") - startTime("v:0")) * 48000.0);
    ASSERT_GT(start, 0);
  }
  const int64_t shown = std::min<int64_t>(static_cast<int64_t>(ours[0].size()), start + frames);
  ASSERT_TRUE(!c.lateBy.empty() || frames >= static_cast<int64_t>(ours[0].size()));
  // Decoded from the same first access unit as FFmpeg does, noise filling
  // included: every presented sample, the first and last coded frames
  // included, is FFmpeg's at 16 bits.
  for (int ch = 0; ch < c.channels; ++ch) {
    for (int64_t k = 0; k < start; ++k)
      ASSERT_EQ(0, ours[static_cast<size_t>(ch)][static_cast<size_t>(k)]) << "channel " << ch << " sample " << k;
    for (int64_t k = start; k < shown; ++k) {
      const double v =
          std::trunc(static_cast<double>(reference[static_cast<size_t>((k - start) * c.channels + ch)]) * 32767.0);
      const double expected = std::clamp(v, -32766.0, 32767.0);
      ASSERT_EQ(expected, ours[static_cast<size_t>(ch)][static_cast<size_t>(k)]) << "channel " << ch << " sample " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, AacTranscode, testing::Values(Case{"Stereo25", "25", 25, 1, kStereo, 2},
                                         Case{"Stereo2997", "30000/1001", 30000, 1001, kStereo, 2},
                                         Case{"Six25", "25", 25, 1, kSix, 6},
                                         Case{"Stereo25Cut", "25", 25, 1, kStereo, 2, "0.12"},
                                         Case{"Stereo25Late", "25", 25, 1, kStereo, 2, {}, "1"},
                                         Case{"Stereo2997Late", "30000/1001", 30000, 1001, kStereo, 2, {}, "1"},
                                         Case{"Stereo5994Late", "60000/1001", 60000, 1001, kStereo, 2, {}, "1"}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
