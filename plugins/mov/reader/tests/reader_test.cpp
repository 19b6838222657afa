// Frames read through the engine's reader against ffprobe's packets and
// ffmpeg's decoded PCM.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine.h"
#include "trv/glue/timecode.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace movtest {
namespace {

struct SampleHolder {
  TRVSample* sample = nullptr;
  ~SampleHolder() { trv::safeRelease(&sample); }
};

struct Opened {
  TRVReader* reader = nullptr;
  TRVFileInfo* info = nullptr;
  explicit Opened(const std::filesystem::path& file) : reader(movtest::reader(file)), info(fileInfo(file)) {}
  ~Opened() {
    trv::safeRelease(&reader);
    trv::safeRelease(&info);
  }
};

// The first audio stream decoded by ffmpeg as little-endian PCM.
std::string decodedPcm(const std::filesystem::path& file, int bits, int channels) {
  fx::TempDir dir;
  const auto out = dir / "pcm.raw";
  const std::string format = bits == 24 ? "s24le" : "s16le";
  const auto r = fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:a:0", "-ac",
                                                    std::to_string(channels), "-f", format, out.string()});
  EXPECT_EQ(r.rawStatus, 0) << r.err;
  return fx::readFile(out);
}

TEST(MovReader, VideoFramesHaveThePacketSizesInOrder) {
  for (const auto& recipe : peerRecipes()) {
    SCOPED_TRACE(recipe.fileName);
    const auto file = fx::fixture(recipe);
    const auto sizes = packetSizes(file, "v:0");
    Opened o(file);
    ASSERT_NE(o.reader, nullptr);
    ASSERT_NE(o.info, nullptr);
    EXPECT_STREQ(o.reader->getName(), "mov reader");
    for (size_t f = 0; f < sizes.size(); ++f) {
      SampleHolder s;
      ASSERT_EQ(o.reader->read(static_cast<int32_t>(f), &s.sample, 1), kStatusOk) << f;
      TRVDataSample* video = s.sample->getVideo();
      ASSERT_NE(video, nullptr);
      EXPECT_EQ(video->getSize(0), sizes[f]) << f;
      EXPECT_EQ(s.sample->getFrameNumber(), static_cast<int32_t>(f));
      EXPECT_EQ(s.sample->getTimecode(), o.info->getTimecode() + static_cast<int32_t>(f));
      EXPECT_EQ(s.sample->getRateDenominator(), o.info->getRateDenominator());
      const auto* coded = static_cast<const uint8_t*>(video->getMetadata(0));
      ASSERT_NE(coded, nullptr);
      int32_t kind = 0;
      std::memcpy(&kind, coded + 4, 4);
      EXPECT_EQ(kind, 1);
      if (f == 0) {
        EXPECT_EQ(coded[0], 1);
      }
      EXPECT_EQ(s.sample->getAudio(), nullptr);
    }
    SampleHolder past;
    EXPECT_EQ(o.reader->read(static_cast<int32_t>(sizes.size()), &past.sample, 1), kStatusReadError);
    EXPECT_EQ(past.sample, nullptr);
    EXPECT_EQ(o.reader->read(-5, &past.sample, 1), kStatusReadError);
    EXPECT_EQ(o.reader->read(0, nullptr, 1), kStatusWrongPointer);
  }
}

