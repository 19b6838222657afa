// The legacy reader on small files built on our MXF layer: the tracks
// string, the clip duration and its estimate from a constant-size index,
// positioning, the file info's audio answers, the parser's sample parts,
// and damaged files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "legacy_file_info.h"
#include "legacy_parser.h"
#include "mini_op1a.h"
#include "mxf_internal.h"
#include "mxf_reader.h"
#include "vorlan/mxf/in_place_header.h"
#include "vorlan/mxf/log.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::op1a::legacy {
namespace {

namespace fs = std::filesystem;
using op1a::test::MiniOp1a;

const std::vector<uint8_t> kJ2kContainer = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x07,
                                            0x0d, 0x01, 0x03, 0x01, 0x02, 0x0c, 0x01, 0x00};
const std::vector<uint8_t> kJ2kCoding = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x07,
                                         0x04, 0x01, 0x02, 0x02, 0x03, 0x01, 0x01, 0x00};

MiniOp1a legacyFile() {
  MiniOp1a o;
  o.packageReferences = true;
  return o;
}

MiniOp1a jpeg2000File(std::vector<int> channels) {
  MiniOp1a o = legacyFile();
  o.pictureContainer = kJ2kContainer;
  o.pictureCoding = kJ2kCoding;
  o.soundChannels = std::move(channels);
  return o;
}

