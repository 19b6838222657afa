// WAV files made by FFmpeg read through the engine: the file info against
// ffprobe, the insert reader's channel against FFmpeg's decoded PCM.
#include <gtest/gtest.h>

#include <cstring>

#include "trv/glue/timecode.h"
#include "trv/property_payloads.h"
#include "trv/status.h"
#include "vorlan/testsupport/temp_dir.h"
#include "wav_engine.h"

namespace wavtest {
namespace {

struct WavCase {
  std::string codec;
  int channels;
  std::vector<std::string> muxer;
  int bits;
};

const std::vector<WavCase> kCases = {
    {"pcm_s16le", 2, {}, 16},
    {"pcm_s24le", 6, {}, 24},
    {"pcm_s32le", 1, {}, 32},
    {"pcm_s24le", 2, {"-rf64", "always"}, 24},
    {"pcm_s16le", 8, {"-rf64", "always", "-write_bext", "1"}, 16},
};

TEST(WavFileInfo, MatchesFfprobe) {
  for (const WavCase& c : kCases) {
    SCOPED_TRACE(c.codec + " " + std::to_string(c.channels));
    const auto file = wavFixture(c.codec, c.channels, 0.5, c.muxer);
    TRVFileInfo* info = fileInfo(file);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getWrapper(), kWrapperWav);
    EXPECT_EQ(std::to_string(info->getAudioChannels()), probeAudio(file, "channels"));
    EXPECT_EQ(std::to_string(info->getAudioSampleRate()), probeAudio(file, "sample_rate"));
    EXPECT_EQ(info->getAudioBitsPerSample(), c.bits);
    EXPECT_EQ(std::to_string(info->getAudioBitsPerSample()), probeAudio(file, "bits_per_sample"));
    EXPECT_EQ(std::to_string(info->getDuration()), probeAudio(file, "duration_ts"));
    EXPECT_EQ(info->getAudioType(), c.channels < 2 ? 42 : 0x10002);
    info->release();
  }
}

// The file's own rate, sample count and duration, at rates other than 48 kHz.
TEST(WavFileInfo, ReportsTheFilesOwnRate) {
  for (const int rate : {44100, 96000, 48000}) {
    SCOPED_TRACE(rate);
    const auto file = wavFixture("pcm_s24le", 2, 0.5, {}, rate);
    TRVFileInfo* info = fileInfo(file);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::to_string(info->getAudioSampleRate()), probeAudio(file, "sample_rate"));
    EXPECT_EQ(info->getAudioSampleRate(), rate);
    EXPECT_EQ(info->getRateNumerator(), 1);
    EXPECT_EQ(info->getRateDenominator(), rate);
    EXPECT_EQ(info->getTimebase(), rate);
    EXPECT_EQ(info->getTcTimebase(), rate);
    EXPECT_EQ(std::to_string(info->getDuration()), probeAudio(file, "duration_ts"));
    EXPECT_EQ(info->getDuration(), rate / 2);
    info->release();
  }
}

TEST(WavFileInfo, FloatIsRefused) {
  EXPECT_EQ(fileInfo(wavFixture("pcm_f32le", 2, 0.2)), nullptr);
  EXPECT_EQ(reader(wavFixture("pcm_f32le", 2, 0.2)), nullptr);
}

// One insert-job read of a whole WAV: frame by frame at the target's rate
// (25 fps unless given) into the layout of a target file info, taking one
// WAV channel.
struct InsertRun {
  TRVFileInfo* target;
  int sourceChannel;
  int targetChannel;
  int startFrame = 0;
  int rateNumerator = 25;
  int rateDenominator = 1;
};

std::vector<std::string> readAll(TRVReader* r, const InsertRun& run, int frames, std::vector<TRVStatus>* statuses,
                                 TRVLogger* logger = nullptr) {
  TRVProperty p;
  if (logger != nullptr) {
    p.put(trv::prop::Logger{kPropLogger, logger});
    r->setProperty(&p);
  }
  p.put(trv::prop::FrameRate{kPropFrameRate, run.rateNumerator, run.rateDenominator});
  r->setProperty(&p);
  p.put(trv::prop::FileInfo{kPropFileInfo, run.target});
  r->setProperty(&p);
  p.put(trv::prop::AudioChannels{kPropAudioChannels, run.sourceChannel});
  r->setProperty(&p);
  p.put(trv::prop::FirstChannel{kPropFirstChannel, run.targetChannel});
  r->setProperty(&p);
  p.put(trv::prop::InsertPosition{kPropInsertPosition, run.startFrame});
  r->setProperty(&p);
  std::vector<std::string> buffers;
  for (int f = 0; f < frames; ++f) {
    TRVSample* s = nullptr;
    statuses->push_back(r->read(f, &s, 2));
    if (s == nullptr) continue;
    TRVDataSample* a = s->getAudio();
    buffers.emplace_back(static_cast<const char*>(a->getBuffer(0)), a->getSize(0));
    s->release();
  }
  return buffers;
}