// The bytes of every picture, read in order (pictures read ahead in runs)
// and in reverse order (each read alone), are ffmpeg's stream copy of the
// picture packets, for the movies of the peer tests and for a ProRes movie
// of one fragment a picture.
TEST(MovReader, PicturesReadInOrderOrAloneAreThePacketBytes) {
  std::vector<fx::FixtureRecipe> recipes = peerRecipes();
  recipes.push_back({"prores_frag_run.mov",
                     {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", "40", "-c:v", "prores_ks",
                      "-movflags", "frag_keyframe"}});
  for (const auto& recipe : recipes) {
    SCOPED_TRACE(recipe.fileName);
    const auto file = fx::fixture(recipe);
    fx::TempDir dir;
    const auto copied = dir / "packets.bin";
    const auto r = fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v:0", "-c",
                                                      "copy", "-f", "data", copied.string()});
    ASSERT_EQ(r.rawStatus, 0) << r.err;
    const std::string packets = fx::readFile(copied);
    const auto sizes = packetSizes(file, "v:0");
    Opened o(file);
    ASSERT_NE(o.reader, nullptr);
    auto picture = [&](int32_t f) {
      SampleHolder s;
      EXPECT_EQ(o.reader->read(f, &s.sample, 1), kStatusOk) << f;
      TRVDataSample* video = s.sample != nullptr ? s.sample->getVideo() : nullptr;
      if (video == nullptr) return std::string();
      return std::string(static_cast<const char*>(video->getBuffer(0)), static_cast<size_t>(video->getSize(0)));
    };
    std::string inOrder, reversed;
    for (size_t f = 0; f < sizes.size(); ++f) inOrder += picture(static_cast<int32_t>(f));
    EXPECT_TRUE(inOrder == packets) << inOrder.size() << " bytes against " << packets.size();
    for (size_t f = sizes.size(); f-- > 0;) reversed.insert(0, picture(static_cast<int32_t>(f)));
    EXPECT_TRUE(reversed == packets);
  }
}

TEST(MovReader, PcmAudioIsTheDecodedStreamAtTheFrameCadence) {
  for (size_t r : {0u, 1u, 2u, 3u, 4u}) {
    const auto& recipe = peerRecipes()[r];
    SCOPED_TRACE(recipe.fileName);
    const auto file = fx::fixture(recipe);
    Opened o(file);
    ASSERT_NE(o.reader, nullptr);
    const int bits = o.info->getAudioBitsPerSample();
    const int channels = o.info->getAudioChannels();
    const std::string pcm = decodedPcm(file, bits, channels);
    const size_t frameBytes = size_t(bits / 8) * channels;
    const int32_t R = o.info->getRateNumerator(), D = o.info->getRateDenominator();
    for (int32_t f = 0; f < 3; ++f) {
      SampleHolder s;
      ASSERT_EQ(o.reader->read(f, &s.sample, 3), kStatusOk) << f;
      TRVDataSample* audio = s.sample->getAudio();
      ASSERT_NE(audio, nullptr);
      const size_t start = size_t(trv::audioSamplesBeforeFrame(f, R, D)) * frameBytes;
      const size_t length = size_t(trv::audioSamplesPerFrame(f, R, D)) * frameBytes;
      ASSERT_EQ(size_t(audio->getSize(0)), length) << f;
      if (start + length > pcm.size()) break;  // the stream ends before this frame's audio does
      EXPECT_EQ(std::memcmp(audio->getBuffer(0), pcm.data() + start, length), 0) << f;
    }
  }
}

TEST(MovReader, AacAccessUnitsFollowThePacketsWithABufferMap) {
  const auto file = fx::fixture(peerRecipes()[5]);
  const auto packets = packetSizes(file, "a:0");
  Opened o(file);
  ASSERT_NE(o.reader, nullptr);
  std::vector<int64_t> units;
  for (int32_t f = 0; f < 8; ++f) {
    SampleHolder s;
    ASSERT_EQ(o.reader->read(f, &s.sample, 2), kStatusOk) << f;
    TRVDataSample* audio = s.sample->getAudio();
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(s.sample->getVideo(), nullptr);
    EXPECT_EQ(audio->getSize(0), 2 * 1920 * 2);
    const auto* map = static_cast<const int32_t*>(audio->getMetadata(1));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map[0], audio->getBufferCount());
    EXPECT_EQ(map[1], -1);
    // Numbered units: from the stream's first (its priming) on, each new one
    // once; units already sent come again only ahead of a frame's new ones.
    const auto* numbers = static_cast<const int32_t*>(audio->getMetadata(kMetaAacUnits));
    ASSERT_NE(numbers, nullptr);
    ASSERT_EQ(audio->getMetadataSize(kMetaAacUnits), 4 * (1 + 2 * audio->getBufferCount()));
    EXPECT_EQ(numbers[1], -1);
    bool fresh = false;
    for (int32_t b = 1; b < audio->getBufferCount(); ++b) {
      EXPECT_EQ(map[1 + b], 0);
      const int32_t unit = numbers[1 + 2 * b];
      if (unit < static_cast<int32_t>(units.size())) {
        EXPECT_FALSE(fresh) << f;  // repeats come first, in order
        EXPECT_EQ(audio->getSize(b), units[static_cast<size_t>(unit)]) << f;
        continue;
      }
      fresh = true;
      EXPECT_EQ(unit, static_cast<int32_t>(units.size())) << f;
      units.push_back(audio->getSize(b));
    }
  }
  ASSERT_LE(units.size(), packets.size());
  EXPECT_EQ(units, std::vector<int64_t>(packets.begin(), packets.begin() + units.size()));
}

