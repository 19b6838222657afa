// The insert writer over a range of a ProRes movie made by ffmpeg, fed with
// the frames of another movie read by the MOV reader: inside the range the
// pictures and the routed channel are the source's, outside it every frame
// and sample is the target's, and the file keeps its size.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "c608_inserter.h"
#include "chunk_repacker.h"
#include "engine.h"
#include "vorlan/mp4/cached_reader.h"
#include "vorlan/mp4/mp4_file.h"
#include "insert_checks.h"
#include "trv/glue/captions.h"
#include "trv/glue/cross_fade.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "trv/glue/timecode.h"
#include "vorlan/testsupport/end_status_filter.h"
#include "vorlan/testsupport/file_size_limit.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using movinserttest::core;
using movinserttest::engine;
using movinserttest::movie;
using movinserttest::pcm;
using movinserttest::pictures;

class Reader {
 public:
  explicit Reader(const fs::path& file, int32_t mask = 3) : mask_(mask) {
    auto create = engine().reader.function<TRVStatus (*)(TRVReader**, const wchar_t*)>("CreateReader");
    if (create) create(&reader_, file.wstring().c_str());
  }
  ~Reader() { trv::safeRelease(&reader_); }
  TRVSample* frame(int32_t n) {
    TRVSample* s = nullptr;
    return reader_ && reader_->read(n, &s, mask_) == kStatusOk ? s : nullptr;
  }
  // The decoder configuration record the reader answers.
  TRVProperty config() {
    TRVProperty r = trv::makeProperty(kPropCodecPrivateData);
    if (reader_) reader_->getProperty(&r);
    return r;
  }

 private:
  int32_t mask_;
  TRVReader* reader_ = nullptr;
};

// Prints what the writer logs, for the test's output.
class PrintLogger final : public trv::RefCounted<TRVLogger> {
 public:
  const char* getName() override { return "print logger"; }
  void log(int32_t level, const char* text, const void*, const char*, int32_t) override {
    std::fprintf(stderr, "writer log %d: %s\n", level, text ? text : "");
  }
  void setLevel(int32_t) override {}
};

// What the writer is told of the new pictures' H.264 parameter sets, as an
// encoder in front tells it: nothing, the source's record, or that record
// with one byte of its SPS changed.
enum class Record { kNone, kSources, kChanged };

// Overwrites count target frames from first on with the source's frames
// from 0 (source frame soundless read without its sound); the status of
// the last call.
int32_t insert(const fs::path& target, const fs::path& source, int32_t first, int32_t count, int32_t type,
               uint64_t fadeMilliseconds = 0, int32_t readMask = 3, int32_t endStatus = 0,
               Record parameterSets = Record::kNone, int32_t routedChannel = 0, TRVFilter* behind = nullptr,
               int32_t soundless = -1) {
  TRVFileInfo* info = nullptr;
  if (!core() || core()->createFileInfo(&info, target.wstring().c_str()) != kStatusOk) return -2;
  auto create = engine().insert.function<TRVStatus (*)(TRVFilter**, const wchar_t*)>("CreateWriter");
  TRVFilter* writer = nullptr;
  if (!create || create(&writer, target.wstring().c_str()) != kStatusOk) return -3;
  if (behind != nullptr) writer->append(behind);
  auto* logger = new PrintLogger;
  TRVProperty r = trv::makeProperty(kPropLogger);
  r.write<TRVLogger*>(4, logger);
  writer->setProperty(&r);
  logger->release();
  r = trv::makeProperty(kPropFileInfo);
  r.write(4, info);
  writer->setProperty(&r);
  r = trv::makeProperty(kPropInsertType);
  r.write<int32_t>(4, type);
  writer->setProperty(&r);
  r = trv::makeProperty(kPropInsertPosition);
  r.write<int32_t>(4, first);
  writer->setProperty(&r);
  r = trv::makeProperty(kPropAudioRoute);
  r.write<int32_t>(4, routedChannel);
  r.write<int32_t>(8, routedChannel);
  r.write<int32_t>(12, fadeMilliseconds > 0 ? 1 : 0);
  writer->setProperty(&r);
  if (fadeMilliseconds > 0) {
    r = trv::makeProperty(kPropInsertParameter);
    r.write<uint64_t>(4, fadeMilliseconds);
    writer->setProperty(&r);
  }
  Reader reader(source, readMask), silent(source, readMask & ~2);
  if (parameterSets != Record::kNone) {
    TRVProperty config = reader.config();
    // The SPS's first byte after its NAL header: profile_idc.
    if (parameterSets == Record::kChanged) config.bytes[8 + 9] ^= 1;
    writer->setProperty(&config);
  }
  int32_t status = 0;
  for (int32_t i = 0; i < count && status == 0; ++i) {
    TRVSample* s = (i == soundless ? silent : reader).frame(i);
    if (!s) return -4;
    status = int32_t(writer->process(s));
    s->release();
  }
  const int32_t end = int32_t(writer->endOfStream(1, status != 0 ? status : endStatus));
  writer->release();
  info->release();
  return status != 0 ? status : end;
}

struct Case {
  const char* name;
  const char* pcm;
  std::vector<std::string> layout = {};  // the target's muxer options
};

TEST(MovInsertWriter, RangeEqualsTheSourceAndTheRestTheTarget) {
  const Case cases[] = {{"little-endian", "pcm_s24le"},
                        {"big-endian", "pcm_s24be"},
                        {"sowt", "pcm_s16le"},
                        {"faststart", "pcm_s24le", {"-movflags", "+faststart"}},
                        {"fragmented", "pcm_s24le", {"-movflags", "frag_keyframe+empty_moov"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::FixtureRecipe recipe = movie(std::string("insert_target_") + c.pcm + (c.layout.empty() ? "" : "_") +
                                         (c.layout.empty() ? "" : c.name) + ".mov",
                                     "testsrc2", "1000", c.pcm);
    recipe.ffmpegArgs.insert(recipe.ffmpegArgs.end(), c.layout.begin(), c.layout.end());
    const fs::path target = fx::fixture(recipe);
    // Flat colour codes into frames smaller than the target's.
    const fs::path source = fx::fixture(movie(std::string("insert_source_") + c.pcm + ".mov", "color=c=red:", "440", c.pcm));
    fx::TempDir dir("movinsert");
    const fs::path file = dir / "target.mov";
    fs::copy_file(target, file);
    constexpr int32_t kFirst = 3, kCount = 4;
    ASSERT_EQ(insert(file, source, kFirst, kCount, kInsertVideo | kInsertAudio), 0);
    EXPECT_EQ(fs::file_size(file), fs::file_size(target));

    const auto before = pictures(target), after = pictures(file), inserted = pictures(source);
    ASSERT_EQ(after.size(), before.size());
    for (size_t f = 0; f < after.size(); ++f) {
      const bool inRange = f >= size_t(kFirst) && f < size_t(kFirst + kCount);
      EXPECT_EQ(after[f], inRange ? inserted[f - kFirst] : before[f]) << "frame " << f;
    }
    // 1920 samples of 3 bytes per frame at 25 fps.
    const std::string a = pcm(target), b = pcm(file), s = pcm(source);
    const size_t frame = 1920 * 3, from = kFirst * frame, n = kCount * frame;
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.compare(0, from, b, 0, from), 0);
    EXPECT_EQ(b.compare(from, n, s, 0, n), 0);
    EXPECT_EQ(a.compare(from + n, std::string::npos, b, from + n, std::string::npos), 0);
    EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"}).err,
              "");
  }
}

