// The inserter filter overwrites one stream channel with a WAV channel from
// the entry's start frame on, and leaves everything else as it came.
#include <gtest/gtest.h>

#include <cstring>

#include "trv/glue/sample.h"
#include "trv/glue/timecode.h"
#include "trv/property_payloads.h"
#include "trv/status.h"
#include "vorlan/core/dynamic_library.h"
#include "vorlan/testsupport/data_sample_double.h"
#include "vorlan/testsupport/temp_dir.h"
#include "wav_engine.h"

namespace wavtest {
namespace {

// Returns a new filter that the caller must release, or null when the export is missing or
// creation fails. core() runs first so that the engine is loaded before the plug-in. The library
// object is allocated once and never deleted, so the plug-in's code stays loaded for every filter
// made from it; the export is likewise looked up only once.
TRVFilter* inserter() {
  core();
  static vorlan::core::DynamicLibrary& plugin = *new vorlan::core::DynamicLibrary(std::string(WAV_TEST_TREE) + "/plugin/trvwavreader.so");
  static auto create = plugin.function<TRVCreateFilterFunction>("CreateFilter");
  TRVFilter* f = nullptr;
  return create != nullptr && create(&f) == kStatusOk ? f : nullptr;
}

// setProperty() takes a pointer to a non-const record, so a copy is passed and temporaries can be
// sent. The expected status is kStatusOk even for entries the filter cannot use: such a problem
// shows later, in process() or in the log, not here.
void send(TRVFilter* f, const TRVProperty& p) {
  TRVProperty copy = p;
  EXPECT_EQ(f->setProperty(&copy), kStatusOk);
}

// Each buffer is filled with 0xAB before process(), so a byte that still holds it counts as
// untouched, and every sample of every channel is checked against either the filler or FFmpeg's
// decoding.
TEST(WavInserter, OverwritesTheTargetChannelFromTheStartFrame) {
  const auto wav16 = wavFixture("pcm_s16le", 2, 1.0);
  const std::string pcm = decodedPcm(wav16, "s16le");
  TRVFilter* f = inserter();
  ASSERT_NE(f, nullptr);
  // The stream starts at timecode 90000, and entries give their start on the same scale: 90010 is
  // frame 10 of the stream.
  send(f, trv::makeProperty(trv::prop::Timecode{kPropTimecode, 25, 25, 90000, 0}));
  send(f, trv::makeProperty(trv::prop::FrameRate{kPropFrameRate, 25, 1}));
  trv::prop::AudioTrack track;
  track.channels = 2;
  track.bitsPerSample = 24;
  send(f, trv::makeProperty(track));
  send(f, trv::makeProperty(track));  // two stereo tracks: four channels
  const std::wstring path = wav16.wstring();
  // Source channel 1 goes to stream channel 2; the length 0 lets it run until the WAV ends. The
  // next entry sends source 0 to channel 3 for a length of one frame. Crossed sources make a
  // filter that mixes up the channels fail.
  send(f, trv::makeProperty(trv::prop::WavInsertEntry{kPropWavInsertEntry, 1, 2, 0, 90010, path.c_str()}));
  send(f, trv::makeProperty(trv::prop::WavInsertEntry{kPropWavInsertEntry, 0, 3, 1, 90010, path.c_str()}));
  // This entry and the one after it aim at stream channel 0 from timecode 0. Neither can deliver
  // sound, and the checks below expect channel 0 to stay untouched and process() to succeed, so an
  // unusable file or channel is skipped without ending the stream.
  const std::wstring missing = L"/nonexistent/x.wav";
  send(f, trv::makeProperty(trv::prop::WavInsertEntry{kPropWavInsertEntry, 0, 0, 0, 0, missing.c_str()}));
  send(f, trv::makeProperty(trv::prop::WavInsertEntry{kPropWavInsertEntry, 5, 0, 0, 0, path.c_str()}));  // no channel 5

  // 48000 / 25 = 1920 samples a frame, times four channels of three bytes: 23,040 bytes.
  const size_t frameBytes = 1920 * 4 * 3;
  // Frames 0 to 9 lie before the entries, frame 10 has both, and frame 11 only the open-ended one,
  // which shows that the length of one frame is kept.
  for (int frame = 0; frame < 12; ++frame) {
    TRVDataSample* audio = nullptr;
    const uint32_t size = frameBytes, stride = 1;
    trv::createDataSample(&audio, nullptr, &size, &stride, 1, nullptr, nullptr);
    auto* bytes = static_cast<uint8_t*>(audio->getBuffer(0));
    std::memset(bytes, 0xAB, frameBytes);
    TRVSample* s = nullptr;
    trv::createSample(&s, nullptr, audio, nullptr, nullptr, 0, 0, 1, frame, frame);
    ASSERT_EQ(f->process(s), kStatusOk);
    for (size_t i = 0; i < 1920; ++i) {
      const uint8_t* out = bytes + i * 12;
      for (int ch = 0; ch < 4; ++ch) {
        const uint8_t* sample = out + ch * 3;
        const bool fromWav = frame >= 10 && (ch == 2 || (ch == 3 && frame == 10));
        if (!fromWav) {
          ASSERT_TRUE(sample[0] == 0xAB && sample[1] == 0xAB && sample[2] == 0xAB) << frame << " " << ch;
          continue;
        }
        // The WAV position counts from the entry's start, not the stream's: frame 11 with i = 5
        // reads WAV frame 1925.
        const size_t wavFrame = (frame - 10) * 1920 + i;
        const int source = ch == 2 ? 1 : 0;
        // A 16-bit sample fills the upper two bytes of the little-endian 24-bit one, so the lowest
        // byte is zero and the WAV's two bytes follow unchanged.
        ASSERT_EQ(sample[0], 0);
        ASSERT_EQ(std::memcmp(sample + 1, pcm.data() + (wavFrame * 2 + source) * 2, 2), 0) << frame << " " << ch;
      }
    }
    s->release();
    audio->release();
  }
  f->release();
}

// Without an entry the sound passes without its bytes being asked for (a
// reader's sound still a range of its file stays one).
TEST(WavInserter, WithoutEntriesLeavesTheSoundUntouched) {
  TRVFilter* f = inserter();
  ASSERT_NE(f, nullptr);
  // Rate and track are set as in a working stream, which leaves the lack of entries as the only
  // reason not to touch the sound.
  send(f, trv::makeProperty(trv::prop::FrameRate{kPropFrameRate, 25, 1}));
  trv::prop::AudioTrack track;
  track.channels = 2;
  track.bitsPerSample = 24;
  send(f, trv::makeProperty(track));
  auto* audio = new vorlan::test::DataSampleDouble(1920 * 6, 6, true);
  TRVSample* s = nullptr;
  trv::createSample(&s, nullptr, audio, nullptr, nullptr, 0, 0, 1, 0, 0);
  EXPECT_EQ(f->process(s), kStatusOk);
  EXPECT_EQ(audio->asked, 0);
  s->release();
  audio->release();
  f->release();
}

// WAV entries of every integer width into 16- and 24-bit streams: the
// stream channel holds the WAV's samples converted (high bytes kept, low
// bytes zero, 8-bit unsigned); a WAV at another rate than 48 kHz fails the
// stream with a status and a line naming the rate.
TEST(WavInserter, ConvertsEveryWidthAndRefusesOtherRates) {
  struct Case {
    std::string codec, raw;
    int wavBytes, streamBytes;
  };
  // Together these narrow (4 to 3, 4 to 2, 3 to 2 bytes) and widen (1 to 3, 1 to 2); 16 into 24
  // bits is covered by the test of the start frame.
  for (const Case& c : {Case{"pcm_s32le", "s32le", 4, 3}, Case{"pcm_s32le", "s32le", 4, 2},
                        Case{"pcm_u8", "u8", 1, 3}, Case{"pcm_u8", "u8", 1, 2}, Case{"pcm_s24le", "s24le", 3, 2}}) {
    SCOPED_TRACE(c.codec + " into " + std::to_string(8 * c.streamBytes));
    const auto wav = wavFixture(c.codec, 1, 0.1);
    const std::string pcm = decodedPcm(wav, c.raw);
    TRVFilter* f = inserter();
    send(f, trv::makeProperty(trv::prop::FrameRate{kPropFrameRate, 25, 1}));
    trv::prop::AudioTrack track;
    track.channels = 2;
    track.bitsPerSample = 8 * c.streamBytes;
    send(f, trv::makeProperty(track));
    const std::wstring path = wav.wstring();
    send(f, trv::makeProperty(trv::prop::WavInsertEntry{kPropWavInsertEntry, 0, 1, 0, 0, path.c_str()}));
    const uint32_t size = 1920 * 2 * c.streamBytes, stride = 1;
    TRVDataSample* audio = nullptr;
    trv::createDataSample(&audio, nullptr, &size, &stride, 1, nullptr, nullptr);
    auto* bytes = static_cast<uint8_t*>(audio->getBuffer(0));
    std::memset(bytes, 0xAB, size);
    TRVSample* s = nullptr;
    trv::createSample(&s, nullptr, audio, nullptr, nullptr, 0, 0, 1, 0, 0);
    ASSERT_EQ(f->process(s), kStatusOk);
    for (size_t i = 0; i < 1920; ++i) {
      const uint8_t* in = reinterpret_cast<const uint8_t*>(pcm.data()) + i * c.wavBytes;
      uint32_t word = 0;  // the WAV sample at the top of a signed 32-bit word
      // Little-endian bytes are moved to the top of the word: the 24-bit bytes 11 22 33 (hex)
      // become 0x33221100, from which a 16-bit stream must hold 22 33.
      for (int k = 0; k < c.wavBytes; ++k) word |= uint32_t(in[k]) << (8 * (4 - c.wavBytes + k));
      // Unsigned 8-bit sound has its silence at 0x80; flipping the top bit turns that into a
      // signed 0.
      if (c.wavBytes == 1) word ^= 0x80000000u;
      const uint8_t* out = bytes + (i * 2 + 1) * c.streamBytes;
      for (int k = 0; k < c.streamBytes; ++k)
        ASSERT_EQ(out[k], uint8_t(word >> (8 * (4 - c.streamBytes + k)))) << i;
      ASSERT_EQ(bytes[i * 2 * c.streamBytes], 0xAB);
    }
    s->release();
    audio->release();
    f->release();
  }

  TRVFilter* f = inserter();
  auto* logger = new CapturingLogger;
  // The logger goes in before the entry because the line about the rate is expected as soon as the
  // entry is sent, before any process() call.
  send(f, trv::makeProperty(trv::prop::Logger{kPropLogger, logger}));
  send(f, trv::makeProperty(trv::prop::FrameRate{kPropFrameRate, 25, 1}));
  trv::prop::AudioTrack track;
  track.channels = 2;
  track.bitsPerSample = 24;
  send(f, trv::makeProperty(track));
  const std::wstring path = wavFixture("pcm_s24le", 2, 0.1, {}, 44100).wstring();
  send(f, trv::makeProperty(trv::prop::WavInsertEntry{kPropWavInsertEntry, 0, 1, 0, 0, path.c_str()}));
  ASSERT_NE(logger->find("unsupported sample rate 44100 Hz"), nullptr);
  TRVSample* s = nullptr;
  // A sample without audio is enough: the refused entry must fail the stream whether or not there
  // is sound to write to.
  trv::createSample(&s, nullptr, nullptr, nullptr, nullptr, 0, 0, 1, 0, 0);
  EXPECT_EQ(f->process(s), kStatusUnsupportedFile);
  s->release();
  f->release();
  logger->release();
}

// An entry whose samples cannot be converted to the stream's width fails
// the stream with an error, not with 16, the WAV reader's end that the
// tools count as success: the output would end there as if complete.
TEST(WavInserter, ASampleWidthItCannotConvertFailsTheStream) {
  vorlan::test::TempDir dir("wavinserter");
  // One channel of 40 bits, five bytes a frame. The reader can open such a layout, so the refusal
  // has to come from the conversion. In the second case the WAV is ordinary and the stream's width
  // is what cannot be served.
  writeHandBuiltWav(dir / "s40.wav", 1, 40, 5, 48000, 4800);
  struct Case {
    const char* name;
    std::filesystem::path wav;
    int streamBits;
  } cases[] = {
      {"40-bit WAV into 24-bit sound", dir / "s40.wav", 24},
      {"16-bit WAV into 64-bit sound", wavFixture("pcm_s16le", 2, 0.1), 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRVFilter* f = inserter();
    ASSERT_NE(f, nullptr);
    send(f, trv::makeProperty(trv::prop::FrameRate{kPropFrameRate, 25, 1}));
    trv::prop::AudioTrack track;
    track.channels = 2;
    track.bitsPerSample = c.streamBits;
    send(f, trv::makeProperty(track));
    const std::wstring path = c.wav.wstring();
    send(f, trv::makeProperty(trv::prop::WavInsertEntry{kPropWavInsertEntry, 0, 1, 0, 0, path.c_str()}));
    const uint32_t size = 1920 * 2 * c.streamBits / 8, stride = 1;
    TRVDataSample* audio = nullptr;
    trv::createDataSample(&audio, nullptr, &size, &stride, 1, nullptr, nullptr);
    TRVSample* s = nullptr;
    trv::createSample(&s, nullptr, audio, nullptr, nullptr, 0, 0, 1, 0, 0);
    const TRVStatus status = f->process(s);
    EXPECT_EQ(status, kStatusNotAllowedConversion);
    // Checked apart from the exact code, because callers decide by isSuccessStatus() whether the
    // output is complete.
    EXPECT_FALSE(trv::isSuccessStatus(status));
    s->release();
    audio->release();
    f->release();
  }
}

// At 29.97 and 59.94 frames a second the frames of the stream hold a
// five-frame cadence of counts (1602, 1601, ...; 801, 801, 800, ...). From a
// start frame anywhere in it, the frames' WAV sound follows on sample after
// sample, each frame its own count: none is left out or given twice.
TEST(WavInserter, TheWavRunsOnAcrossTheCadenceFromAnyStartFrame) {
  const auto wav24 = wavFixture("pcm_s24le", 1, 1.0);
  const std::string pcm = decodedPcm(wav24, "s24le");
  const std::wstring path = wav24.wstring();
  const struct {
    int32_t numerator, denominator, startFrame;
  } cases[] = {{30000, 1001, 1}, {30000, 1001, 3}, {60000, 1001, 2}, {25, 1, 3}};
  // The starts 1, 3 and 2 fall inside the cadence; 25/1 has a constant 1920 samples and serves as
  // the plain case. Starting at frame 1 of 29.97, the first inserted frame takes 1601 samples, so
  // the next must begin at WAV sample 1601. Counting the cadence from the entry's own frame 0
  // would give 1602 and lose a sample.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator) + " from " +
                 std::to_string(c.startFrame));
    TRVFilter* f = inserter();
    ASSERT_NE(f, nullptr);
    send(f, trv::makeProperty(trv::prop::Timecode{kPropTimecode, 30, 30, 0, 0}));
    send(f, trv::makeProperty(trv::prop::FrameRate{kPropFrameRate, c.numerator, c.denominator}));
    trv::prop::AudioTrack track;
    track.channels = 1;
    track.bitsPerSample = 24;
    send(f, trv::makeProperty(track));
    send(f, trv::makeProperty(
                trv::prop::WavInsertEntry{kPropWavInsertEntry, 0, 0, 0, c.startFrame, path.c_str()}));
    std::string inserted;
    // Seven frames from the start cover more than one whole cadence, so the step from one cadence
    // into the next is tested too.
    for (int frame = 0; frame < c.startFrame + 7; ++frame) {
      // The buffer size follows the stream's frame number, so it varies along the cadence: 1602
      // mono samples make 4806 bytes, 1601 make 4803.
      const uint32_t size = static_cast<uint32_t>(trv::audioSamplesPerFrame(frame, c.numerator, c.denominator)) * 3,
                     stride = 1;
      TRVDataSample* audio = nullptr;
      trv::createDataSample(&audio, nullptr, &size, &stride, 1, nullptr, nullptr);
      std::memset(audio->getBuffer(0), 0xAB, size);
      TRVSample* s = nullptr;
      trv::createSample(&s, nullptr, audio, nullptr, nullptr, 0, 0, c.denominator, frame, frame);
      ASSERT_EQ(f->process(s), kStatusOk);
      const std::string out(static_cast<const char*>(audio->getBuffer(0)), size);
      if (frame < c.startFrame) {
        EXPECT_EQ(out, std::string(size, '\xAB')) << frame;
      } else {
        inserted += out;
      }
      s->release();
      audio->release();
    }
    // The WAV must be longer than what was inserted, as substr() below would otherwise silently
    // return less.
    ASSERT_LE(inserted.size(), pcm.size());
    // Comparing the joined frames in one piece exposes a sample dropped or repeated at a frame
    // boundary, since everything after it would be shifted.
    EXPECT_TRUE(inserted == pcm.substr(0, inserted.size()));
    f->release();
  }
}

}  // namespace
}  // namespace wavtest