TEST(MovReader, PropertiesOfTheVideoTrack) {
  const auto file = fx::fixture(peerRecipes()[5]);
  Opened o(file);
  ASSERT_NE(o.reader, nullptr);
  TRVProperty record = trv::makeProperty(kPropTimebase);
  ASSERT_EQ(o.reader->getProperty(&record), kStatusOk);
  EXPECT_EQ(record.value64(), 25);
  record = trv::makeProperty(kPropCodecPrivateData);
  ASSERT_EQ(o.reader->getProperty(&record), kStatusOk);
  EXPECT_GT(record.read<uint32_t>(4), 8u);
  EXPECT_EQ(record.bytes[8], 1);  // configurationVersion of the avcC record
  record = trv::makeProperty(kPropGopInfo);
  record.write<int32_t>(4, 5);
  ASSERT_EQ(o.reader->setProperty(&record), kStatusOk);
  EXPECT_EQ(record.read<int32_t>(12), 4);   // key frames every 4 frames
  EXPECT_EQ(record.read<int32_t>(8), 0);
  EXPECT_EQ(record.read<int32_t>(16), 8);
  record = trv::makeProperty(kPropAudioTrack);
  ASSERT_EQ(o.reader->getProperty(&record), kStatusOk);
  EXPECT_EQ(record.read<int32_t>(8), 2);
  EXPECT_EQ(record.read<int32_t>(24), 48000);
  EXPECT_EQ(record.read<int32_t>(156), 1);
  EXPECT_EQ(record.read<int32_t>(168), 2);  // AAC LC
  EXPECT_GE(record.read<uint32_t>(436), 2u);
  record.write<int32_t>(4, 1);
  EXPECT_EQ(o.reader->getProperty(&record), kStatusUnsupportedProperty);
  record = trv::makeProperty(kPropMaxSampleSize);
  ASSERT_EQ(o.reader->getProperty(&record), kStatusOk);
  const auto sizes = packetSizes(file, "v:0");
  EXPECT_EQ(record.value64(), *std::max_element(sizes.begin(), sizes.end()));
}

}  // namespace
}  // namespace movtest

namespace movtest {
namespace {

// The md5 of each picture ffmpeg decodes, with its frame-rate option.
std::vector<std::string> decodedHashes(const std::filesystem::path& file, const std::string& fpsMode) {
  const fx::RunResult r = fx::runProgram(
      "/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v", "-fps_mode", fpsMode, "-f", "framemd5", "-"});
  EXPECT_EQ(r.rawStatus, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(',') + 2));
  return out;
}

