// The reader of a source without a file, made by the engine's loader for
// file kind 1: black pictures equal to FFmpeg's black in the same layout,
// silence with the 48 kHz cadence of the frame rate, empty caption packets.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <numeric>

#include "trv/identifiers.h"
#include "trv/pixel_format.h"
#include "trv/property_ids.h"
#include "vorlan/adaptortest/chain_testing.h"
#include "vorlan/testsupport/run_program.h"

#ifdef ADAPTOR_DIRECT
#include "dummy_reader.h"
#define DUMMY_SUITE DummyReaderSanitized
#else
#define DUMMY_SUITE DummyReader
#endif

namespace {

using namespace vorlan::adaptortest;

TRVReader* makeDummyReader(const Plugins& plugins) {
#ifdef ADAPTOR_DIRECT
  (void)plugins;
  return new vorlan::adaptors::DummyReader();
#else
  return plugins.reader(kFileKindNone);
#endif
}

struct Configured {
  Plugins plugins;
  TRVReader* reader = makeDummyReader(plugins);
  Configured(int32_t num, int32_t den, int32_t bits, int32_t width, int32_t height, int32_t format, int32_t channels) {
    // The order in which the engine sends them.
    TRVProperty rate = trv::makeProperty(kPropFrameRate);
    rate.write<int32_t>(4, num);
    rate.write<int32_t>(8, den);
    TRVProperty geometry = trv::makeProperty(kPropFrameGeometry);
    geometry.write<int32_t>(4, width);
    geometry.write<int32_t>(8, height);
    TRVProperty records[] = {rate, valueProperty(kPropBitRate, bits), geometry, valueProperty(kPropPixelFormat, format),
                             valueProperty(kPropAudioChannels, channels)};
    for (TRVProperty& r : records) EXPECT_EQ(reader->setProperty(&r), kStatusOk);
  }
  ~Configured() { trv::safeRelease(&reader); }
};

#ifndef ADAPTOR_DIRECT
TEST(DUMMY_SUITE, MadeOnlyWithoutAPath) {
  Plugins plugins;
  EXPECT_EQ(plugins.reader(kFileKindNone, L"/tmp/some.mov"), nullptr);
  TRVReader* r = plugins.reader(kFileKindNone);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->getName(), "dummy reader");
  SampleRef s;
  EXPECT_EQ(r->read(0, s.out(), 7), kStatusNotInitialized);  // no picture size yet
  EXPECT_EQ(r->read(0, nullptr, 7), kStatusWrongPointer);
  TRVProperty record = valueProperty(kPropGopLength, 5);
  EXPECT_EQ(r->getProperty(&record), kStatusOk);
  EXPECT_EQ(record.value32(), 5);
  r->release();
}
#endif

// The black of a layout as FFmpeg makes it from its colour source.
std::string ffmpegBlack(int32_t width, int32_t height, const std::vector<std::string>& codec) {
  std::vector<std::string> args = {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                   "color=black:size=" + std::to_string(width) + "x" + std::to_string(height),
                                   "-frames:v", "1"};
  args.insert(args.end(), codec.begin(), codec.end());
  args.insert(args.end(), {"-f", "rawvideo", "-"});
  const auto run = vorlan::test::runProgram("/usr/bin/ffmpeg", args);
  EXPECT_EQ(run.rawStatus, 0) << run.err;
  return run.out;
}

TEST(DUMMY_SUITE, BlackPicturesEqualFfmpegs) {
  struct Case {
    int32_t width, height, format;
    std::vector<std::string> codec;
    int32_t stride;
  };
  const Case cases[] = {
      {320, 6, kPixelFormatYuv8, {"-pix_fmt", "uyvy422"}, 640},
      {720, 4, kPixelFormatYuv10, {"-c:v", "v210"}, 1920},
      {1920, 2, kPixelFormatYuv10, {"-c:v", "v210"}, 5120},
      {100, 4, kPixelFormatYuv10, {"-c:v", "v210"}, 384},  // a started group of 48 pixels
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " format " + std::to_string(c.format));
    Configured d(25, 1, 24, c.width, c.height, c.format, 0);
    SampleRef s;
    ASSERT_EQ(d.reader->read(0, s.out(), 1), kStatusOk);
    TRVDataSample* v = s->getVideo();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->getStride(0), c.stride);
    EXPECT_EQ(v->getSize(0), c.stride * c.height);
    const Bytes ours = videoBytes(s.sample);
    const std::string peer = ffmpegBlack(c.width, c.height, c.codec);
    ASSERT_EQ(peer.size() % c.height, 0u);
    const size_t peerRow = peer.size() / c.height;
    // The bytes of whole pixels: v210 blocks of 6 pixels, 2vuy pixel pairs.
    // Past them FFmpeg leaves zeros where ours stays black.
    const size_t pictureBytes = c.format == kPixelFormatYuv10 ? c.width / 6 * 16 : c.width * 2;
    for (int32_t y = 0; y < c.height; ++y) {
      const std::string row(ours.begin() + y * c.stride, ours.begin() + y * c.stride + pictureBytes);
      EXPECT_EQ(row, peer.substr(y * peerRow, pictureBytes)) << "row " << y;
    }
    EXPECT_EQ(s->getAudio(), nullptr);
    EXPECT_EQ(s->getData(), nullptr);
  }
}