fs::path writeFile(const vorlan::test::TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path path = dir / name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The file without its random index pack, which ends it with its own
// length in the last 4 bytes.
std::vector<uint8_t> withoutRip(std::vector<uint8_t> bytes) {
  const size_t ripLength = (size_t{bytes[bytes.size() - 4]} << 24) | (size_t{bytes[bytes.size() - 3]} << 16) |
                           (size_t{bytes[bytes.size() - 2]} << 8) | bytes[bytes.size() - 1];
  EXPECT_LT(ripLength, bytes.size());
  bytes.resize(bytes.size() - std::min(ripLength, bytes.size()));
  return bytes;
}

// Opens a damaged file with the file info and the parser and reads what
// it can: each answers with a status.
void openAndRead(const vorlan::test::TempDir& dir, const std::vector<uint8_t>& bytes) {
  const fs::path path = writeFile(dir, "damaged.mxf", bytes);
  LegacyFileInfo* info = new LegacyFileInfo();
  info->open(path.wstring().c_str());
  info->release();
  LegacyParser* parser = new LegacyParser();
  if (parser->open(path.wstring().c_str()) == 0) {
    for (int f : {0, 2, 1, 3}) {
      TRVSample* s = nullptr;
      if (parser->read(f, &s, 7) == 0) s->release();
    }
  }
  parser->release();
}

struct OpenedReader {
  MXFReader* reader = nullptr;
  explicit OpenedReader(const fs::path& path) { open_reader(path.wstring().c_str(), &reader); }
  ~OpenedReader() { close_reader(&reader); }
};

std::vector<std::string>& messages() {
  static std::vector<std::string> m;
  return m;
}

struct CapturedLog {
  CapturedLog() {
    messages().clear();
    mxf::setLogSink([](void*, mxf::LogLevel, const char* text) { messages().emplace_back(text); });
  }
  ~CapturedLog() { mxf::setLogSink(nullptr); }
  bool has(const std::string& start) const {
    for (const auto& m : messages())
      if (m.rfind(start, 0) == 0) return true;
    return false;
  }
};

// Picture elements of frame f are filled with f + 1.
int pictureValue(TRVSample* s) { return static_cast<const uint8_t*>(s->getVideo()->getBuffer(0))[0]; }

TEST(LegacyTracksString, NumbersOrPositions) {
  const auto picture = [](uint32_t n) {
    MXFTrack t;
    t.isPicture = 1;
    t.trackNumber = n;
    return t;
  };
  const auto sound = [](uint32_t n, uint32_t channels) {
    MXFTrack t;
    t.trackNumber = n;
    t.audio.channelCount = channels;
    return t;
  };
  const struct {
    const char* name;
    std::vector<MXFTrack> tracks;
    const char* expected;
  } cases[] = {
      {"numbered mono", {picture(1), sound(1, 1), sound(2, 1), sound(3, 1), sound(4, 1)}, "V1 A1-4"},
      {"stereo by position", {picture(1), sound(1, 2), sound(2, 2)}, "V1 A1-4"},
      {"stereo alone", {sound(1, 2), sound(2, 2)}, "A1-4"},
      {"gaps and joins", {picture(1), sound(5, 1), sound(1, 1), sound(3, 1), sound(2, 1), sound(9, 1)}, "V1 A1-3,5,9"},
      {"unnumbered", {picture(0), sound(0, 1), picture(0)}, "V1-2 A1"},
      {"picture only", {picture(2)}, "V2"},
  };
  for (const auto& c : cases) EXPECT_EQ(create_tracks_string(c.tracks), c.expected) << c.name;
  // Sixty-five separate ranges: the lists stop at 64, the text at 255 bytes.
  std::vector<MXFTrack> many;
  for (uint32_t n = 1; n <= 260; n += 2) many.push_back(sound(n + 1000, 1));
  EXPECT_LE(create_tracks_string(many).size(), 255u);
}

TEST(LegacyClipDuration, PictureRateWinsWhateverTheOrder) {
  const TrackTiming picture{1, {25, 1}, 100}, sound{0, {48000, 1}, 192000}, shortSound{0, {48000, 1}, 96000};
  const struct {
    std::vector<TrackTiming> tracks;
    Rational rate;
    int64_t duration;
    int hasVideo;
  } cases[] = {
      {{picture, sound}, {25, 1}, 100, 1},
      {{sound, picture}, {25, 1}, 100, 1},
      {{picture, shortSound}, {25, 1}, 50, 1},
      {{sound}, {25, 1}, 100, 0},
      {{TrackTiming{0, {30000, 1001}, 30}}, {25, 1}, 25, 0},
      {{}, {0, 0}, -1, 0},
  };
  for (const auto& c : cases) {
    Rational rate;
    int64_t duration = 0;
    int hasVideo = 0;
    ASSERT_EQ(get_clip_duration(c.tracks, &rate, &duration, &hasVideo), 1);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(duration, c.duration);
    EXPECT_EQ(hasVideo, c.hasVideo);
  }
}

TEST(LegacyTimecode, PositionsToTimecodes) {
  TimecodeIndex ndf;
  ndf.roundedTimecodeBase = 25;
  ndf.segments = {{90000, 100}, {0, -1}};
  MXFTimecode t;
  ASSERT_EQ(convert_position_to_timecode(ndf, 26, &t), 1);
  EXPECT_EQ(t.hour * 10000 + t.min * 100 + t.sec, 10001);
  EXPECT_EQ(t.frame, 1);
  // The open-ended second segment serves every later position from 0.
  ASSERT_EQ(convert_position_to_timecode(ndf, 100 + 25 * 61, &t), 1);
  EXPECT_EQ(t.min, 1);
  EXPECT_EQ(t.sec, 1);
  EXPECT_EQ(convert_position_to_timecode(ndf, -1, &t), 0);

  TimecodeIndex df;
  df.roundedTimecodeBase = 30;
  df.isDropFrame = 1;
  df.segments = {{0, -1}};
  // 17982 frames are ten minutes of 29.97 drop frame; 1800 is 00:01:00;02.
  ASSERT_EQ(convert_position_to_timecode(df, 17982, &t), 1);
  EXPECT_EQ(t.min, 10);
  EXPECT_EQ(t.frame, 0);
  ASSERT_EQ(convert_position_to_timecode(df, 1800, &t), 1);
  EXPECT_EQ(t.min, 1);
  EXPECT_EQ(t.sec, 0);
  EXPECT_EQ(t.frame, 2);
}

// Segment starts and durations come from the file: sums that would
// overflow are no time code, and a position past a long segment still finds
// the segment after it.
TEST(LegacyTimecode, CountsFromTheFileNeverOverflow) {
  constexpr int64_t kMax = INT64_MAX;
  const struct {
    const char* name;
    std::vector<TimecodeSegment> segments;
    int64_t position;
    int answer;
    int frame;
  } cases[] = {{"start near the top", {{kMax - 10, -1}}, 100, 0, 0},
               {"more hours than a time code holds", {{kMax - 5, -1}}, 0, 0, 0},
               {"a long segment after a short one", {{0, 10}, {0, kMax}}, 20, 1, 10},
               {"two long segments", {{0, kMax}, {0, kMax}}, kMax - 1, 0, 0},
               {"ordinary", {{0, 10}, {50, -1}}, 12, 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimecodeIndex index;
    index.roundedTimecodeBase = 25;
    index.segments = c.segments;
    MXFTimecode t;
    ASSERT_EQ(convert_position_to_timecode(index, c.position, &t), c.answer);
    if (c.answer == 1) EXPECT_EQ(t.frame, c.frame);
  }
}

// A clip's rate comes from the file: rates no time code counts give none.
TEST(LegacyTimecode, RoundedBaseOfAnyRate) {
  const struct {
    Rational rate;
    uint16_t base;
  } cases[] = {{{25, 1}, 25},     {{30000, 1001}, 30}, {{24000, 1001}, 24}, {{60, 1}, 60},
               {{0, 1}, 0},       {{25, 0}, 0},        {{-25, 1}, 0},       {{65535, 1}, 65535},
               {{65536, 1}, 0},   {{2147483647, 1}, 0}, {{2147483647, -1}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate.numerator) + "/" + std::to_string(c.rate.denominator));
    EXPECT_EQ(rounded_timecode_base(c.rate), c.base);
  }
}

TEST(LegacyReaderOpen, TracksTimecodesAndPositions) {
  vorlan::test::TempDir dir;
  MiniOp1a o = legacyFile();
  o.soundChannels = {1, 1, 1, 1};
  o.materialTrackNumbers = true;
  o.frames = 5;
  OpenedReader opened(writeFile(dir, "mono.mxf", test::buildMiniOp1a(o)));
  MXFReader* reader = opened.reader;
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->clip.tracksString, "V1 A1-4");
  EXPECT_EQ(reader->clip.duration, 5);
  EXPECT_EQ(reader->clip.frameRate, (Rational{25, 1}));
  EXPECT_EQ(reader->clip.hasVideo, 1);
  ASSERT_EQ(reader->clip.tracks.size(), 5u);
  EXPECT_EQ(reader->clip.tracks[0].video.frameWidth, 1920u);
  EXPECT_EQ(reader->essenceReader->tracks[0].frameSize, 917504);
  EXPECT_EQ(reader->essenceReader->tracks[1].frameSize, 1920 * 3);
  EXPECT_EQ(reader->playoutTimecodeIndex.segments.size(), 1u);
  EXPECT_EQ(reader->playoutTimecodeIndex.segments[0].startTimecode, 90000);
  int64_t start = 0;
  ASSERT_EQ(source_timecode_start(reader, 0, &start), 1);
  EXPECT_EQ(start, 90000);
  EXPECT_EQ(source_timecode_start(reader, 1, &start), 0);
  EXPECT_EQ(last_frame_number(reader), -1);
  EXPECT_EQ(reader->essenceReader->get_last_written_frame_number(reader), 4);

  MXFTimecode tc;
  int type = 0, count = 0;
  ASSERT_EQ(move_to_frame(reader, 3), 1);
  FrameListener none;
  ASSERT_EQ(read_next_package(reader, &none), 1);
  ASSERT_EQ(lookup_source_timecode(reader, 0, &tc, &type, &count), 1);
  EXPECT_EQ(type, SOURCE_TIMECODE_TRACK);
  EXPECT_EQ(tc.hour, 1);
  EXPECT_EQ(tc.frame, 3);
  EXPECT_EQ(read_next_package(reader, &none), 1);
  EXPECT_EQ(read_next_package(reader, &none), -1);
  EXPECT_EQ(move_to_frame(reader, 5), 0);
  EXPECT_EQ(move_to_frame(reader, -1), 0);
}

