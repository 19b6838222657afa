// The restripe job through the engine over QuickTime files made by ffmpeg:
// the new start time code as ffprobe reads it, the drop-frame flag, and no
// other byte of the file changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "completion_sink.h"
#include "trv/sdk.h"
#include "engine.h"
#include "trv/glue/sample.h"
#include "vorlan/testsupport/file_size_limit.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

using movinserttest::core;

// Restripes a copy of the fixture; the job's end status. beforeStart runs
// between the job's creation and its start.
int32_t restripe(const fs::path& file, uint32_t start, int32_t drop, int32_t rate,
                 const std::function<void()>& beforeStart = {}) {
  auto* sink = new chaintest::Completion;
  TRVRestriper* job = nullptr;
  TRVStatus created = core() ? core()->createRestriper(&job, sink, file.wstring().c_str()) : kStatusNotInitialized;
  int32_t status = int32_t(created);
  if (created == kStatusOk) {
    if (beforeStart) beforeStart();
    status = job->start(start, drop, rate) == kStatusOk ? sink->wait() : -3;
    job->release();
  }
  sink->release();
  return status;
}

std::string timecodeOf(const fs::path& file) {
  std::string out = fx::ffprobe(file, {"-v", "error", "-select_streams", "d:0", "-show_entries",
                                       "stream_tags=timecode", "-of", "default=nw=1:nk=1"});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Offsets where two files of equal size differ.
std::vector<size_t> differences(const fs::path& a, const fs::path& b) {
  const std::string x = fx::readFile(a), y = fx::readFile(b);
  std::vector<size_t> at;
  if (x.size() != y.size()) return {SIZE_MAX};
  for (size_t i = 0; i < x.size(); ++i)
    if (x[i] != y[i]) at.push_back(i);
  return at;
}

fx::FixtureRecipe movie(const std::string& name, const std::string& rate, const std::string& timecode,
                        const std::vector<std::string>& muxer = {}) {
  fx::FixtureRecipe recipe{name,
                           {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=" + rate, "-f", "lavfi", "-i",
                            "sine=sample_rate=48000", "-frames:v", "10", "-c:v", "prores_ks", "-c:a", "pcm_s24le",
                            "-shortest", "-timecode", timecode}};
  recipe.ffmpegArgs.insert(recipe.ffmpegArgs.end(), muxer.begin(), muxer.end());
  return recipe;
}

struct Case {
  const char* name;
  fx::FixtureRecipe recipe;
  uint32_t start;
  int32_t drop, rate;
  const char* before;
  const char* after;
};

TEST(MovRestriper, NewStartTimecodeAndNothingElse) {
  const Case cases[] = {
      {"pal", movie("restripe_pal.mov", "25", "10:00:00:00"), 25 * 3600, 0, 25, "10:00:00:00", "01:00:00:00"},
      // 01:00:00;00 at 29.97 drop frame is frame 107892.
      {"ntsc to drop", movie("restripe_ntsc.mov", "30000/1001", "00:00:10:00"), 107892, 1, 30, "00:00:10:00",
       "01:00:00;00"},
      {"drop to non-drop", movie("restripe_drop.mov", "30000/1001", "00:59:59;28"), 300, 0, 30, "00:59:59;28",
       "00:00:10:00"},
      // A fragmented movie's one time-code sample has no duration.
      {"fragmented", movie("restripe_fragmented.mov", "25", "10:00:00:00", {"-movflags", "frag_keyframe+empty_moov"}),
       25 * 3600, 0, 25, "10:00:00:00", "01:00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path original = fx::fixture(c.recipe);
    ASSERT_EQ(timecodeOf(original), c.before);
    fx::TempDir dir("movrestripe");
    const fs::path file = dir / "target.mov";
    fs::copy_file(original, file);
    EXPECT_EQ(restripe(file, c.start, c.drop, c.rate), 0);
    EXPECT_EQ(timecodeOf(file), c.after);
    // ffmpeg's tmcd track holds one sample for the whole file: only its four
    // bytes change, and the flags byte when the drop-frame flag does.
    const std::vector<size_t> changed = differences(original, file);
    const bool flagChanges = std::string(c.before).find(';') != std::string(c.after).find(';');
    EXPECT_LE(changed.size(), 4u + (flagChanges ? 1u : 0u));
    EXPECT_GE(changed.size(), 1u);
    if (!changed.empty()) EXPECT_LT(changed.back() - changed.front(), flagChanges ? SIZE_MAX : 4u);
  }
}

// Gives the movie a time-code track through the metadata editor, which
// writes a sample per frame; the edit's status.
TRVStatus addTimecodeTrack(const fs::path& file) {
  auto create = movinserttest::engine().editor.function<TRVStatus (*)(TRVFilter**, const wchar_t*)>("CreateEditor");
  TRVFileInfo* info = nullptr;
  if (create == nullptr || core()->createFileInfo(&info, file.wstring().c_str()) != kStatusOk) return kStatusUnsupportedFile;
  TRVFilter* editor = nullptr;
  if (create(&editor, file.wstring().c_str()) != kStatusOk) {
    info->release();
    return kStatusUnsupportedFile;
  }
  TRVProperty r = trv::makeProperty(kPropFileInfo);
  r.write(4, info);
  editor->setProperty(&r);
  r = trv::makeProperty(kPropMetadataFlag);
  r.write<uint8_t>(4, 1);
  editor->setProperty(&r);
  TRVSample* sample = nullptr;
  trv::createSample(&sample, nullptr, nullptr, nullptr, nullptr, 0, 0, 1000, 0, 0);
  const TRVStatus status = editor->process(sample);
  sample->release();
  editor->endOfStream(1, int32_t(status));
  editor->release();
  info->release();
  return status;
}

// Three ProRes frames and no time-code track.
fs::path movieWithoutTimecode() {
  return fx::fixture({"restripe_no_tc.mov",
                      {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-frames:v", "3", "-c:v", "prores_ks"}});
}

// A time-code track with one sample per frame, as this system's box model
// writes it (here through the metadata editor): every sample is rewritten.
TEST(MovRestriper, EverySampleOfAPerFrameTrackRewritten) {
  const fs::path original = movieWithoutTimecode();
  fx::TempDir dir("movrestripe");
  const fs::path file = dir / "target.mov";
  fs::copy_file(original, file);
  ASSERT_EQ(addTimecodeTrack(file), kStatusOk);
  ASSERT_EQ(timecodeOf(file), "00:00:00:00");
  const fs::path before = dir / "before.mov";
  fs::copy_file(file, before);
  EXPECT_EQ(restripe(file, 25 * 60, 0, 25), 0);
  EXPECT_EQ(timecodeOf(file), "00:01:00:00");
  // Three samples of four bytes, each the next frame count.
  const std::vector<size_t> changed = differences(before, file);
  EXPECT_LE(changed.size(), 12u);
  EXPECT_GE(changed.size(), 3u);
  const std::string bytes = fx::readFile(file);
  const std::string start("\x00\x00\x05\xdc", 4);  // frame count 1500
  const size_t first = bytes.find(start, changed.front() >= 3 ? changed.front() - 3 : 0);
  ASSERT_NE(first, std::string::npos);
  EXPECT_LE(changed.back(), first + 11);
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t want = 25 * 60 + i;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + first + 4 * i);
    EXPECT_EQ(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3], want) << i;
  }
}

TEST(MovRestriper, FileWithoutTimecodeTrackEndsWithItsStatus) {
  const fs::path original = movieWithoutTimecode();
  fx::TempDir dir("movrestripe");
  const fs::path file = dir / "target.mov";
  fs::copy_file(original, file);
  EXPECT_EQ(restripe(file, 100, 0, 25), int32_t(kStatusReadError));
  EXPECT_TRUE(differences(original, file).empty());
}

// A restripe whose file cannot be opened or written ends with the read or
// write error, never as a success: a file gone before the job starts, a
// file-size limit (as a failing disk) below the time-code sample, which the
// file keeps as it was.
TEST(MovRestriper, AFileThatCannotBeRewrittenEndsWithAnError) {
  const fs::path original = fx::fixture(movie("restripe_pal.mov", "25", "10:00:00:00"));
  {
    fx::TempDir dir("movrestripe");
    const fs::path file = dir / "target.mov";
    fs::copy_file(original, file);
    EXPECT_EQ(restripe(file, 100, 0, 25, [&] { fs::remove(file); }), int32_t(kStatusReadError));
  }
  fx::TempDir dir("movrestripe");
  const fs::path file = dir / "target.mov";
  fs::copy_file(original, file);
  std::optional<fx::FileSizeLimit> limit;
  const int32_t status = restripe(file, 100, 0, 25, [&] { limit.emplace(16); });  // below ffmpeg's media data
  limit.reset();
  EXPECT_EQ(status, int32_t(kStatusWriteError));
  EXPECT_TRUE(differences(original, file).empty());
}

uint32_t be32(const std::string& bytes, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The first child box of a type in the body [from, end): its offset and size.
std::pair<size_t, size_t> childBox(const std::string& bytes, size_t from, size_t end, const std::string& type) {
  while (from + 8 <= end) {
    const size_t size = be32(bytes, from);
    if (size < 8 || from + size > end) break;
    if (bytes.compare(from + 4, 4, type) == 0) return {from, size};
    from += size;
  }
  return {0, 0};
}

// A box of the time-code track ("trak") by its path below the track, such
// as {"mdia", "minf", "stbl", "stco"}: its offset in the movie, or 0.
size_t timecodeBox(const std::string& bytes, const std::vector<std::string>& path) {
  const auto [moov, moovSize] = childBox(bytes, 0, bytes.size(), "moov");
  for (size_t at = moov + 8; moov != 0 && at + 8 <= moov + moovSize;) {
    const auto [trak, trakSize] = childBox(bytes, at, moov + moovSize, "trak");
    if (trak == 0) break;
    at = trak + trakSize;
    const auto [mdia, mdiaSize] = childBox(bytes, trak + 8, trak + trakSize, "mdia");
    const auto [hdlr, hdlrSize] = childBox(bytes, mdia + 8, mdia + mdiaSize, "hdlr");
    if (mdia == 0 || hdlr == 0 || bytes.compare(hdlr + 16, 4, "tmcd") != 0) continue;
    std::pair<size_t, size_t> box{trak, trakSize};
    for (const std::string& type : path) {
      if (box.first == 0) return 0;
      box = childBox(bytes, box.first + 8, box.first + box.second, type);
    }
    return box.first;
  }
  return 0;
}

// A table box of the time-code track's sample table ("stco", "stsz").
size_t timecodeTable(const std::string& bytes, const std::string& table) {
  return timecodeBox(bytes, {"mdia", "minf", "stbl", table});
}

void putBe32(std::string& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char(uint8_t(v >> (24 - 8 * i)));
}

// A time-code sample that the tables place past the end of the file (the
// first one passes the file info, later ones of a track with a sample per
// frame are found only by the restripe), or outside the file's media data,
// is refused before anything is written: the file keeps its size and every
// byte, and the restripe ends with an error.
TEST(MovRestriper, ATimecodeSampleOutsideTheFileIsRefused) {
  const fs::path original = movieWithoutTimecode();
  fx::TempDir dir("movrestripe");
  const fs::path perFrame = dir / "per_frame.mov";
  fs::copy_file(original, perFrame);
  ASSERT_EQ(addTimecodeTrack(perFrame), kStatusOk);
  const std::string bytes = fx::readFile(perFrame);
  const size_t stco = timecodeTable(bytes, "stco");
  ASSERT_NE(stco, 0u);
  ASSERT_EQ(bytes.compare(stco + 12, 4, std::string("\x00\x00\x00\x01", 4)), 0);  // the three samples in one chunk
  // The chunk moved to the last eight bytes: its third sample lies past the end.
  std::string lying = bytes;
  putBe32(lying, stco + 16, uint32_t(bytes.size() - 8));
  const fs::path file = dir / "target.mov";
  fx::writeFile(file, lying);
  const fs::path before = dir / "before.mov";
  fs::copy_file(file, before);
  EXPECT_EQ(restripe(file, 25 * 60, 0, 25), int32_t(kStatusUnsupportedFile));
  EXPECT_TRUE(differences(before, file).empty());

  // ffmpeg's one time-code sample placed on the file type box, inside the
  // file but outside its media data.
  std::string typeBox = fx::readFile(fx::fixture(movie("restripe_pal.mov", "25", "10:00:00:00")));
  const size_t chunks = timecodeTable(typeBox, "stco");
  ASSERT_NE(chunks, 0u);
  putBe32(typeBox, chunks + 16, 4);
  fx::writeFile(file, typeBox);
  EXPECT_EQ(restripe(file, 25 * 60, 0, 25), int32_t(kStatusUnsupportedFile));
  EXPECT_TRUE(fx::readFile(file) == typeBox) << "the file changed";
}

// ffmpeg's time-code track made to count at another rate than the video
// (25 beside 50 frames a second, 50 beside 25), as cameras and editors
// write them: the file info counts its values in video frames, ffprobe at
// the track's own rate, and both read the new start as set.
TEST(MovRestriper, ATimecodeTrackAtAnotherRateReadsAsSet) {
  for (const auto [videoRate, timecodeRate] : {std::pair{50, 25}, std::pair{25, 50}}) {
    SCOPED_TRACE(std::to_string(timecodeRate) + " beside " + std::to_string(videoRate));
    std::string bytes = fx::readFile(
        fx::fixture(movie("restripe_" + std::to_string(videoRate) + ".mov", std::to_string(videoRate), "01:00:00:00")));
    const size_t stsd = timecodeTable(bytes, "stsd"), stco = timecodeTable(bytes, "stco");
    ASSERT_NE(stsd, 0u);
    ASSERT_NE(stco, 0u);
    const size_t entry = stsd + 16, sample = be32(bytes, stco + 16);
    ASSERT_EQ(bytes.compare(entry + 4, 4, "tmcd"), 0);
    ASSERT_EQ(be32(bytes, sample), 3600u * uint32_t(videoRate));
    // The frame duration and the frames a second of the description, and
    // the count at the track's rate.
    putBe32(bytes, entry + 28, be32(bytes, entry + 28) * uint32_t(videoRate) / uint32_t(timecodeRate));
    bytes[entry + 32] = char(timecodeRate);
    putBe32(bytes, sample, 3600u * uint32_t(timecodeRate));
    fx::TempDir dir("movrestripe");
    const fs::path file = dir / "target.mov";
    fx::writeFile(file, bytes);
    auto ours = [&] {
      TRVFileInfo* info = nullptr;
      const int32_t tc = core()->createFileInfo(&info, file.wstring().c_str()) == kStatusOk ? info->getTimecode() : -1;
      if (info != nullptr) info->release();
      return tc;
    };
    ASSERT_EQ(timecodeOf(file), "01:00:00:00");
    ASSERT_EQ(ours(), 3600 * videoRate);
    EXPECT_EQ(restripe(file, uint32_t(7200 * videoRate), 0, videoRate), 0);
    EXPECT_EQ(timecodeOf(file), "02:00:00:00");
    EXPECT_EQ(ours(), 7200 * videoRate);
  }
}

// Gives each track of the movie its one edit anew: `edit` says its
// duration (movie time) and media time from the movie's and the track's
// time scales. The number of edits set; -1 where a track has none or more
// than one.
int setEveryEdit(std::string& bytes,
                 const std::function<std::pair<uint32_t, uint32_t>(uint64_t movieScale, uint64_t mediaScale)>& edit) {
  const auto [moov, moovSize] = childBox(bytes, 0, bytes.size(), "moov");
  const auto [mvhd, mvhdSize] = childBox(bytes, moov + 8, moov + moovSize, "mvhd");
  if (mvhd == 0) return -1;
  const uint64_t movieScale = be32(bytes, mvhd + 20);
  int edits = 0;
  for (size_t at = moov + 8;;) {
    const auto [trak, trakSize] = childBox(bytes, at, moov + moovSize, "trak");
    if (trak == 0) break;
    at = trak + trakSize;
    const auto [edts, edtsSize] = childBox(bytes, trak + 8, trak + trakSize, "edts");
    const auto [elst, elstSize] = childBox(bytes, edts + 8, edts + edtsSize, "elst");
    const auto [mdia, mdiaSize] = childBox(bytes, trak + 8, trak + trakSize, "mdia");
    const auto [mdhd, mdhdSize] = childBox(bytes, mdia + 8, mdia + mdiaSize, "mdhd");
    if (edts == 0 || elst == 0 || mdhd == 0 || be32(bytes, elst + 12) != 1) return -1;
    const auto [duration, mediaTime] = edit(movieScale, be32(bytes, mdhd + 20));
    putBe32(bytes, elst + 16, duration);
    putBe32(bytes, elst + 20, mediaTime);
    ++edits;
  }
  return edits;
}

// The first frame's time code as mediainfo and our file info read it.
std::pair<std::string, int32_t> firstTimecode(const fs::path& file) {
  std::string out = fx::runProgram("/usr/bin/mediainfo", {"--Inform=Other;%TimeCode_FirstFrame%", file.string()}).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  TRVFileInfo* info = nullptr;
  const int32_t ours = core()->createFileInfo(&info, file.wstring().c_str()) == kStatusOk ? info->getTimecode() : -1;
  if (info != nullptr) info->release();
  return std::make_pair(out, ours);
}

// Every track of ffmpeg's movie of ten frames shown from its fifth frame
// on, for six frames (edit lists that start there, as an editor trimming by
// edit list leaves them). Readers that follow the edit list (mediainfo, the
// MOV file info) give the first frame the time-code sample's count and
// four, so the restripe writes the count four frames before the new start,
// and the time code reads as set.
TEST(MovRestriper, ATimecodeShownFromInsideItsMediaReadsAsSet) {
  std::string bytes = fx::readFile(fx::fixture(movie("restripe_pal.mov", "25", "10:00:00:00")));
  ASSERT_EQ(setEveryEdit(bytes, [](uint64_t movieScale, uint64_t mediaScale) {
              return std::make_pair(uint32_t(movieScale / 25 * 6), uint32_t(mediaScale / 25 * 4));
            }),
            3);
  fx::TempDir dir("movrestripe");
  const fs::path file = dir / "target.mov", before = dir / "before.mov";
  fx::writeFile(file, bytes);
  fx::writeFile(before, bytes);
  auto read = [&] { return firstTimecode(file); };
  ASSERT_EQ(read(), std::make_pair(std::string("10:00:00:04"), 25 * 36000 + 4));
  EXPECT_EQ(restripe(file, 25 * 3600, 0, 25), 0);
  EXPECT_EQ(read(), std::make_pair(std::string("01:00:00:00"), 25 * 3600));
  // Only the sample's four bytes change.
  const std::vector<size_t> changed = differences(before, file);
  ASSERT_FALSE(changed.empty());
  EXPECT_LT(changed.back() - changed.front(), 4u);
}

// ffmpeg's one time-code sample, its size table counting four samples for
// every byte of the file (samples in chunks the file does not have): the
// count lies, and the track is refused before anything is written, not
// walked sample by sample.
TEST(MovRestriper, ATimecodeTrackCountingMoreSamplesThanTheFileHoldsIsRefused) {
  const fs::path original = fx::fixture(movie("restripe_pal.mov", "25", "10:00:00:00"));
  const std::string bytes = fx::readFile(original);
  const size_t stsz = timecodeTable(bytes, "stsz");
  ASSERT_NE(stsz, 0u);
  ASSERT_EQ(bytes.compare(stsz + 12, 8, std::string("\x00\x00\x00\x04\x00\x00\x00\x01", 8)), 0);
  std::string lying = bytes;
  putBe32(lying, stsz + 16, uint32_t(bytes.size()));
  fx::TempDir dir("movrestripe");
  const fs::path file = dir / "target.mov";
  fx::writeFile(file, lying);
  EXPECT_EQ(restripe(file, 25 * 60, 0, 25), int32_t(kStatusUnsupportedFile));
  EXPECT_TRUE(fx::readFile(file) == lying) << "the file changed";
}

// A restripe whose write fails part way (a file-size limit, as a disk
// that fills, in the middle of a track's counts written as one block) ends
// with the write error and puts back every count it wrote: the file is
// what it was, byte for byte.
TEST(MovRestriper, AWriteThatFailsPartWayPutsEveryCountBack) {
  const fs::path original = movieWithoutTimecode();
  fx::TempDir dir("movrestripe");
  const fs::path file = dir / "target.mov";
  fs::copy_file(original, file);
  ASSERT_EQ(addTimecodeTrack(file), kStatusOk);
  const fs::path before = dir / "before.mov";
  fs::copy_file(file, before);
  const std::string bytes = fx::readFile(file);
  const size_t stco = timecodeTable(bytes, "stco");
  ASSERT_NE(stco, 0u);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + stco + 16);
  const size_t chunk = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
  ASSERT_LT(chunk + 12, bytes.size());
  std::optional<fx::FileSizeLimit> limit;
  // The first count and half the second reach the file.
  const int32_t status = restripe(file, 25 * 60, 1, 25, [&] { limit.emplace(chunk + 6); });
  limit.reset();
  EXPECT_EQ(status, int32_t(kStatusWriteError));
  EXPECT_TRUE(differences(before, file).empty());
}

}  // namespace

// ffmpeg's movie with its time-code track made to count at another rate
// than the video, every track shown from a few frames into its media (an
// edit list as an editor trimming by edit list leaves it). The file info
// and the restripe place the time code's first frame by one reading, so the
// new start reads as set; mediainfo reads it too. A slower track's count
// cannot start between two of its values, so those edits are even.
TEST(MovRestriper, ATimecodeAtAnotherRateShownFromInsideItsMediaReadsAsSet) {
  struct Row {
    const char* videoRate;
    int32_t rounded;       // the video's frames a second
    uint32_t num, den;     // the time code's rate
    uint32_t edit;         // video frames the edits skip
    const char* mediainfo; // the new start as mediainfo reads it
  };
  const Row rows[] = {
      {"25", 25, 50, 1, 3, "02:00:00:00"},
      {"50", 50, 25, 1, 4, "02:00:00:00"},
      {"60000/1001", 60, 30000, 1001, 4, "02:00:00:00"},
      {"30000/1001", 30, 60000, 1001, 3, "02:00:00:00"},
      // mediainfo counts a 30 fps track's values at its own rate, the file
      // info as frames of the 25 fps video: only ours is compared.
      {"25", 25, 30, 1, 5, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.videoRate) + " fps video, time code at " + std::to_string(row.num) + "/" +
                 std::to_string(row.den) + ", edits from frame " + std::to_string(row.edit));
    const std::string name = std::string("restripe_") + (row.den == 1 ? row.videoRate : row.rounded == 60 ? "5994" : "2997");
    std::string bytes = fx::readFile(fx::fixture(movie(name + ".mov", row.videoRate, "01:00:00:00")));
    const size_t stsd = timecodeTable(bytes, "stsd"), stco = timecodeTable(bytes, "stco");
    ASSERT_NE(stsd, 0u);
    ASSERT_NE(stco, 0u);
    const size_t entry = stsd + 16;
    const uint32_t fps = (row.num + row.den - 1) / row.den;
    putBe32(bytes, entry + 28, uint32_t(uint64_t{be32(bytes, entry + 24)} * row.den / row.num));
    bytes[entry + 32] = char(fps);
    putBe32(bytes, be32(bytes, stco + 16), 3600u * fps);
    const uint64_t rateDen = row.den == 1 ? 1 : 1001, rateNum = row.den == 1 ? uint64_t(row.rounded) : row.rounded * 1000u;
    ASSERT_EQ(setEveryEdit(bytes, [&](uint64_t movieScale, uint64_t mediaScale) {
                return std::make_pair(uint32_t((movieScale * rateDen * 4 + rateNum / 2) / rateNum),
                                      uint32_t((mediaScale * rateDen * row.edit + rateNum / 2) / rateNum));
              }),
              3);
    fx::TempDir dir("movrestripe");
    const fs::path file = dir / "target.mov";
    fx::writeFile(file, bytes);
    auto read = [&] { return firstTimecode(file); };
    // The file info counts in video frames a whole ratio of the rates.
    const int32_t tcFps = int32_t(fps);
    const int32_t start = tcFps > row.rounded ? 3600 * tcFps / (tcFps / row.rounded) : 3600 * tcFps * (row.rounded / tcFps);
    ASSERT_EQ(read().second, start + int32_t(row.edit));
    EXPECT_EQ(restripe(file, uint32_t(7200 * row.rounded), 0, row.rounded), 0);
    const auto [theirs, ours] = read();
    EXPECT_EQ(ours, 7200 * row.rounded);
    if (row.mediainfo != nullptr) {
      EXPECT_EQ(theirs, row.mediainfo);
    }
  }
}
