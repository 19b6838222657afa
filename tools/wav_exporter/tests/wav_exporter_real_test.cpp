// vorlan_wav_exporter of the runnable tree with the real engine, on FFmpeg-made
// files with eight distinct tones: ffprobe reads the WAV file as 24-bit PCM
// with the asked channels and rate, and FFmpeg's decode of each output
// channel equals its routed source channel sample for sample; silence is
// zero and a generated tone has its pitch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using Channels = std::vector<std::vector<int32_t>>;

// Eight mono tracks in MXF OP1a, track i a sine of 300 + 100 i Hz.
fx::FixtureRecipe eightMonoTracksMxf() {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=0.4"};
  for (int i = 0; i < 8; ++i)
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=" + std::to_string(300 + 100 * i) + ":r=48000:d=0.4"});
  for (int i = 0; i <= 8; ++i) args.insert(args.end(), {"-map", std::to_string(i)});
  args.insert(args.end(), {"-c:v", "dnxhd", "-b:v", "36M", "-pix_fmt", "yuv422p", "-c:a", "pcm_s24le", "-f", "mxf"});
  return {"wav_export_8_mono.mxf", args};
}

// FFmpeg's decode of every sound stream of a file, merged in stream order,
// as 24-bit samples per channel.
Channels decoded(const fs::path& file, int channels) {
  std::vector<std::string> args = {"-v", "error", "-i", file.string()};
  const std::string list =
      fx::ffprobe(file, {"-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of", "csv=p=0"});
  int count = 0;
  std::string merge;
  for (const char c : list)
    if (c == '\n') merge += "[0:a:" + std::to_string(count++) + "]";
  if (count > 1) {
    args.insert(args.end(), {"-filter_complex", merge + "amerge=inputs=" + std::to_string(count) + "[a]", "-map", "[a]"});
  } else {
    args.insert(args.end(), {"-map", "0:a"});
  }
  args.insert(args.end(), {"-c:a", "pcm_s24le", "-f", "s24le", "-"});
  const fx::RunResult r = fx::runProgram("/usr/bin/ffmpeg", args);
  EXPECT_EQ(r.code, 0) << r.err;
  Channels out(static_cast<size_t>(channels));
  const size_t frame = 3u * static_cast<size_t>(channels);
  for (size_t at = 0; at + frame <= r.out.size(); at += frame) {
    for (int c = 0; c < channels; ++c) {
      const auto* b = reinterpret_cast<const uint8_t*>(r.out.data() + at + 3u * static_cast<size_t>(c));
      int32_t v = b[0] | (b[1] << 8) | (b[2] << 16);
      if (v & 0x800000) v -= 0x1000000;
      out[static_cast<size_t>(c)].push_back(v);
    }
  }
  return out;
}

// The pitch of a tone from its rising zero crossings.
double pitchOf(const std::vector<int32_t>& samples, int rate) {
  int rising = 0, first = -1, last = -1;
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
      ++rising;
    }
  }
  return rising < 2 ? 0.0 : (rising - 1) * static_cast<double>(rate) / (last - first);
}

class WavExporterReal : public ::testing::Test {
 protected:
  fx::RunResult run(const fs::path& source, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"--sourceFile=" + source.string()};
    args.insert(args.end(), options.begin(), options.end());
    return fx::runProgram(fx::distDir() / "plugins" / "vorlan_wav_exporter", args, {.home = home_.path()});
  }

  fx::TempDir home_, out_;
};

TEST_F(WavExporterReal, RoutedChannelsEqualTheirSources) {
  const fs::path sources[] = {fx::fixture(fx::recipes::proresMovEightTones()), fx::fixture(eightMonoTracksMxf())};
  for (const fs::path& source : sources) {
    SCOPED_TRACE(source.filename().string());
    const fs::path wav = out_ / "routed.wav";
    fs::remove(wav);
    // Output 0 from source channel 3, 1 silent, 2 a 1 kHz tone, 3 from 8, 4
    // from 1, 5 left out (silent).
    const fx::RunResult r = run(source, {"--target=" + wav.string(), "--channelCount=6", "--route0=3",
                                         "--route1=silence", "--route2=1001", "--route3=8", "--route4=1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(fx::ffprobe(wav, {"-v", "error", "-show_entries", "stream=codec_name,channels,sample_rate,bits_per_sample",
                                "-of", "compact=p=0"}),
              "codec_name=pcm_s24le|sample_rate=48000|channels=6|bits_per_sample=24\n");
    const Channels in = decoded(source, 8);
    const Channels out = decoded(wav, 6);
    ASSERT_EQ(out[0].size(), in[0].size());
    EXPECT_EQ(out[0], in[2]);
    EXPECT_EQ(out[3], in[7]);
    EXPECT_EQ(out[4], in[0]);
    for (const int silent : {1, 5})
      EXPECT_EQ(out[static_cast<size_t>(silent)], std::vector<int32_t>(out[0].size(), 0)) << silent;
    EXPECT_NEAR(pitchOf(out[2], 48000), 1000.0, 2.0);
    EXPECT_NEAR(pitchOf(out[0], 48000), 500.0, 2.0);
  }
}