// With a 20 ms cross-fade (half a frame, 960 samples) the first and last
// half frames of the insert mix into the audio that stays, as the shared
// cross-fade computes it; between them the audio is the source's.
TEST(MovInsertWriter, EdgesCrossFadeIntoTheKeptAudio) {
  for (const char* codec : {"pcm_s24le", "pcm_s24be"}) {
    SCOPED_TRACE(codec);
    const fs::path target = fx::fixture(movie(std::string("insert_target_") + codec + ".mov", "testsrc2", "1000", codec));
    const fs::path source = fx::fixture(movie(std::string("insert_source_") + codec + ".mov", "color=c=red:", "440", codec));
    fx::TempDir dir("movinsert");
    const fs::path file = dir / "target.mov";
    fs::copy_file(target, file);
    constexpr int32_t kFirst = 3, kCount = 4;
    ASSERT_EQ(insert(file, source, kFirst, kCount, kInsertAudio, 20), 0);
    const std::string a = pcm(target), b = pcm(file), s = pcm(source);
    const size_t frame = 1920 * 3, from = kFirst * frame, n = kCount * frame, fade = 960 * 3;
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.compare(0, from, b, 0, from), 0);
    EXPECT_EQ(b.compare(from + fade, n - 2 * fade, s, fade, n - 2 * fade), 0);
    EXPECT_EQ(a.compare(from + n, std::string::npos, b, from + n, std::string::npos), 0);
    const int32_t flags[] = {1};
    std::string in = s.substr(0, fade), out = s.substr(n - fade, fade);
    trv::crossFadeAudio(reinterpret_cast<uint8_t*>(in.data()), reinterpret_cast<const uint8_t*>(a.data() + from), 960,
                        1, flags, 3, true);
    trv::crossFadeAudio(reinterpret_cast<uint8_t*>(out.data()),
                        reinterpret_cast<const uint8_t*>(a.data() + from + n - fade), 960, 1, flags, 3, false);
    EXPECT_EQ(b.compare(from, fade, in), 0);
    EXPECT_EQ(b.compare(from + n - fade, fade, out), 0);
  }
}

TEST(MovInsertWriter, FrameLargerThanTheTargetsEndsTheInsertAndIsNotWritten) {
  const fs::path target = fx::fixture(movie("insert_small.mov", "color=c=red:", "440", "pcm_s24le"));
  const fs::path source = fx::fixture(movie("insert_target_pcm_s24le.mov", "testsrc2", "1000", "pcm_s24le"));
  fx::TempDir dir("movinsert");
  const fs::path file = dir / "target.mov";
  fs::copy_file(target, file);
  EXPECT_EQ(insert(file, source, 0, 2, kInsertVideo), int32_t(kStatusAllBits));
  EXPECT_EQ(fx::readFile(file), fx::readFile(target));
}

// Chunk offsets that lie, inside the file but outside its media data: the
// picture of frame 2, or the sound chunk of frames 2 and 3, placed on the
// file type box. Writing there would ruin the file; the insert is refused
// and the file keeps every byte.
TEST(MovInsertWriter, SamplesTheTablesPlaceOutsideTheMediaDataAreNotWritten) {
  const std::string original = fx::readFile(movinserttest::targetMovie());
  const size_t moov = original.find("moov") - 4;
  const size_t videoStco = original.find("stco", moov), soundStco = original.find("stco", videoStco + 4);
  ASSERT_NE(soundStco, std::string::npos);
  auto put32 = [](std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(uint8_t(v >> (24 - 8 * i)));
  };
  auto count = [&](size_t stco) {
    const auto* p = reinterpret_cast<const uint8_t*>(original.data() + stco + 8);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  };
  std::string picture = original, sound = original;
  ASSERT_GT(count(videoStco), 2u);
  put32(picture, videoStco + 12 + 4 * 2, 4);
  // ffmpeg's chunks of 2048 sound samples: the third holds the insert's.
  ASSERT_GT(count(soundStco), 3u);
  put32(sound, soundStco + 12 + 4 * 2, 4);
  const struct {
    const char* name;
    const std::string& bytes;
    int32_t type;
  } cases[] = {{"picture", picture, kInsertVideo}, {"sound", sound, kInsertAudio}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("movinsert-outside");
    const fs::path file = dir / "target.mov";
    fx::writeFile(file, c.bytes);
    EXPECT_EQ(insert(file, movinserttest::sourceMovie(), 2, 2, c.type), int32_t(kStatusAllBits));
    EXPECT_TRUE(fx::readFile(file) == c.bytes) << "the file changed";
  }
}

TEST(MovInsertWriter, PastTheTargetsEndTheInsertEnds) {
  const fs::path target = fx::fixture(movie("insert_target_pcm_s24le.mov", "testsrc2", "1000", "pcm_s24le"));
  const fs::path source = fx::fixture(movie("insert_source_pcm_s24le.mov", "color=c=red:", "440", "pcm_s24le"));
  fx::TempDir dir("movinsert");
  const fs::path file = dir / "target.mov";
  fs::copy_file(target, file);
  EXPECT_EQ(insert(file, source, 8, 4, kInsertVideo), int32_t(kStatusAllBits));
  const auto after = pictures(file), inserted = pictures(source), before = pictures(target);
  ASSERT_EQ(after.size(), 10u);
  EXPECT_EQ(after[8], inserted[0]);
  EXPECT_EQ(after[9], inserted[1]);
  EXPECT_EQ(after[7], before[7]);
}

}  // namespace