TEST(LegacyReaderOpen, RefusedPatternsAndFilesWithoutEssence) {
  vorlan::test::TempDir dir;
  {
    CapturedLog log;
    MiniOp1a o = legacyFile();
    o.op1b = true;
    MXFReader* reader = nullptr;
    EXPECT_EQ(open_reader(writeFile(dir, "op1b.mxf", test::buildMiniOp1a(o)).wstring().c_str(), &reader), 0);
    EXPECT_EQ(reader, nullptr);
    EXPECT_TRUE(log.has("MXF format not supported, in "));
  }
  {
    CapturedLog log;
    MXFReader* reader = nullptr;
    EXPECT_EQ(open_reader((dir / "absent.mxf").wstring().c_str(), &reader), 0);
    EXPECT_TRUE(log.has("Failed to open '"));
  }
  // Without an essence container data set: no tracks, nothing to read.
  OpenedReader opened(writeFile(dir, "noessence.mxf", test::buildMiniOp1a(MiniOp1a{})));
  ASSERT_NE(opened.reader, nullptr);
  EXPECT_EQ(opened.reader->noEssence, 1);
  EXPECT_TRUE(opened.reader->clip.tracks.empty());
  EXPECT_EQ(move_to_frame(opened.reader, 0), 0);
  FrameListener none;
  EXPECT_EQ(read_next_package(opened.reader, &none), -1);
  EXPECT_EQ(last_frame_number(opened.reader), -1);
}