TEST(WavReader, DeliversTheChosenChannelInTheTargetLayout) {
  // A 24-bit 8-channel target: 16-bit WAV samples land in the two high bytes.
  const auto targetFile = wavFixture("pcm_s24le", 8, 0.1);
  TRVFileInfo* target = fileInfo(targetFile);
  ASSERT_NE(target, nullptr);
  struct Case {
    std::string codec, raw;
    int channels, source, targetChannel, bytes;
  };
  for (const Case& c : {Case{"pcm_s16le", "s16le", 2, 1, 5, 2}, Case{"pcm_s24le", "s24le", 6, 4, 0, 3}}) {
    SCOPED_TRACE(c.codec);
    const auto file = wavFixture(c.codec, c.channels, 1.0);
    const std::string pcm = decodedPcm(file, c.raw);
    TRVReader* r = reader(file);
    ASSERT_NE(r, nullptr);
    std::vector<TRVStatus> statuses;
    const auto frames = readAll(r, {target, c.source, c.targetChannel}, 26, &statuses);
    ASSERT_EQ(frames.size(), 25u);
    EXPECT_EQ(statuses.back(), kStatusWaveReadError);  // one second covers 25 frames
    size_t wavFrame = 0;
    for (const std::string& f : frames) {
      ASSERT_EQ(f.size(), 1920u * 8 * 3);
      for (size_t i = 0; i < 1920; ++i, ++wavFrame) {
        const char* out = f.data() + i * 24;
        const char* in = pcm.data() + (wavFrame * c.channels + c.source) * c.bytes;
        for (int ch = 0; ch < 8; ++ch) {
          const char* s = out + ch * 3;
          if (ch != c.targetChannel) {
            ASSERT_EQ(std::memcmp(s, "\0\0\0", 3), 0);
          } else if (c.bytes == 2) {
            ASSERT_EQ(s[0], 0);
            ASSERT_EQ(std::memcmp(s + 1, in, 2), 0) << "frame " << wavFrame;
          } else {
            ASSERT_EQ(std::memcmp(s, in, 3), 0) << "frame " << wavFrame;
          }
        }
      }
    }
    r->release();
  }
  target->release();
}

// A WAV covers the frames its samples fill by the 48 kHz cadence the reads
// cut them by, so an insert ends with the WAV's last whole frame: at, one
// below and one above the samples before a frame where the cadence and the
// exact rate part.
TEST(WavReader, CoversTheWholeFramesOfTheCadence) {
  const auto targetFile = wavFixture("pcm_s16le", 2, 0.1);
  TRVFileInfo* target = fileInfo(targetFile);
  ASSERT_NE(target, nullptr);
  vorlan::test::TempDir dir("wavcadence");
  struct Case {
    int numerator, denominator;
    uint32_t samples;
    size_t frames;
  } cases[] = {
      {25, 1, 3839, 1},          {25, 1, 3840, 2},          {25, 1, 3841, 2},
      {30000, 1001, 3202, 1},    {30000, 1001, 3203, 2},    {30000, 1001, 3204, 2},
      {30000, 1001, 6405, 3},    {30000, 1001, 6406, 4},    {30000, 1001, 6407, 4},
      {60000, 1001, 2401, 2},    {60000, 1001, 2402, 3},    {60000, 1001, 2403, 3},
      {60000, 1001, 3202, 3},    {60000, 1001, 3203, 4},    {60000, 1001, 3204, 4},
      {24000, 1001, 4003, 1},    {24000, 1001, 4004, 2},    {24000, 1001, 4005, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator) + " " +
                 std::to_string(c.samples) + " samples");
    const auto file = dir / (std::to_string(c.samples) + ".wav");
    writeHandBuiltWav(file, 1, 16, 2, 48000, c.samples);
    const std::string pcm = decodedPcm(file, "s16le");
    ASSERT_EQ(pcm.size(), c.samples * 2u);
    TRVReader* r = reader(file);
    ASSERT_NE(r, nullptr);
    std::vector<TRVStatus> statuses;
    InsertRun run{target, 0, 1};
    run.rateNumerator = c.numerator;
    run.rateDenominator = c.denominator;
    const auto frames = readAll(r, run, static_cast<int>(c.frames) + 2, &statuses);
    ASSERT_EQ(frames.size(), c.frames);
    EXPECT_EQ(statuses[c.frames], kStatusWaveReadError);
    // The frames carry the WAV's samples in order, the last one to its end.
    std::string delivered;
    for (size_t f = 0; f < frames.size(); ++f) {
      ASSERT_EQ(frames[f].size(),
                4u * static_cast<size_t>(trv::audioSamplesPerFrame(static_cast<int32_t>(f), c.numerator, c.denominator)));
      for (size_t i = 0; i + 3 < frames[f].size(); i += 4) delivered += frames[f].substr(i + 2, 2);
    }
    EXPECT_EQ(delivered.size() / 2,
              static_cast<size_t>(trv::audioSamplesBeforeFrame(static_cast<int32_t>(c.frames), c.numerator,
                                                               c.denominator)));
    EXPECT_EQ(delivered, pcm.substr(0, delivered.size()));
    r->release();
  }
  target->release();
}