namespace {

// A target whose sound ends at frame 5 of its 10: inserting pictures and
// sound over frames 3 to 6 writes frames 3 and 4 and stops with a failure
// at frame 5, of which nothing is written; the failed insert then puts
// frames 3 and 4 back, and the file is as it was.
TEST(MovInsertWriter, SoundPastTheTargetTracksEndIsRefusedBeforeItsFrameIsWritten) {
  fx::FixtureRecipe recipe = movie("insert_short_sound.mov", "testsrc2", "1000", "pcm_s24le");
  recipe.ffmpegArgs[7] += ":duration=0.2";
  const fs::path target = fx::fixture(recipe);
  const fs::path source = movinserttest::sourceMovie();
  ASSERT_EQ(pcm(target).size(), 9600u * 3);
  fx::TempDir dir("movinsert");
  const fs::path file = dir / "target.mov";
  fs::copy_file(target, file);
  EXPECT_EQ(insert(file, source, 3, 4, kInsertVideo | kInsertAudio), int32_t(kStatusAllBits));
  EXPECT_EQ(fs::file_size(file), fs::file_size(target));
  EXPECT_TRUE(fx::readFile(file) == fx::readFile(target));
  EXPECT_EQ(pictures(file), pictures(target));
  EXPECT_TRUE(pcm(file) == pcm(target));
}

// ffmpeg's movie of a stereo 24-bit and a mono 16-bit track: the writer
// gets the audio in the file's one sample size (24 bits), which the 16-bit
// track cannot take; its insert is refused at the first frame, the 24-bit
// track's is done.
TEST(MovInsertWriter, SoundIntoATrackOfAnotherSampleSizeIsRefused) {
  auto mixed = [](const std::string& name, const std::string& picture, const std::string& tone) {
    return fx::FixtureRecipe{
        name,
        {"-f", "lavfi", "-i", picture + "size=160x90:rate=25", "-f", "lavfi", "-i",
         "sine=frequency=" + tone + ":sample_rate=48000", "-filter_complex", "[1]asplit[m][s];[s]pan=stereo|c0=c0|c1=c0[st]",
         "-map", "0", "-map", "[st]", "-map", "[m]", "-t", "0.4", "-c:v", "prores_ks", "-c:a:0", "pcm_s24le", "-c:a:1",
         "pcm_s16le"}};
  };
  const fs::path target = fx::fixture(mixed("insert_mixed_depth_target.mov", "testsrc2=", "1000"));
  const fs::path source = fx::fixture(mixed("insert_mixed_depth_source.mov", "color=c=red:", "440"));
  struct Routed {
    int32_t channel;
    int32_t status;
  };
  for (const Routed c : {Routed{2, int32_t(kStatusAllBits)}, Routed{0, int32_t(kStatusOk)}}) {
    SCOPED_TRACE(c.channel);
    fx::TempDir dir("movinsert");
    const fs::path file = dir / "target.mov";
    fs::copy_file(target, file);
    EXPECT_EQ(insert(file, source, 3, 4, kInsertVideo | kInsertAudio, 0, 3, 0, Record::kNone, c.channel), c.status);
    if (c.status != int32_t(kStatusOk)) {
      EXPECT_TRUE(fx::readFile(file) == fx::readFile(target));
      continue;
    }
    // The first track's channels 0 (routed) and 1 (kept), 3 bytes a sample.
    auto channel = [](const std::string& stereo, size_t k) {
      std::string out;
      for (size_t i = k * 3; i + 3 <= stereo.size(); i += 6) out.append(stereo, i, 3);
      return out;
    };
    const std::string a = pcm(target), b = pcm(file), s = pcm(source);
    const size_t frame = 1920 * 3;
    ASSERT_EQ(a.size(), b.size());
    const std::string routed = channel(b, 0), before = channel(a, 0);
    EXPECT_EQ(routed.compare(0, 3 * frame, before, 0, 3 * frame), 0);
    EXPECT_EQ(routed.compare(3 * frame, 4 * frame, channel(s, 0), 0, 4 * frame), 0);
    EXPECT_EQ(routed.compare(7 * frame, routed.npos, before, 7 * frame, before.npos), 0);
    EXPECT_TRUE(channel(b, 1) == channel(a, 1));
    const std::string mono = fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", target.string(), "-map", "0:a:1",
                                                                "-f", "s16le", "-"}).out;
    EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:a:1", "-f", "s16le", "-"})
                  .out,
              mono);
  }
}

// Targets whose frames the writer cannot place, refused at the first frame
// with nothing written: pictures delayed by an empty edit (the reader shows
// its samples from frame 5 on: frame 5 is sample 0, not sample 5), sound at
// 44.1 kHz (the insert's sound comes at 48 kHz, and its positions are
// counted in 48 kHz samples), sound coded as AAC (the PCM would go over its
// packets: the first frame's 1920 samples, in the 16 bits the file info
// gives it, fit a movie of 1920 packets, 41 s); and a frame of a sound insert without sound, after which every
// later frame's sound would land one frame early.
TEST(MovInsertWriter, FramesTheWriterCannotPlaceAreRefusedWithNothingWritten) {
  const struct {
    const char* name;
    std::vector<std::pair<size_t, std::vector<std::string>>> changes;  // arguments put in at an index
    int32_t type, first, count, soundless;
    const char* sourcePcm = "pcm_s24le";
  } cases[] = {
      {"pictures_delayed", {{0, {"-itsoffset", "0.2"}}, {10, {"-t", "0.6", "-fps_mode", "passthrough"}}}, kInsertVideo, 5,
       3, -1},
      {"sound_at_44100", {{8, {"-ar", "44100"}}}, kInsertAudio, 3, 3, -1},
      {"sound_in_aac", {{10, {"-t", "42"}}, {14, {"-c:a", "aac", "-use_editlist", "0"}}}, kInsertAudio, 0, 1, -1,
       "pcm_s16le"},
      {"a_frame_without_sound", {}, kInsertVideo | kInsertAudio, 3, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::FixtureRecipe recipe = movie(std::string("insert_unplaceable_") + c.name + ".mov", "color=c=blue:", "1000",
                                     "pcm_s24le");
    for (auto it = c.changes.rbegin(); it != c.changes.rend(); ++it)
      recipe.ffmpegArgs.insert(recipe.ffmpegArgs.begin() + long(it->first), it->second.begin(), it->second.end());
    const fs::path target = fx::fixture(recipe);
    fx::TempDir dir("movinsert-unplaceable");
    const fs::path file = dir / "target.mov";
    fs::copy_file(target, file);
    const fs::path source =
        fx::fixture(movie(std::string("insert_source_") + c.sourcePcm + ".mov", "color=c=red:", "440", c.sourcePcm));
    EXPECT_EQ(insert(file, source, c.first, c.count, c.type, 0, 3, 0, Record::kNone, 0, nullptr, c.soundless),
              int32_t(kStatusAllBits));
    EXPECT_TRUE(fx::readFile(file) == fx::readFile(target));
  }
}

// ffmpeg's movie whose sound starts 0.2 s (5 frames) after its pictures,
// an empty edit before it: the sound's samples are not those of the frames
// counted from the movie's start (frames 3 and 4 would take the sound
// shown with frames 8 and 9), and the insert is refused with nothing
// written.
TEST(MovInsertWriter, SoundDelayedByAnEditListIsRefused) {
  fx::FixtureRecipe recipe = movie("insert_delayed_sound.mov", "testsrc2", "1000", "pcm_s24le");
  recipe.ffmpegArgs.insert(recipe.ffmpegArgs.begin() + 4, {"-itsoffset", "0.2"});
  const fs::path target = fx::fixture(recipe);
  const fs::path source = movinserttest::sourceMovie();
  fx::TempDir dir("movinsert");
  const fs::path file = dir / "target.mov";
  fs::copy_file(target, file);
  EXPECT_EQ(insert(file, source, 3, 2, kInsertVideo | kInsertAudio), int32_t(kStatusAllBits));
  EXPECT_TRUE(fx::readFile(file) == fx::readFile(target));
}

}  // namespace