// ProRes whose time stamps jump by 0.4 s after frame 9, in fragments or in
// one movie box (a long sample): the 10 frames of the gap repeat the picture
// before it, as ffmpeg's constant-rate decode does, so every later picture
// is at its time. A movie whose first sample is shorter than the rest has no
// gap: its frames are its pictures.
TEST(MovReader, GapBetweenPictureFragmentsRepeatsThePictureBeforeIt) {
  struct Case {
    const char* name;
    std::vector<std::string> timing;  // filter and muxer options
    int32_t frames;
  };
  const std::vector<Case> cases = {
      {"video_frag_gap.mov",
       {"-vf", "setpts=N/25/TB+gte(N\\,10)*0.4/TB", "-movflags", "frag_keyframe+empty_moov"},
       35},
      {"video_gap.mov", {"-vf", "setpts=N/25/TB+gte(N\\,10)*0.4/TB", "-movflags", "+faststart"}, 35},
      {"video_short_first.mov",
       {"-vf", "settb=1/12800,setpts=N*512-eq(N\\,1)*256", "-enc_time_base", "1/12800", "-video_track_timescale",
        "12800"},
       25},
      // A recording's clock: every picture up to 0.3 frames early or late,
      // in the encoder's frame time base, so that a picture can share its
      // frame's time with the one before (the muxer moves it on by a tick)
      // and the next frame has none. No picture is a frame late against
      // the count, so there is no gap.
      {"video_jitter.mov", {"-vf", "setpts=(N+0.3*sin(N))/(25*TB)", "-video_track_timescale", "90000"}, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "25",
                                     "-fps_mode", "passthrough", "-c:v", "prores_ks"};
    args.insert(args.end(), c.timing.begin(), c.timing.end());
    const auto file = fx::fixture({c.name, args});
    const auto pictures = decodedHashes(file, "passthrough");
    const auto steady = decodedHashes(file, "cfr");
    ASSERT_EQ(pictures.size(), 25u);
    const auto sizes = packetSizes(file, "v:0");
    ASSERT_EQ(sizes.size(), 25u);
    Opened opened(file);
    ASSERT_NE(opened.info, nullptr);
    EXPECT_EQ(opened.info->getDuration(), c.frames);
    EXPECT_EQ(opened.info->getEssenceDuration(), c.frames);
    ASSERT_NE(opened.reader, nullptr);
    const bool gap = c.frames != 25;
    if (gap) {
      ASSERT_EQ(steady.size(), size_t(c.frames));
    }
    for (int32_t f = 0; f < c.frames; ++f) {
      const size_t packet =
          gap ? size_t(std::find(pictures.begin(), pictures.end(), steady[size_t(f)]) - pictures.begin()) : size_t(f);
      ASSERT_LT(packet, pictures.size()) << f;
      SampleHolder s;
      ASSERT_EQ(opened.reader->read(f, &s.sample, 1), kStatusOk) << f;
      ASSERT_NE(s.sample->getVideo(), nullptr) << f;
      EXPECT_EQ(s.sample->getVideo()->getSize(0), sizes[packet]) << f;
    }
  }
}

}  // namespace
}  // namespace movtest

namespace movtest {
namespace {

// H.264 with B-frames, in fragments or in one movie box, whose time stamps
// jump by 0.4 s after the tenth picture presented; x264 puts the longer
// sample after the next key frame in decode order. The ten frames of the
// gap come after the tenth sample, without a picture (the decoder shows the
// one before), and the GOP answers name frames as the reader numbers them.
TEST(MovReader, LongGopFramesOfAGapHaveNoPicture) {
  for (const auto& [name, flags] : {std::pair{"video_frag_gap_x264.mp4", "frag_keyframe+empty_moov"},
                                    std::pair{"video_gap_x264.mp4", "+faststart"}}) {
    SCOPED_TRACE(name);
    const auto file = fx::fixture({name,
                                   {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "25", "-vf",
                                    "setpts=N/25/TB+gte(N\\,10)*0.4/TB", "-fps_mode", "passthrough", "-c:v", "libx264",
                                    "-g", "10", "-pix_fmt", "yuv420p", "-movflags", flags}});
    const auto sizes = packetSizes(file, "v:0");
    ASSERT_EQ(sizes.size(), 25u);
    Opened opened(file);
    ASSERT_NE(opened.info, nullptr);
    EXPECT_EQ(opened.info->getDuration(), 35);
    ASSERT_NE(opened.reader, nullptr);
    for (int32_t f = 0; f < 35; ++f) {
      SampleHolder s;
      ASSERT_EQ(opened.reader->read(f, &s.sample, 1), kStatusOk) << f;
      if (f >= 10 && f < 20) {
        EXPECT_EQ(s.sample->getVideo(), nullptr) << f;
        continue;
      }
      ASSERT_NE(s.sample->getVideo(), nullptr) << f;
      EXPECT_EQ(s.sample->getVideo()->getSize(0), sizes[size_t(f < 10 ? f : f - 10)]) << f;
    }
    // {frame, decode start, key frame, next key frame}
    for (const auto& [frame, start, key, next] : {std::array{3, 0, 0, 20}, std::array{15, 0, 0, 20},
                                                  std::array{20, 0, 20, 30}, std::array{27, 0, 20, 30}}) {
      TRVProperty record = trv::makeProperty(kPropGopInfo);
      record.write<int32_t>(4, frame);
      ASSERT_EQ(opened.reader->setProperty(&record), kStatusOk);
      EXPECT_EQ(record.read<int32_t>(8), start) << frame;
      EXPECT_EQ(record.read<int32_t>(12), key) << frame;
      EXPECT_EQ(record.read<int32_t>(16), next) << frame;
    }
  }
}

// Chunk tables of 32-bit offsets widened to 64 bits ("co64"), every offset
// moved on by the same amount: the boxes that hold them are resized.
std::string be32(uint64_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char(v >> (24 - 8 * i));
  return s;
}
uint32_t get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | uint8_t(b[at + size_t(i)]);
  return v;
}
std::string widenChunkOffsets(const std::string& b, size_t at, size_t end, uint64_t shift) {
  std::string out;
  while (at + 8 <= end) {
    const uint32_t size = get32(b, at);
    const std::string type = b.substr(at + 4, 4);
    if (size < 8 || at + size > end) return out + b.substr(at, end - at);
    if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl") {
      const std::string body = widenChunkOffsets(b, at + 8, at + size, shift);
      out += be32(body.size() + 8) + type + body;
    } else if (type == "stco") {
      const uint32_t n = get32(b, at + 12);
      std::string body = b.substr(at + 8, 8);
      for (uint32_t i = 0; i < n; ++i) {
        const uint64_t offset = get32(b, at + 16 + 4 * i) + shift;
        body += be32(offset >> 32) + be32(offset & 0xFFFFFFFFu);
      }
      out += be32(body.size() + 8) + "co64" + body;
    } else {
      out += b.substr(at, size);
    }
    at += size;
  }
  return out;
}

