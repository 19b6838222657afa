// vorlan_audio_inserter of the runnable tree with the real engine: a WAV
// file's channel written over a ProRes movie's sound from a given time code,
// the rest of the sound and every picture unchanged.
#include <gtest/gtest.h>

#include <filesystem>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

std::string decoded(const fs::path& file, const std::vector<std::string>& how) {
  std::vector<std::string> args = {"-v", "error", "-i", file.string()};
  args.insert(args.end(), how.begin(), how.end());
  args.push_back("-");
  return fx::runProgram("/usr/bin/ffmpeg", args).out;
}

TEST(AudioInserterReal, WavChannelFromTheGivenTimecode) {
  const fs::path original = fx::fixture(
      {"audio_inserter_target_400ms.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
        "-t", "0.4", "-c:v", "prores_ks", "-c:a", "pcm_s24le", "-timecode", "10:00:00:00"}});
  const fs::path wav = fx::fixture(
      {"audio_inserter_tone.wav",
       {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "0.4", "-c:a", "pcm_s24le"}});
  fx::TempDir dir("audio_inserter_real"), home("audio_inserter_home");
  const fs::path target = dir / "ep1.mov";
  fs::copy_file(original, target);
  const fx::RunResult r = fx::runProgram(
      fx::distDir() / "plugins" / "vorlan_audio_inserter",
      {"--target=" + target.string(), "--root=" + dir.str(), "--sourceFile=" + wav.string(), "--channelCount=1",
       "--route0=1", "--tcSource=custom", "--insertTc=10:00:00:03", "--crossfadeDuration=0"},
      fx::RunOptions{.home = home.path(), .workingDir = fx::distDir()});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string a = decoded(original, {"-map", "0:a", "-f", "s24le"}), b = decoded(target, {"-map", "0:a", "-f", "s24le"}),
                    w = decoded(wav, {"-f", "s24le"});
  // 1920 samples of 3 bytes a frame; frames 3 to 9 take the WAV's first seven.
  const size_t frame = 1920 * 3, from = 3 * frame, n = 7 * frame;
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(a.compare(0, from, b, 0, from), 0);
  EXPECT_EQ(b.compare(from, n, w, 0, n), 0);
  EXPECT_EQ(decoded(target, {"-map", "0:v", "-f", "framemd5"}), decoded(original, {"-map", "0:v", "-f", "framemd5"}));
}

}  // namespace
