// Files of the WAV writer plug-in opened by ffprobe and decoded by ffmpeg.
#include <gtest/gtest.h>


#include <cstring>
#include <filesystem>

#include "trv/glue/sample.h"
#include "trv/property_payloads.h"
#include "vorlan/testsupport/end_status_filter.h"
#include "vorlan/testsupport/file_size_limit.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "wav_engine.h"

namespace wavtest {
namespace {

namespace fs = std::filesystem;

// The same seed gives the same bytes, and the unsigned arithmetic wraps by definition. Callers use
// another seed for each frame, so frames lost, repeated or swapped show up in a comparison.
std::string pattern(size_t bytes, uint32_t seed) {
  std::string out(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the low bits of such a generator repeat after very few
    // steps.
    out[i] = static_cast<char>(seed >> 16);
  }
  return out;
}

// Puts the bytes into a sample with one buffer and returns what process says, leaving the caller
// to judge it. An empty string gives a sample with a buffer size of 0.
TRVStatus sendAudio(TRVFilter* w, const std::string& bytes) {
  TRVDataSample* audio = nullptr;
  const uint32_t sizes[1] = {static_cast<uint32_t>(bytes.size())};
  const uint32_t strides[1] = {1};
  trv::createDataSample(&audio, nullptr, sizes, strides, 1, nullptr, nullptr);
  std::memcpy(audio->getBuffer(0), bytes.data(), bytes.size());
  TRVSample* s = nullptr;
  trv::createSample(&s, nullptr, audio, nullptr, nullptr, 0, 0, 1, 0, 0);
  // The sample keeps its own reference, so the sound lives on through process and goes with the
  // sample.
  audio->release();
  const TRVStatus status = w->process(s);
  s->release();
  return status;
}

// Must run before the first sendAudio: the writer opens its file on the first sample, with the
// layout and bext flag it holds then.
void setLayout(TRVFilter* w, int channels, int bytes, bool bext) {
  trv::prop::AudioTrack track;
  track.channels = channels;
  track.bitsPerSample = bytes;  // the extract job puts bytes per sample here
  TRVProperty p;
  p.put(track);
  w->setProperty(&p);
  p.put(trv::prop::Bext{kPropBext, bext ? 1 : 0});
  w->setProperty(&p);
}

TEST(WavWriter, FfmpegDecodesTheSamplesWritten) {
  vorlan::test::TempDir dir("wavwriter");
  struct Case {
    int channels, bytes;
    bool bext;
    std::string raw, codec;
  };
  for (const Case& c : {Case{2, 2, true, "s16le", "pcm_s16le"}, Case{6, 3, false, "s24le", "pcm_s24le"},
                        Case{1, 4, true, "s32le", "pcm_s32le"}}) {
    SCOPED_TRACE(c.codec);
    const fs::path file = dir / ("out_" + c.codec + ".wav");
    TRVFilter* w = writer(file);
    ASSERT_NE(w, nullptr);
    setLayout(w, c.channels, c.bytes, c.bext);
    std::string all;
    for (int frame = 0; frame < 25; ++frame) {
      // A frame holds 1920 samples per channel: 7680 bytes for the stereo 16-bit case, 34560 for
      // six 24-bit channels.
      const std::string audio = pattern(static_cast<size_t>(1920) * c.channels * c.bytes, frame + 1);
      ASSERT_EQ(sendAudio(w, audio), kStatusOk);
      all += audio;
    }
    EXPECT_EQ(w->endOfStream(0, 0), kStatusOk);
    w->release();  // a second close leaves the sizes as they are
    ASSERT_TRUE(fs::exists(file));
    // The header takes 80 bytes, and the bext variant adds 610.
    EXPECT_EQ(fs::file_size(file), all.size() + (c.bext ? 690u : 80u));
    EXPECT_EQ(probeAudio(file, "codec_name"), c.codec);
    EXPECT_EQ(probeAudio(file, "channels"), std::to_string(c.channels));
    EXPECT_EQ(probeAudio(file, "sample_rate"), "48000");
    // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of kilobytes of
    // binary data.
    EXPECT_TRUE(decodedPcm(file, c.raw) == all);
    if (c.bext) {
      // FFmpeg reports the originator field of the bext chunk as encoded_by.
      const std::string mi = fx::ffprobe(file, {"-v", "error", "-show_entries", "format_tags=encoded_by", "-of",
                                                "default=nw=1:nk=1"});
      EXPECT_EQ(mi.substr(0, 8), "Marloway");
    }
  }
}

// The broadcast extension claims version 1 (bytes 01 00): a version of 2
// or more makes readers take the zero loudness fields as measurements, and
// MediaInfo then reports an integrated loudness of 0 LUFS.
TEST(WavWriter, TheBextChunkIsVersionOneWithoutLoudness) {
  vorlan::test::TempDir dir("wavwriter");
  const fs::path file = dir / "bext.wav";
  TRVFilter* w = writer(file);
  ASSERT_NE(w, nullptr);
  setLayout(w, 2, 3, true);
  ASSERT_EQ(sendAudio(w, pattern(1920 * 6, 5)), kStatusOk);
  EXPECT_EQ(w->endOfStream(0, 0), kStatusOk);
  w->release();
  const std::string bytes = vorlan::test::readFile(file);
  ASSERT_EQ(bytes.size(), 690u + 1920 * 6);
  EXPECT_EQ(bytes.substr(48, 8), std::string("bext\x5a\x02\0\0", 8));
  EXPECT_EQ(bytes.substr(56 + 346, 2), std::string("\x01\0", 2));
  const auto info = vorlan::test::runProgram("/usr/bin/mediainfo", {"--Output=JSON", file.string()});
  ASSERT_EQ(info.code, 0);
  EXPECT_NE(info.out.find("\"bext_Version\": \"1\""), std::string::npos) << info.out;
  EXPECT_EQ(info.out.find("Loudness"), std::string::npos) << info.out;
  EXPECT_EQ(info.out.find("TruePeak"), std::string::npos) << info.out;
}

TEST(WavWriter, HeaderOnlyFileAndRefusedLayouts) {
  vorlan::test::TempDir dir("wavwriter");
  const fs::path file = dir / "empty.wav";
  TRVFilter* w = writer(file);
  ASSERT_NE(w, nullptr);
  setLayout(w, 2, 2, false);
  // Even a sample without bytes makes the writer open its file; only the write is skipped, so the
  // header stands alone.
  EXPECT_EQ(sendAudio(w, ""), kStatusOk);
  EXPECT_EQ(w->endOfStream(0, 0), kStatusOk);
  w->release();
  const std::string bytes = vorlan::test::readFile(file);
  ASSERT_EQ(bytes.size(), 80u);
  EXPECT_EQ(bytes.substr(48, 4), "fmt ");
  // The RIFF size leaves out the first 8 bytes: 80 - 8 = 72 = 0x48, little-endian. The explicit
  // length keeps the zero bytes in the string.
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x48\0\0\0", 4));
  EXPECT_EQ(probeAudio(file, "channels"), "2");

  // No layout yet: refused before any file exists.
  const fs::path none = dir / "none.wav";
  TRVFilter* bare = writer(none);
  EXPECT_EQ(sendAudio(bare, "abcd"), kStatusWrongData);
  bare->release();
  EXPECT_FALSE(fs::exists(none));

  // A folder that does not exist: the open fails as an error, every time.
  TRVFilter* lost = writer(dir / "missing" / "x.wav");
  setLayout(lost, 2, 2, true);
  EXPECT_EQ(sendAudio(lost, "abcd"), kStatusAllBits);
  // The writer counts as open only after a successful open, so the second sample tries again and
  // fails alike.
  EXPECT_EQ(sendAudio(lost, "abcd"), kStatusAllBits);
  lost->release();
}

TEST(WavWriter, AnExistingTargetIsReplacedOnlyWhenTheNewFileIsComplete) {
  vorlan::test::TempDir dir("wavwriter");
  const fs::path file = dir / "keep.wav";
  vorlan::test::writeFile(file, "old contents");
  TRVFilter* w = writer(file);
  setLayout(w, 2, 2, false);
  ASSERT_EQ(sendAudio(w, pattern(4000, 7)), kStatusOk);
  EXPECT_EQ(vorlan::test::readFile(file), "old contents");  // still being written elsewhere
  EXPECT_EQ(w->endOfStream(0, 0), kStatusOk);
  w->release();
  EXPECT_EQ(fs::file_size(file), 4080u);
  size_t entries = 0;
  // A single entry shows that the place the data was written to before is gone once the target is
  // replaced.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// A run that fails part-way or is stopped ends the chain with its status:
// the part written never takes the target's name. The statuses the tools
// count as success put the file in place.
TEST(WavWriter, AFailedOrStoppedRunLeavesTheTargetAsItWas) {
  // existing puts an old file at the target before the run; written says whether the new sound
  // must be there afterwards.
  struct Case {
    TRVStatus status;
    bool existing;
    bool written;
  } cases[] = {
      {kStatusOutOfRange, true, false},    {kStatusDecodeFailed, true, false}, {kStatusOutOfRange, false, false},
      {kStatusWaveReadError, true, true}, {kStatusAllBits, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.existing ? " over a file" : ""));
    vorlan::test::TempDir dir("wavwriter");
    const fs::path file = dir / "target.wav";
    if (c.existing) vorlan::test::writeFile(file, "old contents");
    TRVFilter* w = writer(file);
    setLayout(w, 2, 2, false);
    const std::string audio = pattern(4000, 3);
    ASSERT_EQ(sendAudio(w, audio), kStatusOk);
    w->endOfStream(1, static_cast<int32_t>(c.status));
    w->release();
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    // One file is left if the target was there before or has been written, otherwise none, so an
    // abandoned part may not stay under another name either.
    EXPECT_EQ(entries, c.written || c.existing ? 1u : 0u);
    if (c.written) {
      EXPECT_TRUE(decodedPcm(file, "s16le") == audio);
    } else if (c.existing) {
      EXPECT_TRUE(vorlan::test::readFile(file) == "old contents");
    }
  }
}

// A file-size limit makes the writes fail part-way, as a full disk does.
TEST(WavWriter, AFailedWriteIsAnErrorAndLeavesNoFile) {
  vorlan::test::TempDir dir("wavwriter");
  const fs::path file = dir / "full.wav";
  TRVFilter* w = writer(file);
  auto* behind = new vorlan::test::EndStatusFilter;
  // Stands behind the writer and records the end status it is told.
  w->append(behind);
  setLayout(w, 2, 2, false);
  TRVStatus status = kStatusOk, finished = kStatusOk;
  {
    // The first 64000 bytes fit and the second block would reach 128000. The limit also covers
    // endOfStream, which has to finish the file, and is lifted before the checks.
    const vorlan::test::FileSizeLimit limit(100000);
    for (int frame = 0; frame < 10 && status == kStatusOk; ++frame) status = sendAudio(w, pattern(64000, frame));
    // The run itself reports success here, so the error can only come from the writer's own failed
    // write.
    finished = w->endOfStream(0, 0);
  }
  w->release();
  EXPECT_EQ(status, kStatusWriteError);
  EXPECT_EQ(finished, kStatusWriteError);
  // The filters behind (the target's finisher, the job's sink) learn the
  // failure too, not the run's success.
  EXPECT_EQ(behind->told, int32_t(kStatusWriteError));
  // The test's own reference keeps the filter readable after the writer is released.
  behind->release();
  EXPECT_FALSE(fs::exists(file));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 0u);
}

}  // namespace
}  // namespace wavtest