TEST_F(WavExporterReal, ANamedFileInTheTargetFolder) {
  const fs::path source = fx::fixture(fx::recipes::proresMovEightTones());
  const fx::RunResult r = run(source, {"--targetDirectory=" + out_.path().string(), "--filenamePattern=[filename]_mix",
                                       "--channelCount=2", "--route0=1", "--route1=2"});
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path wav = out_ / (source.stem().string() + "_mix.wav");
  ASSERT_TRUE(fs::exists(wav));
  const Channels in = decoded(source, 8);
  const Channels out = decoded(wav, 2);
  EXPECT_EQ(out[0], in[0]);
  EXPECT_EQ(out[1], in[1]);
}

// A target that names a folder gets no WAV file: the run is a write error,
// although the writer's temporary file changes the folder's time.
TEST_F(WavExporterReal, AFolderAsTheTargetIsAWriteError) {
  const fs::path source = fx::fixture(fx::recipes::proresMovEightTones());
  const fs::path folder = out_ / "folder";
  fs::create_directory(folder);
  for (const std::string& target : {folder.string() + "/", folder.string()}) {
    SCOPED_TRACE(target);
    const fx::RunResult r = run(source, {"--target=" + target, "--channelCount=1", "--route0=1"});
    EXPECT_EQ(r.code, 5018) << r.err;
    EXPECT_EQ(r.err.rfind("{\"code\":\"5018\",", 0), 0u) << r.err;
    EXPECT_TRUE(fs::is_directory(target));
    // The sound written for it is not left behind under its temporary name.
    for (const auto& entry : fs::recursive_directory_iterator(out_.path()))
      EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
  }
}

// Coded sound is decoded before it is routed: FFmpeg's MP4 of H.264 with
// AAC at its defaults, a tone of its own in each channel.
TEST_F(WavExporterReal, AacSoundIsDecodedBeforeItIsRouted) {
  const fs::path source = fx::fixture(
      {"wav_export_h264_aac.mp4",
       {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=1", "-f", "lavfi", "-i",
        "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*1000*t):s=48000:d=1", "-c:v", "libx264", "-c:a", "aac"}});
  const fs::path wav = out_ / "aac.wav";
  const fx::RunResult r = run(source, {"--target=" + wav.string(), "--channelCount=2", "--route0=2", "--route1=1"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Channels out = decoded(wav, 2);
  ASSERT_GE(out[0].size(), 47000u);
  EXPECT_NEAR(pitchOf(out[0], 48000), 1000.0, 5.0);
  EXPECT_NEAR(pitchOf(out[1], 48000), 440.0, 5.0);
}

// Sound at 44.1 kHz (FFmpeg's "sine" default) is not read: the engine runs
// its sound at 48 kHz. Coded or PCM, the export is refused as a file it does
// not support, not as a read error, and no WAV file is made.
TEST_F(WavExporterReal, SoundAt44100HzIsRefusedAsUnsupported) {
  for (const char* codec : {"aac", "pcm_s16le"}) {
    SCOPED_TRACE(codec);
    const fs::path source = fx::fixture(
        {std::string("wav_export_44100_") + codec + ".mov",
         {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=1", "-f", "lavfi", "-i", "sine=d=1", "-c:v", "libx264",
          "-c:a", codec}});
    const fs::path wav = out_ / (std::string(codec) + ".wav");
    const fx::RunResult r = run(source, {"--target=" + wav.string(), "--channelCount=1", "--route0=1"});
    EXPECT_EQ(r.code, 5003) << r.err;
    EXPECT_EQ(r.err.rfind("{\"code\":\"5003\",", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(wav));
  }
}

}  // namespace