TEST(WavReader, FramesBeforeTheStartAreSilentAndChannelsAreBounded) {
  const auto file = wavFixture("pcm_s24le", 2, 1.0);
  TRVFileInfo* target = fileInfo(file);
  ASSERT_NE(target, nullptr);
  TRVReader* r = reader(file);
  ASSERT_NE(r, nullptr);
  std::vector<TRVStatus> statuses;
  const auto frames = readAll(r, {target, 0, 1, 10}, 12, &statuses);
  ASSERT_EQ(frames.size(), 12u);
  EXPECT_EQ(frames[9], std::string(1920 * 6, '\0'));
  const std::string pcm = decodedPcm(file, "s24le");
  EXPECT_EQ(std::memcmp(frames[10].data() + 3, pcm.data(), 3), 0);
  r->release();

  TRVReader* bad = reader(file);
  ASSERT_NE(bad, nullptr);
  statuses.clear();
  EXPECT_TRUE(readAll(bad, {target, 2, 0}, 1, &statuses).empty());  // the WAV has channels 0 and 1
  EXPECT_EQ(statuses[0], kStatusOutOfRange);
  bad->release();
  target->release();
}

// A read that cannot deliver the WAV ends the insert with an error: 16 is
// the WAV's normal end, which the tools count as a finished insert, so an
// insert that put nothing in would pass for done.
TEST(WavReader, AnInsertThatCannotReadFailsInsteadOfEnding) {
  const auto targetFile = wavFixture("pcm_s24le", 2, 0.1);
  TRVFileInfo* target = fileInfo(targetFile);
  ASSERT_NE(target, nullptr);
  vorlan::test::TempDir dir("wavreader");
  writeHandBuiltWav(dir / "s40.wav", 1, 40, 5, 48000, 4800);  // 40-bit samples: no width the chain carries
  struct Case {
    const char* name;
    std::filesystem::path file;
    InsertRun run;
    TRVStatus status;
  } cases[] = {
      {"source channel the WAV lacks", targetFile, {target, 2, 0}, kStatusOutOfRange},
      {"target channel the target lacks", targetFile, {target, 0, 2}, kStatusOutOfRange},
      {"40-bit WAV samples", dir / "s40.wav", {target, 0, 1}, kStatusNotAllowedConversion},
      {"no target file info", targetFile, {nullptr, 0, 0}, kStatusNotInitialized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRVReader* r = reader(c.file);
    ASSERT_NE(r, nullptr);
    std::vector<TRVStatus> statuses;
    EXPECT_TRUE(readAll(r, c.run, 1, &statuses).empty());
    EXPECT_EQ(statuses[0], c.status);
    EXPECT_FALSE(trv::isSuccessStatus(statuses[0]));
    r->release();
  }
  target->release();
}

// The insert reader cuts frames by the 48 kHz cadence: a WAV at another rate
// is refused with a status and a line naming its rate, never retimed. Each
// log line carries the line of its own call.
TEST(WavReader, RefusesOtherRatesAndLogsWhere) {
  const auto targetFile = wavFixture("pcm_s24le", 2, 0.1);
  TRVFileInfo* target = fileInfo(targetFile);
  ASSERT_NE(target, nullptr);
  for (const int rate : {44100, 96000}) {
    SCOPED_TRACE(rate);
    TRVReader* r = reader(wavFixture("pcm_s24le", 2, 0.5, {}, rate));
    ASSERT_NE(r, nullptr);
    auto* logger = new CapturingLogger;
    std::vector<TRVStatus> statuses;
    EXPECT_TRUE(readAll(r, {target, 0, 0}, 1, &statuses, logger).empty());
    EXPECT_EQ(statuses[0], kStatusUnsupportedFile);
    const auto* line = logger->find("unsupported sample rate " + std::to_string(rate) + " Hz");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->level, kLogError);
    r->release();
    logger->release();
  }
  TRVReader* r = reader(targetFile);
  auto* logger = new CapturingLogger;
  std::vector<TRVStatus> statuses;
  readAll(r, {target, 0, 0}, 1, &statuses, logger);
  const auto* opened = logger->find("wav open path: ");
  const auto* offset = logger->find("offset: ");
  ASSERT_TRUE(opened != nullptr && offset != nullptr);
  EXPECT_GT(opened->line, 0);
  EXPECT_GT(offset->line, opened->line);
  r->release();
  logger->release();
  target->release();
}

}  // namespace
}  // namespace wavtest