// Content packages of 1000 bytes under one constant-size segment; the
// track durations unknown, the clip duration comes from the file size.
TEST(LegacyReaderIndex, ConstantSizeSegmentsPositionAndEstimate) {
  vorlan::test::TempDir dir;
  for (bool repeated : {false, true}) {
    SCOPED_TRACE(repeated ? "segment repeated in the footer" : "one segment");
    MiniOp1a o = legacyFile();
    o.pictureBytes = 980;
    o.soundChannels = {};
    o.constantSize = true;
    o.durationUnknown = true;
    o.repeatIndexInFooter = repeated;
    o.frames = 8;
    const fs::path path = writeFile(dir, "cbe.mxf", test::buildMiniOp1a(o));
    {
      OpenedReader opened(path);
      ASSERT_NE(opened.reader, nullptr);
      EXPECT_EQ(opened.reader->clip.duration, 8);
      // The footer's copy of the segment is a second entry of the list.
      EXPECT_EQ(opened.reader->essenceReader->data->index->segments.size(), repeated ? 2u : 1u);
    }
    LegacyParser* parser = new LegacyParser();
    ASSERT_EQ(parser->open(path.wstring().c_str()), 0u);
    for (int f : {7, 0, 3, 4, 4, 1, 6}) {
      TRVSample* s = nullptr;
      ASSERT_EQ(parser->read(f, &s, 1), 0u) << f;
      EXPECT_EQ(pictureValue(s), f + 1) << f;
      EXPECT_EQ(s->getVideo()->getSize(0), 980);
      EXPECT_EQ(s->getTimecode(), f + 90000);
      s->release();
    }
    parser->release();
  }
}