// A movie whose samples lie past 4 GiB (a sparse file: a 64-bit "free" box
// before the media) reads frame for frame as the same movie near the start.
TEST(MovReader, SamplesPastFourGibibytesReadAsBelow) {
  const auto small = fx::fixture({"mov_near.mov",
                                  {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-f", "lavfi", "-i",
                                   "sine=frequency=1000:sample_rate=48000", "-t", "0.4", "-c:v", "prores_ks", "-c:a",
                                   "pcm_s16le", "-timecode", "01:00:00:00"}});
  const std::string b = fx::readFile(small);
  const size_t mdat = b.find("mdat") - 4, moov = b.find("moov") - 4;
  ASSERT_LT(mdat, moov);  // the movie box after the media
  const uint64_t gap = (uint64_t{1} << 32) + 4096;
  fx::TempDir dir;
  const auto far = dir / "far.mov";
  {
    std::ofstream o(far, std::ios::binary);
    o.write(b.data(), std::streamsize(mdat));
    const std::string skip = be32(1) + "free" + be32(gap >> 32) + be32(gap & 0xFFFFFFFFu);
    o.write(skip.data(), std::streamsize(skip.size()));
    o.seekp(std::streamoff(mdat + gap));
    o.write(b.data() + mdat, std::streamsize(moov - mdat));
    const std::string widened = widenChunkOffsets(b, moov, b.size(), gap);
    o.write(widened.data(), std::streamsize(widened.size()));
  }
  ASSERT_GT(std::filesystem::file_size(far), uint64_t{1} << 32);
  // ffmpeg reads the same pictures from it.
  const auto md5 = [](const std::filesystem::path& f) {
    return fx::runProgram("/usr/bin/ffmpeg",
                          {"-v", "error", "-i", f.string(), "-map", "0", "-c", "copy", "-f", "framemd5", "-"})
        .out;
  };
  ASSERT_EQ(md5(far), md5(small));
  Opened near(small), moved(far);
  ASSERT_NE(near.reader, nullptr);
  ASSERT_NE(moved.reader, nullptr);
  ASSERT_NE(moved.info, nullptr);
  EXPECT_EQ(moved.info->getDuration(), near.info->getDuration());
  for (int32_t f = 0; f < near.info->getDuration(); ++f) {
    SampleHolder a, c;
    ASSERT_EQ(near.reader->read(f, &a.sample, 3), kStatusOk) << f;
    ASSERT_EQ(moved.reader->read(f, &c.sample, 3), kStatusOk) << f;
    EXPECT_EQ(c.sample->getTimecode(), a.sample->getTimecode()) << f;
    for (auto part : {&TRVSample::getVideo, &TRVSample::getAudio}) {
      TRVDataSample* x = (a.sample->*part)();
      TRVDataSample* y = (c.sample->*part)();
      ASSERT_NE(x, nullptr);
      ASSERT_NE(y, nullptr);
      ASSERT_EQ(y->getSize(0), x->getSize(0)) << f;
      EXPECT_EQ(std::memcmp(y->getBuffer(0), x->getBuffer(0), size_t(x->getSize(0))), 0) << f;
    }
  }
}

}  // namespace
}  // namespace movtest