namespace {

// A movie with CEA-608 captions from SCC text, as ffmpeg muxes them ("c608").
fs::path captionMovie(const std::string& name, const std::string& scc) {
  const fs::path picture = fx::fixture(movie("insert_caption_picture.mov", "testsrc2", "1000", "pcm_s24le"));
  const fs::path text = fx::fixtureDir() / (name + ".scc");
  if (!fs::exists(text)) {
    const fs::path partial = text.string() + "." + std::to_string(::getpid());
    fx::writeFile(partial, scc);
    fs::rename(partial, text);
  }
  return fx::fixture({name, {"-i", picture.string(), "-i", text.string(), "-map", "0", "-map", "1:s", "-c", "copy"}});
}

// The caption packet (CDP) of each frame as the MOV reader hands it out.
std::vector<std::string> captionPackets(const fs::path& file, int32_t frames) {
  Reader reader(file, 4);
  std::vector<std::string> out;
  for (int32_t f = 0; f < frames; ++f) {
    TRVSample* s = reader.frame(f);
    TRVDataSample* data = s != nullptr ? s->getData() : nullptr;
    int32_t offset = 0, length = 0;
    const auto* bytes = data != nullptr ? static_cast<const char*>(data->getBuffer(0)) : nullptr;
    if (bytes != nullptr && trv::findCaptionAncPacket(reinterpret_cast<const uint8_t*>(bytes), data->getSize(0), &offset,
                                                      &length, nullptr) != 0)
      out.emplace_back(bytes + offset, size_t(length));
    else
      out.emplace_back();
    trv::safeRelease(&s);
  }
  return out;
}

// ffprobe's entries of each packet of a stream, one line a packet.
std::vector<std::string> packetEntries(const fs::path& file, const std::string& stream, const std::string& entries,
                                       const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"-v", "error", "-select_streams", stream, "-show_entries", "packet=" + entries,
                                   "-of", "csv=p=0"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::istringstream lines(fx::ffprobe(file, args));
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

// A "c708" target: ffmpeg's "c608" movie rewrapped by the engine, in dir.
fs::path c708Movie(const fs::path& c608, const fs::path& dir) {
  const fs::path in = dir / "in", out = dir / "out", home = dir / "home";
  for (const auto& d : {in, out, home}) fs::create_directories(d);
  fs::copy_file(c608, in / "target.mov");
  const fx::RunResult rewrap = fx::runProgram(
      fx::distDir() / "plugins" / "vorlan_rewrap",
      {"--source=" + (in / "target.mov").string(), "--targetDirectory=" + out.string(), "--filenamePattern=c708",
       "--root=" + in.string(), "-cbr=0", "--dstWrapper=MOV"},
      {.home = home});
  EXPECT_EQ(rewrap.rawStatus, 0) << rewrap.out << rewrap.err;
  return out / "c708.mov";
}

const std::string kCue = "\t9420 9420 94ae 94ae 9452 9452 97a1 97a1 ";
fs::path c608Target() {
  return captionMovie("insert_c608_target.mov",
                      "Scenarist_SCC V1.0\n\n00:00:00:02" + kCue + "c8e5 ecec ef80 942c 942c 942f 942f\n");
}

// A "c708" target (ffmpeg's "c608" movie rewrapped by the engine) takes the
// caption packets of another movie over frames 3 to 7: those frames' caption
// samples are the source's packets, every other sample and the pictures and
// sound stay, and ffprobe still reads the track's packets.
TEST(MovInsertWriter, CaptionPacketsReplaceTheTargetsCaptionSamples) {
  const fs::path c608 = c608Target();
  const fs::path source = captionMovie("insert_c608_source.mov",
                                       "Scenarist_SCC V1.0\n\n00:00:00:00" + kCue + "d7ef f2ec 6480 942c 942c 942f 942f\n");
  fx::TempDir dir("movinsert-captions");
  const fs::path target = c708Movie(c608, dir.path());
  ASSERT_EQ(fx::ffprobe(target, {"-v", "error", "-select_streams", "s:0", "-show_entries", "stream=codec_tag_string",
                                 "-of", "csv=p=0"}),
            "c708\n");
  const fs::path file = dir / "edited.mov";
  fs::copy_file(target, file);
  constexpr int32_t kFirst = 3, kCount = 5;
  ASSERT_EQ(insert(file, source, kFirst, kCount, kInsertData, 0, 4), 0);
  EXPECT_EQ(fs::file_size(file), fs::file_size(target));
  const auto before = captionPackets(target, 10), after = captionPackets(file, 10), inserted = captionPackets(source, 5);
  for (int32_t f = 0; f < 10; ++f) {
    const bool inRange = f >= kFirst && f < kFirst + kCount;
    ASSERT_FALSE(after[size_t(f)].empty()) << f;
    EXPECT_EQ(after[size_t(f)], inRange ? inserted[size_t(f - kFirst)] : before[size_t(f)]) << "frame " << f;
  }
  EXPECT_NE(after[kFirst], before[kFirst]);
  EXPECT_EQ(pictures(file), pictures(target));
  EXPECT_EQ(pcm(file), pcm(target));
  EXPECT_EQ(packetEntries(file, "s:0", "size").size(), packetEntries(target, "s:0", "size").size());
  EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"}).err, "");
}

// Each frame's field-1 and field-2 pairs as the MOV reader hands them out.
std::vector<std::array<uint8_t, 4>> framePairs(const fs::path& file, int32_t frames) {
  std::vector<std::array<uint8_t, 4>> out;
  for (const std::string& cdp : captionPackets(file, frames)) {
    std::array<uint8_t, 4> pairs{};
    vorlan::movinsert::cdpCea608Pairs(reinterpret_cast<const uint8_t*>(cdp.data()), int32_t(cdp.size()), pairs.data());
    out.push_back(pairs);
  }
  return out;
}

// The pairs FFmpeg reads from the caption track, nulls left out.
std::vector<std::array<uint8_t, 2>> peerPairs(const fs::path& file) {
  const fx::RunResult data = fx::runProgram(
      "/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:s:0", "-c", "copy", "-f", "data", "-"});
  EXPECT_EQ(data.rawStatus, 0) << data.err;
  std::vector<std::array<uint8_t, 2>> out;
  for (size_t i = 0; i + 2 < data.out.size(); i += 3) {
    const std::array<uint8_t, 2> pair{uint8_t(data.out[i + 1]), uint8_t(data.out[i + 2])};
    if (uint8_t(data.out[i]) == 0xFC && pair != std::array<uint8_t, 2>{0x80, 0x80} && pair != std::array<uint8_t, 2>{0, 0})
      out.push_back(pair);
  }
  return out;
}

// Captions-only inserts into ffmpeg's "c608" tracks: the new pairs take the
// place of the old ones sample by sample, each sample keeping the frames it
// starts on, and the track is re-packed within its chunks (in a track whose
// samples all have one size, a shorter sample is filled with pairs that read
// as none). The MOV reader gives the source's pairs inside the range and the
// target's outside it, FFmpeg reads the same pairs, the pictures, sound and
// file size stay. Pairs before the track's first sample, a sample that would
// outgrow its chunk and a stopped insert leave the file as it was.
TEST(MovInsertWriter, CaptionInsertsIntoC608TracksReplaceTheirPairs) {
  const std::string seven = "9420 94ae 9452 d7ef f2ec 6480 942f";
  // FFmpeg's mov muxer gives the last caption sample no duration, and its
  // demuxer then passes it over: each target ends with a cue after the
  // pictures (as long as the others where they all have one size).
  const std::map<std::string, std::string> targets = {
      {"varied", "00:00:00:02\t9420 94ae 9452 c8e5 ecec ef80 942f\n\n00:00:00:09\t942c\n\n00:00:00:29\t942c\n"},
      {"fixed", "00:00:00:02\t9420 94ae 9452 c8e5\n\n00:00:00:06\tecec ef80 942f 942c\n\n"
                "00:00:00:29\t942c 942c 942c 942c\n"},
      {"wide", "00:00:00:01\t9420 94ae 9452 c8e5 ecec ef80 942f 942c\n\n"
               "00:00:00:29\t942c 942c 942c 942c 942c 942c 942c 942c\n"},
      {"short", "00:00:00:02\t9420\n\n00:00:00:06\t942c 942f\n\n00:00:00:29\t942c\n"}};
  struct Case {
    const char* target;
    std::string source;
    int32_t first, count, end;  // end: the status endOfStream is told
    bool written;
  };
  const Case cases[] = {
      {"varied", seven, 2, 7, 0, true},   {"varied", seven, 4, 6, 0, true},  {"fixed", seven, 2, 7, 0, true},
      {"fixed", "9420 942f", 2, 4, 0, true}, {"wide", "9420 942f", 1, 8, 0, true},
      {"varied", seven, 0, 7, 0, false}, {"short", seven, 2, 2, 0, false},
      {"varied", seven, 2, 7, 24, false}};  // 24: stopped
  fx::TempDir dir("movinsert-c608");
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.source + " at " + std::to_string(c.first));
    const fs::path target = captionMovie(std::string("insert_c608_") + c.target + "_c608.mov",
                                         "Scenarist_SCC V1.0\n\n" + targets.at(c.target));
    const fs::path source =
        captionMovie("insert_c608_" + std::to_string(c.source.size()) + ".mov",
                     "Scenarist_SCC V1.0\n\n00:00:00:00\t" + c.source + "\n");
    const fs::path file = dir / ("case" + std::to_string(index++) + ".mov");
    fs::copy_file(target, file);
    const int32_t status = insert(file, source, c.first, c.count, kInsertData, 0, 4, c.end);
    if (!c.written) {
      EXPECT_EQ(fx::readFile(file), fx::readFile(target));
      if (c.end == 0) EXPECT_EQ(status, int32_t(kStatusWriteError));
      continue;
    }
    ASSERT_EQ(status, 0);
    const auto before = framePairs(target, 10), after = framePairs(file, 10), inserted = framePairs(source, c.count);
    std::vector<std::array<uint8_t, 2>> expected;
    for (int32_t f = 0; f < 10; ++f) {
      const bool inRange = f >= c.first && f < c.first + c.count;
      EXPECT_EQ(after[size_t(f)], inRange ? inserted[size_t(f - c.first)] : before[size_t(f)]) << "frame " << f;
      if (after[size_t(f)][0] != 0x80 || after[size_t(f)][1] != 0x80)
        expected.push_back({after[size_t(f)][0], after[size_t(f)][1]});
    }
    EXPECT_NE(after, before);
    EXPECT_EQ(peerPairs(file), expected);
    EXPECT_EQ(packetEntries(file, "s:0", "pts").size(), packetEntries(target, "s:0", "pts").size());
    EXPECT_EQ(pictures(file), pictures(target));
    EXPECT_EQ(pcm(file), pcm(target));
    EXPECT_EQ(fs::file_size(file), fs::file_size(target));
  }
}