// Variable-size files: fill items between elements, an index repeated in
// the footer, system items; frames read out of order.
TEST(LegacyReaderIndex, VariableSizeFilesReadInAnyOrder) {
  vorlan::test::TempDir dir;
  const auto with = [](void (*change)(MiniOp1a&)) {
    MiniOp1a o = legacyFile();
    o.frames = 6;
    change(o);
    return o;
  };
  const struct {
    const char* name;
    MiniOp1a options;
  } cases[] = {
      {"plain", with([](MiniOp1a&) {})},
      {"fill items", with([](MiniOp1a& o) { o.fillBetweenElements = true; })},
      {"index in the footer too", with([](MiniOp1a& o) { o.repeatIndexInFooter = true; })},
      {"56-byte system pack", with([](MiniOp1a& o) { o.systemItemBytes = 56; })},
      {"system item without a pack", with([](MiniOp1a& o) {
         o.systemItemBytes = 20;
         o.withPack = false;
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LegacyParser* parser = new LegacyParser();
    ASSERT_EQ(parser->open(writeFile(dir, "vbe.mxf", test::buildMiniOp1a(c.options)).wstring().c_str()), 0u);
    for (int f : {0, 1, 5, 2, 2, 4, 3, 0}) {
      TRVSample* s = nullptr;
      ASSERT_EQ(parser->read(f, &s, 3), 0u) << f;
      EXPECT_EQ(pictureValue(s), f + 1) << f;
      ASSERT_NE(s->getAudio(), nullptr);
      EXPECT_EQ(s->getAudio()->getSize(0), 1920 * 6);
      s->release();
    }
    parser->release();
  }
}

// Without a random index pack and a footer offset, the partitions after
// the header are found while reading.
TEST(LegacyReaderIndex, PartitionsFoundWithoutRipOrFooterOffset) {
  vorlan::test::TempDir dir;
  MiniOp1a o = legacyFile();
  o.frames = 4;
  std::vector<uint8_t> bytes = test::buildMiniOp1a(o);
  // The pack's value starts after a 16-byte key and a 4-byte length; its
  // FooterPartition is at value bytes 24 to 31. The RIP ends the file with
  // its own length in the last 4 bytes.
  std::fill(bytes.begin() + 20 + 24, bytes.begin() + 20 + 32, 0);
  bytes = withoutRip(bytes);
  LegacyParser* parser = new LegacyParser();
  ASSERT_EQ(parser->open(writeFile(dir, "norip.mxf", bytes).wstring().c_str()), 0u);
  for (int f : {0, 3, 1, 2}) {
    TRVSample* s = nullptr;
    ASSERT_EQ(parser->read(f, &s, 1), 0u) << f;
    EXPECT_EQ(pictureValue(s), f + 1);
    s->release();
  }
  parser->release();
}

// Frames as a sample's picture, sound and data bytes.
std::vector<std::string> readFrames(LegacyParser* parser, const std::vector<int>& frames) {
  std::vector<std::string> out;
  for (int f : frames) {
    TRVSample* s = nullptr;
    if (parser->read(f, &s, 7) != 0) {
      out.push_back("failed");
      continue;
    }
    std::string all;
    for (TRVDataSample* part : {s->getVideo(), s->getAudio(), s->getData()})
      if (part != nullptr) all.append(static_cast<const char*>(part->getBuffer(0)), part->getSize(0)) += '|';
    out.push_back(all);
    s->release();
  }
  return out;
}

// A FIFO cannot seek: the reader goes forward through the partitions, one
// content package at a time, and refuses frames behind it.
TEST(LegacyReaderStream, FifoReadsForwardOnly) {
  std::signal(SIGPIPE, SIG_IGN);
  vorlan::test::TempDir dir;
  const auto with = [](void (*change)(MiniOp1a&)) {
    MiniOp1a o = legacyFile();
    o.frames = 5;
    o.soundChannels = {2, 1};
    change(o);
    return o;
  };
  const struct {
    const char* name;
    MiniOp1a options;
  } cases[] = {
      {"plain", with([](MiniOp1a&) {})},
      {"index in the body, fill items, system items", with([](MiniOp1a& o) {
         o.repeatIndexInFooter = true;
         o.fillBetweenElements = true;
         o.systemItemBytes = 57;
         o.ancTrack = true;
         o.ancElement = std::vector<uint8_t>(24, 0);
       })},
      {"constant size", with([](MiniOp1a& o) { o.constantSize = true; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = test::buildMiniOp1a(c.options);
    LegacyParser* seekable = new LegacyParser();
    ASSERT_EQ(seekable->open(writeFile(dir, "regular.mxf", bytes).wstring().c_str()), 0u);
    const auto expected = readFrames(seekable, {0, 1, 2, 3, 4});
    seekable->release();

    for (const std::vector<int>& order : {std::vector<int>{0, 1, 2, 3, 4, 0, 5}, std::vector<int>{2, 4, 3}}) {
      const fs::path fifo = dir / "stream.mxf";
      fs::remove(fifo);
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        for (size_t at = 0; at < bytes.size();) {
          const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
          if (n <= 0) break;
          at += static_cast<size_t>(n);
        }
        ::close(fd);
      });
      LegacyParser* parser = new LegacyParser();
      const TRVStatus opened = parser->open(fifo.wstring().c_str());
      std::vector<std::string> got;
      if (opened == 0) got = readFrames(parser, order);
      parser->release();
      writer.join();
      ASSERT_EQ(opened, 0u);
      for (size_t i = 0; i < order.size(); ++i) {
        const bool behind = i > 0 && order[i] < order[i - 1];
        if (behind || order[i] >= 5) {
          EXPECT_EQ(got[i], "failed") << order[i];
        } else {
          EXPECT_TRUE(got[i] == expected[static_cast<size_t>(order[i])]) << order[i];
        }
      }
    }
  }
}

// Writes the mini file with frame 0's picture hole right after the picture
// bytes it holds (the element's 9-byte length names them all), in blocks,
// to fd; the file position moves on over the hole when fd can seek.
bool writeWithHole(int fd, const std::vector<uint8_t>& bytes, const MiniOp1a& o, bool canSeek) {
  const uint64_t length = o.pictureBytes + o.pictureHole;
  std::vector<uint8_t> ber{0x88};
  for (int i = 7; i >= 0; --i) ber.push_back(static_cast<uint8_t>(length >> (8 * i)));
  const auto at = std::search(bytes.begin(), bytes.end(), ber.begin(), ber.end());
  if (at == bytes.end()) return false;
  const size_t holeAt = static_cast<size_t>(at - bytes.begin()) + ber.size() + o.pictureBytes;
  const auto put = [&](const uint8_t* data, size_t n) {
    for (size_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, data + done, n - done);
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
    return true;
  };
  if (!put(bytes.data(), holeAt)) return false;
  if (canSeek) {
    if (::lseek(fd, static_cast<off_t>(o.pictureHole), SEEK_CUR) < 0) return false;
  } else {
    const std::vector<uint8_t> zeros(1 << 20, 0);
    for (uint64_t left = o.pictureHole; left > 0; left -= std::min<uint64_t>(left, zeros.size()))
      if (!put(zeros.data(), static_cast<size_t>(std::min<uint64_t>(left, zeros.size())))) return false;
  }
  return put(bytes.data() + holeAt, bytes.size() - holeAt);
}

// A picture element longer than the reader delivers fails the frame's
// read, from a file or from a FIFO, rather than giving a frame without it.
TEST(LegacyReaderStream, AnElementTooLongFailsTheRead) {
  std::signal(SIGPIPE, SIG_IGN);
  vorlan::test::TempDir dir;
  MiniOp1a o = legacyFile();
  o.pictureHole = kMaxElementLength + 1 - o.pictureBytes;
  // The sizes and offsets of the file as if the hole were not there: a
  // reader that cannot seek follows the keys alone.
  const std::vector<uint8_t> bytes = test::buildMiniOp1a(o);
  for (const bool fromFifo : {false, true}) {
    SCOPED_TRACE(fromFifo ? "fifo" : "file");
    const fs::path path = dir / (fromFifo ? "stream.mxf" : "long_element.mxf");
    std::thread writer;
    if (fromFifo) {
      fs::remove(path);
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      writer = std::thread([&] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0) return;
        writeWithHole(fd, bytes, o, false);
        ::close(fd);
      });
    } else {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      const bool written = writeWithHole(fd, bytes, o, true);
      ::close(fd);
      ASSERT_TRUE(written);
    }
    LegacyParser* parser = new LegacyParser();
    const TRVStatus opened = parser->open(path.wstring().c_str());
    std::vector<std::string> got;
    if (opened == 0) got = readFrames(parser, {0});
    parser->release();
    if (writer.joinable()) writer.join();
    ASSERT_EQ(opened, 0u);
    EXPECT_EQ(got[0], "failed");
  }
}

TEST(LegacyFileInfo, AudioTypesOfJpeg2000Files) {
  vorlan::test::TempDir dir;
  const struct {
    std::vector<int> channels;
    int32_t type;
  } cases[] = {{{1, 1, 1, 1}, 42}, {{8}, 65538}, {{2, 2}, 65537}, {{2, 1}, 65539}, {{}, 65537}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels.size());
    LegacyFileInfo* info = new LegacyFileInfo();
    ASSERT_TRUE(info->open(writeFile(dir, "j2k.mxf", test::buildMiniOp1a(jpeg2000File(c.channels))).wstring().c_str()));
    EXPECT_EQ(info->getAudioType(), c.type);
    int total = 0;
    for (int n : c.channels) total += n;
    EXPECT_EQ(info->getAudioChannels(), total);
    EXPECT_EQ(info->getAudioTracks(), static_cast<int32_t>(c.channels.size()));
    EXPECT_EQ(info->getAudioCodec(), c.channels.empty() ? 2 : 0);
    EXPECT_EQ(info->getQuality(), 701);
    EXPECT_EQ(info->getBitrate(), 0);
    EXPECT_EQ(info->getWidth(), 1920);
    EXPECT_EQ(info->getHeight(), 1080);
    EXPECT_EQ(info->getAspectRatioNumerator(), 16);
    EXPECT_EQ(info->getDuration(), 3);
    EXPECT_EQ(info->getTimecode(), 90000);
    EXPECT_EQ(info->getCaptions(), 0);
    info->release();
  }
  // The 2002 coding label: quality 700.
  MiniOp1a o = jpeg2000File({2});
  o.pictureCoding = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x04, 0x01, 0x02, 0x02, 0x03, 0x01, 0x01, 0x7f};
  LegacyFileInfo* info = new LegacyFileInfo();
  ASSERT_TRUE(info->open(writeFile(dir, "j2k7f.mxf", test::buildMiniOp1a(o)).wstring().c_str()));
  EXPECT_EQ(info->getQuality(), 700);
  EXPECT_EQ(info->getBitrate(), 1);
  info->release();
}