namespace movtest {
namespace {

uint32_t boxSize(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint8_t(b[at + 3]);
}
void putSize(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (24 - 8 * i));
}
// The offset of the n-th box of a type among the boxes from..end.
size_t nthBox(const std::string& b, size_t from, size_t end, const char* type, int n = 0) {
  for (size_t at = from; at + 8 <= end && boxSize(b, at) >= 8; at += boxSize(b, at))
    if (b.compare(at + 4, 4, type) == 0 && n-- == 0) return at;
  return std::string::npos;
}

// A time-code track whose edit does not start with its media's first
// frame: one that starts two frames into its media counts from its third
// frame; one that starts two frames into the movie (an empty edit before
// it) reaches its first value at the movie's third frame. ffmpeg's movie
// (one time-code sample for the whole track, the movie box last) with the
// edit of its time-code track changed.
TEST(MovReader, TimeCodeFollowsTheEditOfItsTrack) {
  const auto source = fx::fixture({"tc_edit_source.mov",
                                   {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-frames:v", "10", "-c:v",
                                    "prores_ks", "-timecode", "10:00:00:00"}});
  const int32_t start = 10 * 3600 * 25;
  struct Case {
    const char* name;
    bool lead;         // an empty edit of two frames before the edit
    int32_t expected;  // the time code of frame 0
  };
  for (const Case c : {Case{"tc_edit_media_2.mov", false, start + 2}, Case{"tc_edit_lead_2.mov", true, start - 2}}) {
    SCOPED_TRACE(c.name);
    std::string b = fx::readFile(source);
    const size_t moov = nthBox(b, 0, b.size(), "moov");
    ASSERT_NE(moov, std::string::npos);
    const size_t trak = nthBox(b, moov + 8, moov + boxSize(b, moov), "trak", 1);
    ASSERT_NE(trak, std::string::npos);
    ASSERT_NE(nthBox(b, trak + 8, trak + boxSize(b, trak), "mdia"), std::string::npos);
    ASSERT_NE(b.find("tmcd", trak), std::string::npos);
    const size_t edts = nthBox(b, trak + 8, trak + boxSize(b, trak), "edts");
    ASSERT_NE(edts, std::string::npos);
    const size_t elst = nthBox(b, edts + 8, edts + boxSize(b, edts), "elst");
    ASSERT_NE(elst, std::string::npos);
    ASSERT_EQ(b[elst + 8], 0);             // version 0
    ASSERT_EQ(boxSize(b, elst + 12), 1u);  // one edit
    ASSERT_EQ(boxSize(b, elst + 20), 0u);  // from media time 0
    if (c.lead) {
      putSize(b, elst + 12, 2);
      std::string empty(12, '\0');
      putSize(empty, 0, 80);  // two frames at the movie's time scale of 1000
      putSize(empty, 4, 0xFFFFFFFFu);
      putSize(empty, 8, 0x10000);
      b.insert(elst + 16, empty);
      for (size_t at : {elst, edts, trak, moov}) putSize(b, at, boxSize(b, at) + 12);
    } else {
      putSize(b, elst + 20, 2 * 512);  // two frames at the track's scale of 12,800
    }
    fx::TempDir dir;
    const auto file = dir / c.name;
    fx::writeFile(file, b);
    Opened o(file);
    ASSERT_NE(o.info, nullptr);
    ASSERT_NE(o.reader, nullptr);
    EXPECT_EQ(o.info->getTimecode(), c.expected);
    for (int32_t f = 0; f < 10; ++f) {
      SampleHolder s;
      ASSERT_EQ(o.reader->read(f, &s.sample, 1), kStatusOk) << f;
      EXPECT_EQ(s.sample->getTimecode(), c.expected + f) << f;
    }
  }
}

}  // namespace
}  // namespace movtest

