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

// Runs the tool on the target, the WAV's first channel into the target's
// first, placed by the given time code options.
fx::RunResult insertFirstChannel(const fs::path& target, const fs::path& wav, const std::vector<std::string>& timecode,
                                 const fs::path& home) {
  std::vector<std::string> args = {"--target=" + target.string(), "--root=" + target.parent_path().string(),
                                   "--sourceFile=" + wav.string(), "--channelCount=1", "--route0=1",
                                   "--crossfadeDuration=0"};
  args.insert(args.end(), timecode.begin(), timecode.end());
  return fx::runProgram(fx::distDir() / "plugins" / "vorlan_audio_inserter", args,
                        fx::RunOptions{.home = home, .workingDir = fx::distDir()});
}

// The WAV's first channel from the given time code: frames 3 on take the
// WAV's frames, and a WAV shorter than the rest of the target (four frames
// and a half: the half is no frame of its own) ends the insert where its
// sound ends, the target's sound after it, and the file's length, as they
// were.
TEST(AudioInserterReal, WavChannelFromTheGivenTimecode) {
  const fs::path original = fx::fixture(
      {"audio_inserter_target_400ms.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000",
        "-t", "0.4", "-c:v", "prores_ks", "-c:a", "pcm_s24le", "-timecode", "10:00:00:00"}});
  const struct {
    const char* wavName;
    const char* seconds;
    size_t frames;  // of the WAV that go in
  } cases[] = {{"audio_inserter_tone.wav", "0.4", 7}, {"audio_inserter_tone_180ms.wav", "0.18", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wavName);
    const fs::path wav = fx::fixture(
        {c.wavName, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", c.seconds, "-c:a", "pcm_s24le"}});
    fx::TempDir dir("audio_inserter_real"), home("audio_inserter_home");
    const fs::path target = dir / "ep1.mov";
    fs::copy_file(original, target);
    const fx::RunResult r =
        insertFirstChannel(target, wav, {"--tcSource=custom", "--insertTc=10:00:00:03"}, home.path());
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string a = decoded(original, {"-map", "0:a", "-f", "s24le"}),
                      b = decoded(target, {"-map", "0:a", "-f", "s24le"}), w = decoded(wav, {"-f", "s24le"});
    // 1920 samples of 3 bytes a frame.
    const size_t frame = 1920 * 3, from = 3 * frame, n = c.frames * frame;
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.compare(0, from, b, 0, from), 0);
    EXPECT_EQ(b.compare(from, n, w, 0, n), 0);
    EXPECT_EQ(a.compare(from + n, std::string::npos, b, from + n, std::string::npos), 0);
    EXPECT_EQ(fs::file_size(target), fs::file_size(original));
    EXPECT_EQ(decoded(target, {"-map", "0:v", "-f", "framemd5"}), decoded(original, {"-map", "0:v", "-f", "framemd5"}));
  }
}

// At 29.97 and 59.94 frames a second the frames hold a five-frame cadence of
// sample counts (1602, 1601, ...; 801, 801, 800, ...). A WAV of one frame,
// counted from its own first frame, put on a target frame of fewer samples
// fills that frame with the WAV's first samples and writes nothing into the
// frames around it.
TEST(AudioInserterReal, AWavCutByTheCadenceOfTheTargetFramesItLandsOn) {
  const struct {
    const char* rate;
    const char* seconds;  // ten frames
    const char* insertTc;
    size_t from, samples;  // the target frame's first sample and its count
    int wavSamples;        // the WAV's first frame by its own count
  } cases[] = {{"30000/1001", "0.334", "00:00:00:01", 1602, 1601, 1602},
               {"60000/1001", "0.167", "00:00:00:02", 1602, 800, 801}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const std::string name = c.rate[0] == '3' ? "2997" : "5994";
    const fs::path original = fx::fixture(
        {"audio_inserter_target_" + name + ".mov",
         {"-f", "lavfi", "-i", std::string("testsrc2=size=160x90:rate=") + c.rate, "-f", "lavfi", "-i",
          "sine=frequency=1000:sample_rate=48000", "-t", c.seconds, "-c:v", "prores_ks", "-c:a",
          "pcm_s24le", "-timecode", "00:00:00:00"}});
    const fs::path wav = fx::fixture({"audio_inserter_tone_" + std::to_string(c.wavSamples) + ".wav",
                                      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-af",
                                       "atrim=end_sample=" + std::to_string(c.wavSamples), "-c:a", "pcm_s24le"}});
    fx::TempDir dir("audio_inserter_real"), home("audio_inserter_home");
    const fs::path target = dir / "ep1.mov";
    fs::copy_file(original, target);
    const fx::RunResult r =
        insertFirstChannel(target, wav, {"--tcSource=custom", std::string("--insertTc=") + c.insertTc}, home.path());
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string a = decoded(original, {"-map", "0:a", "-f", "s24le"}),
                      b = decoded(target, {"-map", "0:a", "-f", "s24le"}), w = decoded(wav, {"-f", "s24le"});
    const size_t from = c.from * 3, n = c.samples * 3;
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(a.size(), from + n);
    EXPECT_EQ(a.compare(0, from, b, 0, from), 0);
    EXPECT_EQ(b.compare(from, n, w, 0, n), 0);
    EXPECT_EQ(a.compare(from + n, std::string::npos, b, from + n, std::string::npos), 0)
        << "sound written past the target frame";
  }
}