TEST(LegacyParser, SamplePartsFollowTheMask) {
  vorlan::test::TempDir dir;
  MiniOp1a o = legacyFile();
  o.soundChannels = {2, 2};
  o.ancTrack = true;
  // One 436 packet: line 9, DID 0x61, SDID 0x01, three user data words.
  o.ancElement = {0x00, 0x01, 0x00, 0x09, 0x02, 0x04, 0x00, 0x06, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01,
                  0x61, 0x01, 0x03, 0xaa, 0xbb, 0xcc, 0x00, 0x00};
  LegacyParser* parser = new LegacyParser();
  ASSERT_EQ(parser->open(writeFile(dir, "parts.mxf", test::buildMiniOp1a(o)).wstring().c_str()), 0u);
  TRVSample* s = nullptr;
  ASSERT_EQ(parser->read(1, &s, 7), 0u);
  ASSERT_NE(s->getVideo(), nullptr);
  ASSERT_NE(s->getAudio(), nullptr);
  ASSERT_NE(s->getData(), nullptr);
  // Two stereo 24-bit tracks: 12 bytes per sample frame, track 2 in bytes 6 to 11.
  TRVDataSample* a = s->getAudio();
  ASSERT_EQ(a->getSize(0), 1920 * 12);
  EXPECT_EQ(a->getStride(0), 12);
  const auto* pcm = static_cast<const uint8_t*>(a->getBuffer(0));
  for (size_t i : {size_t{0}, size_t{777}, size_t{1919}}) {
    for (size_t b = 0; b < 6; ++b) {
      EXPECT_EQ(pcm[i * 12 + b], static_cast<uint8_t>((i * 6 + b) * 7 + 0 * 13 + 1));
      EXPECT_EQ(pcm[i * 12 + 6 + b], static_cast<uint8_t>((i * 6 + b) * 7 + 1 * 13 + 1));
    }
  }
  const std::vector<uint8_t> packets(static_cast<const uint8_t*>(s->getData()->getBuffer(0)),
                                     static_cast<const uint8_t*>(s->getData()->getBuffer(0)) + s->getData()->getSize(0));
  EXPECT_EQ(packets, (std::vector<uint8_t>{0x61, 0x01, 0x00, 0x09, 0x03, 0xaa, 0xbb, 0xcc}));
  s->release();

  ASSERT_EQ(parser->read(2, &s, 1), 0u);
  EXPECT_NE(s->getVideo(), nullptr);
  EXPECT_EQ(s->getAudio(), nullptr);
  EXPECT_EQ(s->getData(), nullptr);
  s->release();
  ASSERT_EQ(parser->read(0, &s, 0), 0u);
  EXPECT_EQ(s->getVideo(), nullptr);
  EXPECT_EQ(s->getAudio(), nullptr);
  EXPECT_EQ(s->getData(), nullptr);
  s->release();
  parser->release();

  // An ancillary element of 19 bytes or less gives no data part.
  o.ancElement.resize(19);
  parser = new LegacyParser();
  ASSERT_EQ(parser->open(writeFile(dir, "short.mxf", test::buildMiniOp1a(o)).wstring().c_str()), 0u);
  ASSERT_EQ(parser->read(0, &s, 4), 0u);
  EXPECT_EQ(s->getData(), nullptr);
  s->release();
  parser->release();
}