namespace movtest {
namespace {

// ffmpeg's time-code track (the movie's second) and a track's sample table.
size_t timecodeTrak(const std::string& b) {
  const size_t moov = nthBox(b, 0, b.size(), "moov");
  return nthBox(b, moov + 8, moov + boxSize(b, moov), "trak", 1);
}
size_t sampleTableOf(const std::string& b, size_t trak) {
  size_t at = trak;
  for (const char* type : {"mdia", "minf", "stbl"}) at = nthBox(b, at + 8, at + boxSize(b, at), type);
  return at;
}

// The time-code track of ffmpeg's movie (the second track) given another
// rate (its sample entry's frame duration and frames a second) and value,
// its edit starting `into` frames of the video into its media.
std::string withTimecodeTrack(std::string b, int32_t videoRate, int32_t rate, uint32_t value, uint32_t into) {
  const size_t trak = timecodeTrak(b);
  const size_t edts = nthBox(b, trak + 8, trak + boxSize(b, trak), "edts");
  const size_t elst = nthBox(b, edts + 8, edts + boxSize(b, edts), "elst");
  const size_t at = sampleTableOf(b, trak);
  const size_t mdhd = nthBox(b, trak + 8, trak + boxSize(b, trak), "mdia") + 8;
  const size_t stsd = nthBox(b, at + 8, at + boxSize(b, at), "stsd");
  const size_t stco = nthBox(b, at + 8, at + boxSize(b, at), "stco");
  EXPECT_EQ(b.compare(stsd + 20, 4, "tmcd"), 0);
  EXPECT_EQ(b.compare(mdhd + 4, 4, "mdhd"), 0);
  EXPECT_EQ(boxSize(b, elst + 12), 1u);  // one edit, version 0
  putSize(b, stsd + 44, boxSize(b, stsd + 40) / uint32_t(rate));
  b[stsd + 48] = char(rate);
  putSize(b, boxSize(b, stco + 16), value);
  putSize(b, elst + 20, into * (boxSize(b, mdhd + 20) / uint32_t(videoRate)));
  return b;
}

// A time-code track that counts fewer or more frames a second than the
// video (25 beside 100, 50 beside 25): a value of a slower track lasts the
// ratio of the rates in video frames, a faster track counts a video frame
// every ratio of its values (a value between two frames counting as the
// earlier). The first frame has the time code ffprobe shows, counted at
// the video's rate, plus the video frames its edit skips of its media, and
// every frame after it one more; the track's own count would start the
// targets at a multiple of the source's time.
TEST(MovReader, TimeCodeTrackAtAnotherRateCountsInVideoFrames) {
  struct Case {
    int32_t videoRate, timecodeRate;
    uint32_t into;  // video frames of the time code's media before its edit
  };
  for (const Case c : {Case{50, 25, 0}, Case{75, 25, 0}, Case{100, 25, 0}, Case{120, 30, 0}, Case{120, 24, 0},
                       Case{50, 25, 4}, Case{100, 25, 3}, Case{25, 50, 0}, Case{25, 100, 0}, Case{25, 50, 2},
                       Case{24, 48, 0}}) {
    const std::string rate = std::to_string(c.videoRate);
    SCOPED_TRACE(rate + " beside " + std::to_string(c.timecodeRate) + ", " + std::to_string(c.into) + " in");
    const auto source = fx::fixture({"tc_rate_" + rate + ".mov",
                                     {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=" + rate, "-frames:v", "10",
                                      "-c:v", "prores_ks", "-timecode", "01:00:00:00"}});
    fx::TempDir dir;
    const auto file = dir / "other_rate.mov";
    const uint32_t value = 3600 * uint32_t(c.timecodeRate) + 7;
    fx::writeFile(file, withTimecodeTrack(fx::readFile(source), c.videoRate, c.timecodeRate, value, c.into));
    const auto streams = probeStreams(file);
    ASSERT_FALSE(streams.empty());
    ASSERT_EQ(streams[0].tags.count("timecode"), 1u);
    ASSERT_EQ(streams[0].tags.at("timecode"), "01:00:00:07");
    Opened o(file);
    ASSERT_NE(o.info, nullptr);
    ASSERT_NE(o.reader, nullptr);
    ASSERT_EQ(o.info->getTimebase(), c.videoRate);
    const uint32_t slower = std::max(c.videoRate / c.timecodeRate, 1), faster = std::max(c.timecodeRate / c.videoRate, 1);
    const int32_t start = int32_t(value * slower / faster + c.into);
    EXPECT_EQ(o.info->getTimecode(), start);
    for (int32_t f = 0; f < 10; ++f) {
      SampleHolder s;
      ASSERT_EQ(o.reader->read(f, &s.sample, 1), kStatusOk) << f;
      EXPECT_EQ(s.sample->getTimecode(), start + f) << f;
    }
  }
}

// The time-code track of ffmpeg's movie (one sample for the whole track)
// given one 4-byte sample a video frame instead, holding `values`, in a box
// of its own after the movie.
std::string withSampleAFrame(std::string b, const std::vector<uint32_t>& values) {
  const size_t at = sampleTableOf(b, timecodeTrak(b));
  const size_t stts = nthBox(b, at + 8, at + boxSize(b, at), "stts");
  const size_t stsc = nthBox(b, at + 8, at + boxSize(b, at), "stsc");
  const size_t stsz = nthBox(b, at + 8, at + boxSize(b, at), "stsz");
  const size_t stco = nthBox(b, at + 8, at + boxSize(b, at), "stco");
  const auto n = uint32_t(values.size());
  EXPECT_EQ(boxSize(b, stts + 12), 1u);
  EXPECT_EQ(boxSize(b, stsz + 12), 4u);  // every sample 4 bytes
  putSize(b, stts + 20, boxSize(b, stts + 20) / boxSize(b, stts + 16) / n);
  putSize(b, stts + 16, n);
  putSize(b, stsc + 20, n);  // one chunk of them all
  putSize(b, stsz + 16, n);
  putSize(b, stco + 16, uint32_t(b.size() + 8));
  std::string box = be32(8 + 4 * n) + "free";
  for (const uint32_t v : values) box += be32(v);
  return b + box;
}

// A slower time-code track of one sample a frame (25 beside 100 frames a
// second: four samples hold each value) whose movie starts `phase` frames
// into a value, so that the value first changes after 4 - phase samples.
// The first frame's time code counts those frames in, and every frame
// after it is one more.
TEST(MovReader, SlowerTimeCodeTrackOfASampleAFrameKeepsItsPhase) {
  const auto source = fx::fixture({"tc_rate_100.mov",
                                   {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=100", "-frames:v", "10", "-c:v",
                                    "prores_ks", "-timecode", "01:00:00:00"}});
  const uint32_t first = 3600 * 25 + 7;
  for (const uint32_t phase : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(phase);
    std::vector<uint32_t> values;
    for (uint32_t f = 0; f < 10; ++f) values.push_back(first + (phase + f) / 4);
    fx::TempDir dir;
    const auto file = dir / "phase.mov";
    fx::writeFile(file, withSampleAFrame(withTimecodeTrack(fx::readFile(source), 100, 25, first, 0), values));
    ASSERT_EQ(packetSizes(file, "d:0"), std::vector<int64_t>(10, 4));  // ffprobe reads the ten samples
    Opened o(file);
    ASSERT_NE(o.info, nullptr);
    ASSERT_NE(o.reader, nullptr);
    const int32_t start = int32_t(4 * first + phase);
    EXPECT_EQ(o.info->getTimecode(), start);
    for (int32_t f = 0; f < 10; ++f) {
      SampleHolder s;
      ASSERT_EQ(o.reader->read(f, &s.sample, 1), kStatusOk) << f;
      EXPECT_EQ(s.sample->getTimecode(), start + f) << f;
    }
  }
}

}  // namespace
}  // namespace movtest