// A broadcast WAV carries its time code as the bext time reference: samples
// since midnight at its own rate. Its first sample goes on the target frame
// at that time, also past 12:25:39, where the count passes 2^31.
TEST(AudioInserterReal, WavChannelFromTheWavsTimeReference) {
  struct Case {
    const char* targetTimecode;
    uint64_t timeReference;
    size_t frame;  // where the WAV starts in the 10-frame target
  } cases[] = {
      {"10:00:00:00", 36000ull * 48000 + 3 * 1920, 3},
      {"15:00:00:00", 54000ull * 48000 + 2 * 1920, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.targetTimecode);
    const std::string tc = std::string(c.targetTimecode).substr(0, 2);
    const fs::path original = fx::fixture(
        {"audio_inserter_target_400ms_" + tc + ".mov",
         {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-f", "lavfi", "-i",
          "sine=frequency=1000:sample_rate=48000", "-t", "0.4", "-c:v", "prores_ks", "-c:a", "pcm_s24le", "-timecode",
          c.targetTimecode}});
    const fs::path wav = fx::fixture({"audio_inserter_bwf_" + std::to_string(c.timeReference) + ".wav",
                                      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "0.4", "-c:a",
                                       "pcm_s24le", "-write_bext", "1", "-metadata",
                                       "time_reference=" + std::to_string(c.timeReference)}});
    fx::TempDir dir("audio_inserter_real"), home("audio_inserter_home");
    const fs::path target = dir / "ep1.mov";
    fs::copy_file(original, target);
    const fx::RunResult r = insertFirstChannel(target, wav, {"--tcSource=wavTc", "--insertTc="}, home.path());
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string a = decoded(original, {"-map", "0:a", "-f", "s24le"}),
                      b = decoded(target, {"-map", "0:a", "-f", "s24le"}), w = decoded(wav, {"-f", "s24le"});
    const size_t frame = 1920 * 3, from = c.frame * frame, n = (10 - c.frame) * frame;
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.compare(0, from, b, 0, from), 0);
    EXPECT_EQ(b.compare(from, n, w, 0, n), 0);
  }
}

// A movie without frames has no last frame to silence up to: the engine
// refuses the start of the insert that silences the sound, which then never
// runs. The tool reports the refusal instead of waiting for the insert's end.
TEST(AudioInserterReal, AnInsertTheEngineRefusesToStartIsReported) {
  const fs::path original = fx::fixture(
      {"audio_inserter_target_no_frames.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t",
        "0.4", "-frames:v", "0", "-c:v", "prores_ks", "-c:a", "pcm_s24le"}});
  const fs::path wav = fx::fixture(
      {"audio_inserter_tone.wav",
       {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "0.4", "-c:a", "pcm_s24le"}});
  fx::TempDir dir("audio_inserter_real"), home("audio_inserter_home");
  const fs::path target = dir / "ep1.mov";
  fs::copy_file(original, target);
  const fx::RunResult r = fx::runProgram(
      fx::distDir() / "plugins" / "vorlan_audio_inserter",
      {"--target=" + target.string(), "--root=" + dir.path().string(), "--sourceFile=" + wav.string(),
       "--channelCount=1", "--route0=1", "--insertTc=", "--tcSource=target", "--replaceAllExisingAudio=true"},
      fx::RunOptions{.home = home.path(), .workingDir = fx::distDir(), .timeout = std::chrono::seconds(30)});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.code, 5005) << r.err;
  EXPECT_NE(r.err.find("\"code\":\"5005\""), std::string::npos) << r.err;
  EXPECT_EQ(fx::readFile(target), fx::readFile(original));
}

// FFmpeg's OP-Atom files carry no tape package, so none of them finds the
// others: a picture file is a clip without sound and a sound file no clip.
// Neither can take the WAV channel, and each is refused, with both files
// left as they were, rather than passed for done.
TEST(AudioInserterReal, AnOpAtomTrackFileWithoutTheClipsSoundIsRefused) {
  const fs::path picture = fx::fixture(fx::recipes::dnxhdOpAtom(10));
  const fs::path sound = fx::fixture(
      {"audio_inserter_opatom_a01.mxf",
       {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", "0.4", "-c:a", "pcm_s24le",
        "-mxf_audio_edit_rate", "25", "-f", "mxf_opatom"}});
  const fs::path wav = fx::fixture(
      {"audio_inserter_tone.wav",
       {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "0.4", "-c:a", "pcm_s24le"}});
  fx::TempDir dir("audio_inserter_opatom"), home("audio_inserter_home");
  const fs::path v01 = dir / "ep1_V01.mxf", a01 = dir / "ep1_A01.mxf";
  fs::copy_file(picture, v01);
  fs::copy_file(sound, a01);
  const std::string videoBefore = decoded(v01, {"-map", "0:v", "-f", "framemd5"}),
                    soundBefore = decoded(a01, {"-map", "0:a", "-f", "s24le"});
  ASSERT_FALSE(videoBefore.empty());
  ASSERT_FALSE(soundBefore.empty());
  for (const fs::path& target : {v01, a01}) {
    SCOPED_TRACE(target.filename().string());
    const fx::RunResult r = insertFirstChannel(target, wav, {"--tcSource=target", "--insertTc="}, home.path());
    EXPECT_EQ(r.code, 5003) << r.err;
    EXPECT_NE(r.err.find("\"code\":\"5003\""), std::string::npos) << r.err;
    EXPECT_EQ(decoded(v01, {"-map", "0:v", "-f", "framemd5"}), videoBefore);
    EXPECT_TRUE(decoded(a01, {"-map", "0:a", "-f", "s24le"}) == soundBefore);
  }
}

}  // namespace