TEST(DUMMY_SUITE, SixteenBitBlackAndOtherFormats) {
  Configured words(25, 1, 24, 8, 2, kPixelFormatYuv16, 0);
  SampleRef s;
  ASSERT_EQ(words.reader->read(0, s.out(), 1), kStatusOk);
  const Bytes b = videoBytes(s.sample);
  for (size_t i = 0; i + 4 <= b.size(); i += 4) ASSERT_EQ(Bytes(b.begin() + i, b.begin() + i + 4), (Bytes{0x00, 0x80, 0x00, 0x10}));
  Configured rgb(25, 1, 24, 8, 2, kPixelFormatBgra8, 0);
  ASSERT_EQ(rgb.reader->read(0, s.out(), 1), kStatusOk);
  const Bytes z = videoBytes(s.sample);
  EXPECT_EQ(std::accumulate(z.begin(), z.end(), 0), 0);
}

TEST(DUMMY_SUITE, SilenceWithTheCadenceOfTheRate) {
  struct Case {
    int32_t num, den, bits, channels;
    std::vector<int32_t> samples;  // frames 0, 1, 2 ...
  };
  const Case cases[] = {
      {25, 1, 24, 2, {1920, 1920}},
      {30000, 1001, 16, 8, {1602, 1601, 1602, 1601, 1602, 1602}},
      {60000, 1001, 24, 1, {801, 801, 800, 801, 801, 801}},
      {24000, 1001, 16, 2, {2002}},
      // Frames longer than 2002 samples keep their whole count.
      {15, 1, 16, 2, {3200, 3200}},
      {12000, 1001, 24, 6, {4004}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den));
    Configured d(c.num, c.den, c.bits, 16, 2, kPixelFormatYuv8, c.channels);
    const int32_t bytes = c.bits / 8 * c.channels;
    for (size_t f = 0; f < c.samples.size(); ++f) {
      SampleRef s;
      ASSERT_EQ(d.reader->read(static_cast<int32_t>(f), s.out(), 2), kStatusOk);
      TRVDataSample* a = s->getAudio();
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(s->getVideo(), nullptr);
      EXPECT_EQ(a->getStride(0), 1);
      EXPECT_EQ(a->getSize(0), bytes * c.samples[f]) << f;
      const auto* p = static_cast<const uint8_t*>(a->getBuffer(0));
      EXPECT_EQ(std::accumulate(p, p + bytes * 2002, 0), 0);
      EXPECT_EQ(s->getFrameNumber(), static_cast<int32_t>(f));
      EXPECT_EQ(s->getTimecode(), static_cast<int32_t>(f));
    }
  }
}

TEST(DUMMY_SUITE, ChannelsWithoutBitsAreRefused) {
  Configured none(25, 1, 0, 16, 2, kPixelFormatYuv8, 0);
  SampleRef s;
  ASSERT_EQ(none.reader->read(5, s.out(), 7), kStatusOk);
  EXPECT_NE(s->getVideo(), nullptr);
  EXPECT_EQ(s->getAudio(), nullptr);
  EXPECT_NE(s->getData(), nullptr);
  Configured missing(25, 1, 0, 16, 2, kPixelFormatYuv8, 2);
  EXPECT_EQ(missing.reader->read(5, s.out(), 7), kStatusNotInitialized);
}

#ifndef ADAPTOR_DIRECT
// Settings from a damaged file ask for more sound than memory holds (here
// 260,000 channels of 32 bits, 2 GB a frame): the read fails, nothing is
// written. (Not under the sanitizers, whose shadow memory cannot live
// under such a limit.)
// In a child process: limits the address space to what it has plus 512
// MiB, reads a frame's sound and exits with 0 when the read was refused.
[[noreturn]] void readSoundWithLittleMemory(TRVReader* reader) {
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{512} << 20);
  const rlimit space{limit, limit};
  if (pages == 0 || setrlimit(RLIMIT_AS, &space) != 0) _exit(2);
  TRVSample* s = nullptr;
  const TRVStatus status = reader->read(0, &s, 2);
  _exit(status == kStatusOutOfMemory && s == nullptr ? 0 : 1);
}

TEST(DUMMY_SUITE, SoundLargerThanMemoryIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Configured d(25, 1, 32, 16, 2, kPixelFormatYuv8, 260000);
  EXPECT_EXIT(readSoundWithLittleMemory(d.reader), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(DUMMY_SUITE, AnEmptyCaptionPacketPerFrame) {
  Configured d(25, 1, 24, 16, 2, kPixelFormatYuv8, 2);
  SampleRef s;
  ASSERT_EQ(d.reader->read(300, s.out(), 4), kStatusOk);
  TRVDataSample* data = s->getData();
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->getSize(0), 90);
  const auto* p = static_cast<const uint8_t*>(data->getBuffer(0));
  EXPECT_EQ(Bytes(p, p + 14), (Bytes{0x61, 0x01, 0x00, 0x09, 0x55, 0x96, 0x69, 0x55, 0x3F, 0x43, 0x01, 0x2C, 0x72, 0xF8}));
  EXPECT_EQ(Bytes(p + 14, p + 20), (Bytes{0xFC, 0x80, 0x80, 0xFD, 0x80, 0x80}));
  for (int i = 0; i < 22; ++i) EXPECT_EQ(Bytes(p + 20 + 3 * i, p + 23 + 3 * i), (Bytes{0xFA, 0x00, 0x00})) << i;
  EXPECT_EQ(Bytes(p + 86, p + 89), (Bytes{0x74, 0x01, 0x2C}));
  EXPECT_EQ(std::accumulate(p + 5, p + 90, 0) % 256, 0);
}

}  // namespace