// A "c608" chunk offset that lies, inside the file but outside its media
// data: the caption sample the insert rebuilds placed in the movie box
// (where its bytes were copied, so that it reads as a caption sample).
// Writing there would ruin the file; the insert ends with a write error
// and the file keeps every byte.
TEST(MovInsertWriter, CaptionSamplesTheTablesPlaceOutsideTheMediaDataAreNotWritten) {
  const fs::path target = captionMovie("insert_c608_varied_c608.mov",
                                       "Scenarist_SCC V1.0\n\n00:00:00:02\t9420 94ae 9452 c8e5 ecec ef80 942f\n\n"
                                       "00:00:00:09\t942c\n\n00:00:00:29\t942c\n");
  const fs::path source = captionMovie("insert_c608_34.mov", "Scenarist_SCC V1.0\n\n00:00:00:00\t"
                                                             "9420 94ae 9452 d7ef f2ec 6480 942f\n");
  std::string lying = fx::readFile(target);
  auto be32 = [&](size_t at) {
    const auto* p = reinterpret_cast<const uint8_t*>(lying.data() + at);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  };
  // The caption track is the last one: its sizes and chunk offsets are the
  // last "stsz" and "stco"; the movie's user data box ends the movie box.
  const size_t stsz = lying.rfind("stsz") - 4, stco = lying.rfind("stco") - 4, udta = lying.rfind("udta") - 4;
  ASSERT_LT(stco, udta);
  ASSERT_EQ(be32(stsz + 12), 0u);  // samples of their own sizes
  const uint32_t size = be32(stsz + 20), offset = be32(stco + 16);  // of the first caption sample
  ASSERT_LE(size + 8, be32(udta));
  lying.replace(udta + 8, size, lying.substr(offset, size));
  const uint32_t moved = uint32_t(udta + 8);
  for (int i = 0; i < 4; ++i) lying[stco + 16 + size_t(i)] = char(uint8_t(moved >> (24 - 8 * i)));
  fx::TempDir dir("movinsert-c608-outside");
  const fs::path file = dir / "target.mov";
  fx::writeFile(file, lying);
  EXPECT_EQ(insert(file, source, 2, 7, kInsertData, 0, 4), int32_t(kStatusWriteError));
  EXPECT_TRUE(fx::readFile(file) == lying) << "the file changed";
}

}  // namespace