// A frame's time code counts on from the file's start time code; a start
// at the top of its range (no time code a file means) wraps instead of
// overflowing.
TEST(LegacyParser, FrameTimecodesWrapPastAStartAtTheTopOfTheRange) {
  vorlan::test::TempDir dir;
  for (const int64_t start : {int64_t{90000}, int64_t{INT32_MAX}, int64_t{UINT32_MAX}}) {
    SCOPED_TRACE(start);
    MiniOp1a o = legacyFile();
    o.startTimecode = start;
    LegacyParser* parser = new LegacyParser();
    ASSERT_EQ(parser->open(writeFile(dir, "late.mxf", test::buildMiniOp1a(o)).wstring().c_str()), 0u);
    for (int32_t f = 0; f < o.frames; ++f) {
      TRVSample* s = nullptr;
      ASSERT_EQ(parser->read(f, &s, 1), 0u) << f;
      EXPECT_EQ(s->getTimecode(), static_cast<uint32_t>(start) + static_cast<uint32_t>(f)) << f;
      s->release();
    }
    parser->release();
  }
}

// The essence container data, the material package and the file package
// are those the Preface reaches through its content storage: a set of the
// same kind before them in the file that no storage holds (spoilt here:
// another stream, no tracks) is not taken for them.
TEST(LegacyReaderOpen, SetsAreThoseThePrefaceReaches) {
  vorlan::test::TempDir dir;
  const auto moveSet = [](mxf::HeaderMetadata& h, const char* kind, const char* storageItem,
                          const std::vector<const char*>& items) -> mxf::MetadataSet* {
    mxf::MetadataSet* old = h.all(kind)[0];
    mxf::MetadataSet& moved = h.create(kind);
    for (const char* item : items)
      if (old->has(item)) moved.setRaw(item, old->getRaw(item));
    mxf::MetadataSet* storage = h.all("ContentStorage")[0];
    std::vector<mxf::Uuid> ids = storage->getUuidArray(storageItem);
    std::replace(ids.begin(), ids.end(), old->instanceId(), moved.instanceId());
    storage->setUuidArray(storageItem, ids);
    return old;
  };
  const struct {
    const char* name;
    std::function<void(mxf::HeaderMetadata&)> edit;
  } cases[] = {
      {"essence container data",
       [&](mxf::HeaderMetadata& h) {
         mxf::MetadataSet* old =
             moveSet(h, "EssenceData", "EssenceDataObjects", {"LinkedPackageID", "EssenceStreamID", "IndexStreamID"});
         old->setUInt("EssenceStreamID", 9);
         old->setUInt("IndexStreamID", 10);
       }},
      {"material package",
       [&](mxf::HeaderMetadata& h) {
         mxf::MetadataSet* old = moveSet(h, "MaterialPackage", "Packages", {"PackageID", "PackageTracks"});
         old->setUuidArray("PackageTracks", {});
       }},
      {"file package",
       [&](mxf::HeaderMetadata& h) {
         mxf::MetadataSet* old =
             moveSet(h, "SourcePackage", "Packages", {"PackageID", "PackageTracks", "EssenceDescription"});
         old->setUuidArray("PackageTracks", {});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MiniOp1a o = legacyFile();
    o.headerFill = 4096;
    const fs::path path = writeFile(dir, "reached.mxf", test::buildMiniOp1a(o));
    {
      mxf::InPlaceHeader header(path);
      c.edit(header.metadata());
      ASSERT_TRUE(header.write());
    }
    LegacyParser* parser = new LegacyParser();
    EXPECT_EQ(parser->open(path.wstring().c_str()), 0u);
    for (int32_t f : {2, 0, 1}) {
      TRVSample* s = nullptr;
      if (parser->read(f, &s, 7) != 0u) {
        ADD_FAILURE() << "frame " << f << " not read";
        break;
      }
      EXPECT_TRUE(s->getVideo() != nullptr && pictureValue(s) == f + 1) << f;
      EXPECT_NE(s->getAudio(), nullptr) << f;
      s->release();
    }
    parser->release();
  }
}

TEST(LegacyParser, AncillaryCountsStayInsideBothBuffers) {
  // A packet count far above what follows, an array count past the end,
  // and packets that would overfill the 4096-byte run.
  std::vector<uint8_t> element = {0xff, 0xff, 0x00, 0x09, 0x02, 0x04, 0x00, 0x06, 0x00, 0x00, 0x00, 0x08,
                                  0x00, 0x00, 0x00, 0x01, 0x61, 0x01, 0x03, 0xaa, 0xbb, 0xcc, 0x00, 0x00};
  uint8_t out[4096];
  EXPECT_EQ(convert436Packets(element.data(), element.size(), out, sizeof out), 8u);
  element[11] = 0x40;
  EXPECT_EQ(convert436Packets(element.data(), element.size(), out, sizeof out), 0u);
  std::vector<uint8_t> big = {0x01, 0x00};
  for (int i = 0; i < 256; ++i) {
    const uint8_t packet[14] = {0x00, 0x09, 0x02, 0x04, 0x01, 0x02, 0x00, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x01};
    big.insert(big.end(), packet, packet + 14);
    big.push_back(0x61);
    big.push_back(0x01);
    big.push_back(0xff);
    big.insert(big.end(), 0x101, 0x55);
  }
  EXPECT_LE(convert436Packets(big.data(), big.size(), out, sizeof out), sizeof out);
}

// Cut files and flipped bytes give failures, never a crash or an overrun.
TEST(LegacyReaderDamage, CutAndFlippedFilesFailCleanly) {
  vorlan::test::TempDir dir;
  MiniOp1a o = jpeg2000File({2, 1});
  o.frames = 3;
  o.ancTrack = true;
  o.ancElement = std::vector<uint8_t>(40, 0x07);
  const auto whole = test::buildMiniOp1a(o);
  for (size_t keep = 0; keep < whole.size(); keep += 97)
    openAndRead(dir, {whole.begin(), whole.begin() + static_cast<long>(keep)});
  for (size_t at = 0; at < whole.size(); at += 31) {
    auto flipped = whole;
    flipped[at] ^= 0xff;
    openAndRead(dir, flipped);
  }
}

// Without a random index pack the partitions are found by walking back
// from the footer, each step from where the pack was read: a header pack
// that names itself elsewhere, its previous partition where it lies, ends
// the walk instead of being read again for ever.
TEST(LegacyReaderDamage, APackNamingItselfElsewhereEndsTheWalkBack) {
  vorlan::test::TempDir dir;
  std::vector<uint8_t> bytes = withoutRip(test::buildMiniOp1a(legacyFile()));
  // A pack's value follows its 16-byte key and 4-byte length; its
  // ThisPartition is at value bytes 8 to 15, PreviousPartition 16 to 23.
  ASSERT_EQ(bytes[20 + 15], 0);
  ASSERT_EQ(bytes[20 + 23], 0);
  bytes[20 + 15] = 1;
  openAndRead(dir, bytes);
}

}  // namespace
}  // namespace vorlan::op1a::legacy