namespace {

std::vector<std::string> captionPacketHashes(const fs::path& file) {
  return packetEntries(file, "s:0", "size,data_hash", {"-show_data_hash", "MD5"});
}

// Caption samples of other sizes: a shorter one is written in its place and
// the samples behind it in its chunk follow it, each keeping its bytes, the
// size table says so (ffprobe's packets); one larger than its chunk's room
// is refused and nothing is written.
TEST(ChunkRepacker, ShorterSamplesMoveTheirChunkUpAndLargerOnesAreRefused) {
  fx::TempDir dir("movinsert-repack");
  const fs::path target = c708Movie(c608Target(), dir.path());
  const auto before = captionPacketHashes(target);
  ASSERT_GE(before.size(), 10u);
  for (const bool larger : {false, true}) {
    SCOPED_TRACE(larger ? "larger" : "shorter");
    const fs::path file = dir / (larger ? "larger.mov" : "shorter.mov");
    fs::copy_file(target, file);
    trv::FileReader reader;
    ASSERT_TRUE(reader.open(file.wstring().c_str()));
    vorlan::mp4::CachedReader cache(&reader);
    vorlan::mp4::MP4File mp4(0);
    mp4.Read(&cache);
    vorlan::mp4::MP4Track* track = nullptr;
    for (uint32_t i = 0; i < mp4.GetTrackCount(); ++i)
      if (std::string(mp4.GetTrackAt(i)->GetType()) == "clcp") track = mp4.GetTrackAt(i);
    ASSERT_NE(track, nullptr);
    std::vector<uint8_t> sample(track->GetSampleSize(5));
    uint32_t size = uint32_t(sample.size());
    track->ReadSample(5, sample.data(), &size);
    vorlan::JournaledFile journaled(file);
    vorlan::movinsert::ChunkRepacker repacker(*track, reader, 4, journaled);
    if (larger) sample.resize(sample.size() * 64, 0);
    else sample.resize(sample.size() - 10);
    sample[3] = uint8_t(sample.size());
    sample[2] = uint8_t(sample.size() >> 8);
    EXPECT_TRUE(repacker.write(sample.data(), uint32_t(sample.size())));
    EXPECT_EQ(repacker.finish(), !larger) << repacker.error();
    journaled.close();
    if (larger) {
      EXPECT_EQ(fx::readFile(file), fx::readFile(target));
      continue;
    }
    const auto after = captionPacketHashes(file);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
      if (i != 4) EXPECT_EQ(after[i], before[i]) << "sample " << i;
    EXPECT_EQ(after[4].substr(0, after[4].find(',')), std::to_string(sample.size()));
    EXPECT_EQ(fs::file_size(file), fs::file_size(target));
  }
}

}  // namespace

namespace {

// H.264 with B-frames in groups of 10 pictures, as ffmpeg makes it, or
// XDCAM HD422 in closed groups of 10 with two B-frames.
fx::FixtureRecipe h264Movie(const std::string& name, const std::string& picture) {
  return {name,
          {"-f", "lavfi", "-i", picture + "size=160x90:rate=25", "-frames:v", "30", "-c:v", "libx264", "-pix_fmt",
           "yuv420p", "-g", "10", "-keyint_min", "10", "-sc_threshold", "0"}};
}
fx::FixtureRecipe xdcamMovie(const std::string& name, const std::string& picture) {
  return {name,
          {"-f", "lavfi", "-i", picture + "size=1920x1080:rate=25", "-frames:v", "30", "-c:v", "mpeg2video", "-pix_fmt",
           "yuv422p", "-b:v", "50M", "-g", "10", "-bf", "2", "-flags", "+cgop", "-sc_threshold", "1000000000", "-tag:v",
           "xd5c"}};
}

// A group of pictures of another H.264 movie over the target's second one:
// the new pictures (smaller) are re-packed within their chunks, with their
// sizes, composition offsets and dependency bytes in the tables; the movie
// decodes cleanly, the second group shows the source's pictures and the
// others the target's. An insert whose key frames do not fall on the
// target's, or that ends inside a group, is refused and changes nothing.
TEST(MovInsertWriter, LongGopPicturesAreRepackedIntoTheirChunks) {
  for (const bool xdcam : {false, true}) {
  SCOPED_TRACE(xdcam ? "XDCAM" : "H.264");
  const auto make = xdcam ? xdcamMovie : h264Movie;
  const std::string kind = xdcam ? "xdcam" : "h264";
  const fs::path target = fx::fixture(make("insert_" + kind + "_target.mov", "testsrc2="));
  const fs::path source = fx::fixture(make("insert_" + kind + "_source.mov", "color=c=red:"));
  fx::TempDir dir("movinsert-" + kind);
  const fs::path file = dir / "target.mov";
  fs::copy_file(target, file);
  ASSERT_EQ(insert(file, source, 10, 10, kInsertVideo), 0);
  EXPECT_EQ(fs::file_size(file), fs::file_size(target));
  EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-err_detect", "explode", "-i", file.string(),
                                               "-f", "null", "-"})
                .err,
            "");
  const auto before = pictures(target), after = pictures(file), inserted = pictures(source);
  ASSERT_EQ(after.size(), 30u);
  for (size_t f = 0; f < after.size(); ++f)
    EXPECT_EQ(after[f], f >= 10 && f < 20 ? inserted[f - 10] : before[f]) << "frame " << f;
  const auto sizesBefore = packetEntries(target, "v:0", "size"), sizesAfter = packetEntries(file, "v:0", "size"),
             sizesInserted = packetEntries(source, "v:0", "size");
  for (size_t p = 0; p < sizesAfter.size(); ++p)
    EXPECT_EQ(sizesAfter[p], p >= 10 && p < 20 ? sizesInserted[p - 10] : sizesBefore[p]) << "packet " << p;

  for (const auto& [first, count] : {std::pair{5, 10}, std::pair{10, 5}}) {
    SCOPED_TRACE(std::to_string(first) + "+" + std::to_string(count));
    const fs::path refused = dir / ("refused_" + std::to_string(first) + ".mov");
    fs::copy_file(target, refused);
    EXPECT_NE(insert(refused, source, first, count, kInsertVideo), 0);
    EXPECT_EQ(fx::readFile(refused), fx::readFile(target));
  }
  if (!xdcam) {
    // Pictures coded with the target's parameter sets (the same x264
    // settings) go in; with other parameter sets they are refused unwritten.
    for (const auto& [record, accepted] : {std::pair{Record::kSources, true}, std::pair{Record::kChanged, false}}) {
      const fs::path told = dir / (accepted ? "same_sets.mov" : "other_sets.mov");
      fs::copy_file(target, told);
      const int32_t status = insert(told, source, 10, 10, kInsertVideo, 0, 3, 0, record);
      EXPECT_EQ(status == 0, accepted);
      EXPECT_EQ(fx::readFile(told) == fx::readFile(file), accepted);
      if (!accepted) EXPECT_EQ(fx::readFile(told), fx::readFile(target));
    }
  }
  }
}

// A disk that fills in the middle of a long-GOP insert (a file-size limit
// with SIGXFSZ ignored, in a child process): the insert ends with a write
// error, the chain behind the writer is told so, and every byte written is
// put back, those in front of the one that failed too.
TEST(MovInsertWriter, ADiskThatFillsMidLongGopInsertLeavesTheTargetAsItWas) {
  const fs::path target = fx::fixture(h264Movie("insert_h264_target.mov", "testsrc2="));
  const fs::path source = fx::fixture(h264Movie("insert_h264_source.mov", "color=c=red:"));
  const std::string bytes = fx::readFile(target);
  // ffmpeg puts the movie box behind the samples.
  uint64_t moov = 0;
  for (uint64_t at = 0; at + 8 <= bytes.size() && moov == 0;) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    if (bytes.compare(at + 4, 4, "moov") == 0) moov = at;
    const uint64_t size = uint64_t(b[0]) << 24 | uint64_t(b[1]) << 16 | uint64_t(b[2]) << 8 | b[3];
    if (size < 8) break;
    at += size;
  }
  ASSERT_GT(moov, 0u);
  const auto positions = packetEntries(target, "v:0", "pos");
  ASSERT_EQ(positions.size(), 30u);
  const struct {
    const char* name;
    uint64_t limit;
  } cases[] = {
      {"the sample tables cannot be written", moov},
      {"the new pictures cannot be written whole", std::stoull(positions[12]) + 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("movinsert-disk");
    const fs::path file = dir / "target.mov";
    fs::copy_file(target, file);
    const int code = vorlan::test::exitCodeUnderFileSizeLimit(rlim_t(c.limit), [&] {
      auto* behind = new vorlan::test::EndStatusFilter();
      const int32_t status = insert(file, source, 10, 10, kInsertVideo, 0, 3, 0, Record::kNone, 0, behind);
      const int32_t told = behind->told;
      return status != int32_t(kStatusWriteError) && status != int32_t(kStatusAllBits) ? 1
             : told != int32_t(kStatusWriteError)                                      ? 2
                                                                                       : 0;
    });
    EXPECT_EQ(code, 0) << "1: the insert did not fail, 2: the chain was told otherwise";
    EXPECT_TRUE(fx::readFile(file) == bytes);
  }
}

}  // namespace

namespace {

// A disk that fills in the middle of an insert of ProRes pictures (each in
// place of its target's) and of sound (in a child process under a
// file-size limit inside target frame 5): the insert ends with a write
// error, the chain behind the writer is told so, and the frames written
// before the failure go back too: the file is byte for byte as it was.
TEST(MovInsertWriter, ADiskThatFillsMidIntraInsertLeavesTheTargetAsItWas) {
  const fs::path target = movinserttest::targetMovie();
  const fs::path source = movinserttest::sourceMovie();
  const std::string bytes = fx::readFile(target);
  const auto positions = packetEntries(target, "v:0", "pos");
  ASSERT_EQ(positions.size(), 10u);
  const uint64_t limit = std::stoull(positions[5]) + 10;
  const struct {
    const char* name;
    int32_t type;
  } cases[] = {{"pictures", kInsertVideo}, {"pictures and sound", kInsertVideo | kInsertAudio}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("movinsert-disk");
    const fs::path file = dir / "target.mov";
    fs::copy_file(target, file);
    const int code = vorlan::test::exitCodeUnderFileSizeLimit(rlim_t(limit), [&] {
      auto* behind = new vorlan::test::EndStatusFilter();
      const int32_t status = insert(file, source, 2, 6, c.type, 0, 3, 0, Record::kNone, 0, behind);
      const int32_t told = behind->told;
      return status != int32_t(kStatusWriteError) && status != int32_t(kStatusAllBits) ? 1
             : told != int32_t(kStatusWriteError)                                      ? 2
                                                                                       : 0;
    });
    EXPECT_EQ(code, 0) << "1: the insert did not fail, 2: the chain was told otherwise";
    EXPECT_TRUE(fx::readFile(file) == bytes);
    // Nothing of the journal stays beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

}  // namespace

namespace {

// A run of ProRes pictures and sound that ends elsewhere with a failure (a
// source that fails after two frames) or a stop: every byte the writer
// wrote goes back, no journal stays beside the target, and the chain
// behind is told that status.
TEST(MovInsertWriter, ARunThatEndsInFailureOrAStopLeavesTheTargetAsItWas) {
  const fs::path target = movinserttest::targetMovie();
  const fs::path source = movinserttest::sourceMovie();
  const std::string bytes = fx::readFile(target);
  const struct {
    const char* name;
    int32_t frames;
    int32_t endStatus;
  } cases[] = {
      {"source_failing_after_two_frames", 2, int32_t(kStatusReadError)},
      {"stopped_by_the_user", 3, int32_t(kStatusAbortedByUser)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("movinsert-ended");
    const fs::path file = dir / "target.mov";
    fs::copy_file(target, file);
    auto* behind = new vorlan::test::EndStatusFilter();
    const int32_t end =
        insert(file, source, 2, c.frames, kInsertVideo | kInsertAudio, 0, 3, c.endStatus, Record::kNone, 0, behind);
    EXPECT_EQ(end, int32_t(kStatusWriteError));
    EXPECT_EQ(behind->told, c.endStatus);
    behind->release();
    EXPECT_TRUE(fx::readFile(file) == bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

}  // namespace

namespace {

// A mono 24-bit movie made by ffmpeg at a 1001-divided rate, whose frames
// hold the five-frame cadence of 48 kHz samples (1602, 1601, ... at 29.97;
// 801, 801, 800, ... at 59.94): ten frames, and sound that goes on after
// the last of them (or ends after soundSamples).
fs::path cadenceMovie(const std::string& rate, int32_t soundSamples = 0) {
  fx::FixtureRecipe recipe = movie("insert_target_" + rate.substr(0, 2) + "_cadence" +
                                       (soundSamples > 0 ? "_" + std::to_string(soundSamples) : "") + ".mov",
                                   "testsrc2", "1000", "pcm_s24le");
  if (soundSamples > 0)
    recipe.ffmpegArgs.insert(recipe.ffmpegArgs.end(), {"-af", "atrim=end_sample=" + std::to_string(soundSamples)});
  recipe.ffmpegArgs[3] = "testsrc2=size=160x90:rate=" + rate + ":duration=" + (rate[0] == '3' ? "0.33" : "0.166");
  recipe.ffmpegArgs[7] += ":duration=0.5";
  recipe.ffmpegArgs[9] = "0.5";
  return fx::fixture(recipe);
}

// Overwrites the sound of target frames from first on with frames of the
// given counts of mono 24-bit samples, one run of distinct samples across
// them, and, when pictures are given, their pictures with pictures of that
// many bytes; the sound's run is returned in stream, the end status of the
// insert.
int32_t insertSound(const fs::path& target, int32_t first, const std::vector<uint32_t>& counts, std::string& stream,
                    const std::vector<uint32_t>& pictures = {}) {
  TRVFileInfo* info = nullptr;
  if (!core() || core()->createFileInfo(&info, target.wstring().c_str()) != kStatusOk) return -2;
  auto create = engine().insert.function<TRVStatus (*)(TRVFilter**, const wchar_t*)>("CreateWriter");
  TRVFilter* writer = nullptr;
  if (!create || create(&writer, target.wstring().c_str()) != kStatusOk) return -3;
  auto send = [&](TRVProperty r) { writer->setProperty(&r); };
  auto* logger = new PrintLogger;
  TRVProperty r = trv::makeProperty(kPropLogger);
  r.write<TRVLogger*>(4, logger);
  send(r);
  logger->release();
  r = trv::makeProperty(kPropFileInfo);
  r.write(4, info);
  send(r);
  r = trv::makeProperty(kPropInsertType);
  r.write<int32_t>(4, kInsertAudio | (pictures.empty() ? 0 : kInsertVideo));
  send(r);
  r = trv::makeProperty(kPropInsertPosition);
  r.write<int32_t>(4, first);
  send(r);
  r = trv::makeProperty(kPropAudioRoute);
  r.write<int32_t>(4, 0);
  r.write<int32_t>(8, 0);
  r.write<int32_t>(12, 0);
  send(r);
  int32_t status = 0;
  uint32_t n = 0;
  for (size_t f = 0; f < counts.size() && status == 0; ++f) {
    const uint32_t size = counts[f] * 3, stride = 3;
    TRVDataSample* audio = nullptr;
    trv::createDataSample(&audio, nullptr, &size, &stride, 1, nullptr, nullptr);
    auto* bytes = static_cast<uint8_t*>(audio->getBuffer(0));
    for (uint32_t i = 0; i < counts[f]; ++i, ++n) {
      bytes[3 * i] = uint8_t(n);
      bytes[3 * i + 1] = uint8_t(n >> 8);
      bytes[3 * i + 2] = 0x40;
    }
    stream.append(reinterpret_cast<const char*>(bytes), size);
    TRVDataSample* video = nullptr;
    if (f < pictures.size()) {
      const uint32_t bytes = pictures[f], one = 1;
      trv::createDataSample(&video, nullptr, &bytes, &one, 1, nullptr, nullptr);
      std::memset(video->getBuffer(0), 0x5A, bytes);
    }
    TRVSample* s = nullptr;
    trv::createSample(&s, video, audio, nullptr, nullptr, 0, 0, info->getRateDenominator(), int32_t(f), int32_t(f));
    status = int32_t(writer->process(s));
    s->release();
    audio->release();
    trv::safeRelease(&video);
  }
  const int32_t end = int32_t(writer->endOfStream(1, status));
  writer->release();
  info->release();
  return status != 0 ? status : end;
}

// Frames of sound that bring a sample more, or one less, than the target
// frames they go into hold by the cadence: the insert writes its run of
// samples on from the first frame's start and never past the end of its
// last frame; the frame after it keeps every sample of its own, and a run
// that falls short leaves the last samples of the range as they were.
TEST(MovInsertWriter, SoundNeverRunsPastTheInsertsLastFrame) {
  const struct {
    const char* name;
    const char* rate;
    int32_t first;
    std::vector<uint32_t> counts;
    int32_t soundSamples = 0;  // where the target's sound ends, when it ends with its frames
  } cases[] = {
      {"one_frame_of_1601_given_1602", "30000/1001", 3, {1602}},
      {"three_frames_each_a_sample_more", "30000/1001", 1, {1602, 1603, 1602}},
      {"three_frames_each_a_sample_less", "30000/1001", 2, {1601, 1601, 1601}},
      {"one_frame_of_800_given_801", "60000/1001", 2, {801}},
      {"the_targets_last_frame", "30000/1001", 9, {1603}},
      {"the_last_frame_of_sound_that_ends_with_it", "30000/1001", 8, {1601, 1603}, 16016},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = cadenceMovie(c.rate, c.soundSamples);
    fx::TempDir dir("movinsert-cadence");
    const fs::path file = dir / "target.mov";
    fs::copy_file(target, file);
    std::string stream;
    ASSERT_EQ(insertSound(file, c.first, c.counts, stream), 0);
    EXPECT_EQ(fs::file_size(file), fs::file_size(target));
    const int32_t num = c.rate[0] == '3' ? 30000 : 60000;
    const size_t from = size_t(trv::audioSamplesBeforeFrame(c.first, num, 1001)) * 3,
                 to = size_t(trv::audioSamplesBeforeFrame(c.first + int32_t(c.counts.size()), num, 1001)) * 3,
                 written = std::min(stream.size(), to - from);
    const std::string a = pcm(target), b = pcm(file);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_LE(to, a.size());
    EXPECT_EQ(a.compare(0, from, b, 0, from), 0);
    EXPECT_EQ(b.compare(from, written, stream, 0, written), 0);
    EXPECT_EQ(a.compare(from + written, a.npos, b, from + written, b.npos), 0) << "the sound after the insert";
    EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"}).err,
              "");
  }
}

}  // namespace

namespace {

// A picture a byte larger than the target's sample it goes in place of, at
// the insert's first frame or after two frames of pictures and sound were
// written: the insert is refused there, nothing of it goes over the next
// sample, and every byte written before goes back.
TEST(MovInsertWriter, APictureLargerThanItsTargetSampleLeavesTheFileAsItWas) {
  const fs::path target = cadenceMovie("30000/1001");
  std::vector<uint32_t> sizes;
  for (const std::string& size : packetEntries(target, "v:0", "size")) sizes.push_back(uint32_t(std::stoul(size)));
  ASSERT_EQ(sizes.size(), 10u);
  constexpr int32_t kFirst = 3;
  for (const size_t larger : {size_t(0), size_t(2)}) {
    SCOPED_TRACE(larger);
    std::vector<uint32_t> pictures(sizes.begin() + kFirst, sizes.begin() + kFirst + 4);
    pictures[larger] += 1;
    fx::TempDir dir("movinsert-larger");
    const fs::path file = dir / "target.mov";
    fs::copy_file(target, file);
    std::string stream;
    EXPECT_EQ(insertSound(file, kFirst, {1601, 1602, 1602, 1601}, stream, pictures), int32_t(kStatusAllBits));
    EXPECT_TRUE(fx::readFile(file) == fx::readFile(target));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

}  // namespace
