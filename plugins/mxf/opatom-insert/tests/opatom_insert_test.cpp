// Inserts into our writer's OP-Atom clips through vorlan_inserter and
// restripes through vorlan_restripe, checked by FFmpeg and MediaInfo and
// byte by byte against the clip before: sizes never change, inserts change
// only the inserted frames' essence (copied, or coded anew from another
// codec), restripes only header metadata.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mini_opatom.h"
#include "opatom_clips.h"
#include "clip_discovery.h"
#include "opatom_reader.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/killed_edit.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using vorlan::opatom::test::Clip;

// Opened in binary mode so that every byte arrives unchanged. A file that cannot be opened gives
// an empty string, which the size comparisons in the tests tell apart from a file with content.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The byte range [first, last] where two equally long files differ; none
// when they are equal.
struct Changed {
  bool any = false;
  // Both offsets are inclusive and mean something only while any is true; with no difference they
  // stay 0, which is also a valid offset.
  uint64_t first = 0, last = 0;
};
// Walks a's length and indexes b with it, so callers first assert that the sizes match. The result
// is one span, not a list: "abcd" against "aXcY" gives first 1 and last 3, with the equal byte 2
// inside it.
Changed changedRange(const std::string& a, const std::string& b) {
  Changed c;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    // first is taken before any is set, so only the first differing byte sets it, while last moves
    // on with each later one.
    if (!c.any) c.first = i;
    c.any = true;
    c.last = i;
  }
  return c;
}

// Decodes to headerless interleaved 24-bit samples. Each sample of a channel takes 3 bytes, so
// sample i of a mono file starts at byte i * 3.
std::string pcm(const fs::path& file, const std::string& map = "0:a") {
  return vorlan::opatom::test::ffmpegOutput(file, {"-map", map, "-c:a", "pcm_s24le", "-f", "s24le"});
}

// One insert and what it should change. The flags go to the tool, while video, audio and
// keepFirstChannel steer only the checks, so a new case must keep the two in agreement.
struct InsertCase {
  const char* name;
  const char* sourceStart;  // the source's time code: the target starts at 10:00:00:00
  // Must match sourceStart: at 25 frames per second, 10:00:00:04 is frame 4 of a target that
  // starts at 10:00:00:00. frames sets both the length of the generated source and the range
  // expected to change.
  int firstFrame, frames;
  std::vector<std::string> flags;
  bool video, audio;
  bool keepFirstChannel;  // channel 0 routed from the target itself
  bool reencoded = false;  // a ProRes source, coded anew as the clip's DNxHD
};

// GoogleTest finds this by argument lookup and prints the case's name in failure messages in place
// of the struct's raw bytes.
void PrintTo(const InsertCase& c, std::ostream* out) { *out << c.name; }

const InsertCase kInsertCases[] = {
    {"three_frames", "10:00:00:04", 4, 3, {"--video", "--audio"}, true, true, false},
    {"at_frame_0", "10:00:00:00", 0, 2, {"--video", "--audio"}, true, true, false},
    {"one_frame", "10:00:00:09", 9, 1, {"--video", "--audio"}, true, true, false},
    {"audio_only_one_channel_kept", "10:00:00:03", 3, 4,
     {"--audio", "--channelCount=2", "--route0=fromOrigin", "--route1=1"}, false, true, true},
    {"reencoded_pictures", "10:00:00:02", 2, 3, {"--video", "--audio"}, true, true, false, true},
};

// FFmpeg's mean PSNR of frames [first, first + n) of a against b's pictures.
double psnr(const fs::path& a, int first, int n, const fs::path& b) {
  // end_frame is exclusive, so first 2 and n 3 keep frames 2, 3 and 4. Resetting the timestamps
  // makes the first kept frame start at zero, where it pairs with b's first picture; b therefore
  // holds the inserted frames alone.
  const std::string range = "[0:v]trim=start_frame=" + std::to_string(first) + ":end_frame=" + std::to_string(first + n) +
                            ",setpts=PTS-STARTPTS[a];[a][1:v]psnr";
  // The psnr filter logs its summary at info level on the error stream, so a quieter -v would
  // leave nothing to parse.
  const auto r = fx::runProgram("/usr/bin/ffmpeg", {"-v", "info", "-nostats", "-i", a.string(), "-i", b.string(),
                                                    "-lavfi", range, "-f", "null", "-"});
  const size_t at = r.err.find("average:");
  // 8 is the length of "average:", and stod stops at the space after the number. Identical
  // pictures print "inf", which stod reads as infinity and which passes a minimum; a run without a
  // summary gives 0.0 and fails it.
  return at == std::string::npos ? 0.0 : std::stod(r.err.substr(at + 8));
}

class OpAtomInsert : public ::testing::TestWithParam<InsertCase> {};

TEST_P(OpAtomInsert, OverwritesOnlyTheInsertedFramesEssence) {
  const InsertCase& c = GetParam();
  fx::TempDir dir("opatom-insert");
  const Clip clip = vorlan::opatom::test::writerClip(dir / "made");
  // The copy is taken before the tool runs, since the insert overwrites the clip in place and the
  // old bytes are needed for each later comparison.
  const fs::path before = dir / "before";
  fs::copy(clip.folder, before);
  const fs::path sources = dir / "sources";
  fs::create_directories(sources);
  const fs::path source = sources / "insert.mov";
  // One frame lasts 0.04 s, so three frames ask FFmpeg for 0.12 s of pictures and sound.
  const double seconds = c.frames / 25.0;
  // The two channels carry different tones at different levels, so a swapped or wrongly routed
  // channel shows up in the sample comparison.
  const auto made = fx::runProgram(
      "/usr/bin/ffmpeg",
      {"-v", "error", "-y", "-f", "lavfi", "-i", "smptebars=size=1920x1080:rate=25:duration=" + std::to_string(seconds),
       "-f", "lavfi", "-i", "aevalsrc=0.5*sin(440*2*PI*t)|0.4*sin(660*2*PI*t):s=48000:d=" + std::to_string(seconds),
       "-c:v", c.reencoded ? "prores_ks" : "dnxhd", "-b:v", "120M", "-pix_fmt", c.reencoded ? "yuv422p10" : "yuv422p",
       "-c:a", "pcm_s24le", "-timecode", c.sourceStart, source.string()});
  ASSERT_EQ(made.code, 0) << made.err;
  std::vector<std::string> args{"--target=" + clip.pictures[0].string(), "--root=" + dir.str(),
                                "--sourceFile=" + source.string()};
  args.insert(args.end(), c.flags.begin(), c.flags.end());
  fs::create_directories(dir / "home");
  const auto r = fx::runProgram(fx::distDir() / "plugins" / "vorlan_inserter", args, {.home = dir / "home"});
  ASSERT_EQ(r.code, 0) << r.err;

  // The layout is read from the clip after the insert. Its offsets serve for the copy too, because
  // an insert moves no essence.
  vorlan::opatom::OpAtomReader layout;
  ASSERT_TRUE(layout.open(clip.folder));
  ASSERT_TRUE(vorlan::opatom::locatePictureEssence(layout, vorlan::opatom::kAvidPictureElementKey, {}));
  // A half-open byte range: pictureTo is the offset of the frame after the last inserted one,
  // hence the strict comparison with the last changed byte.
  const uint64_t pictureFrom = layout.frameOffset(c.firstFrame), pictureTo = layout.frameOffset(c.firstFrame + c.frames);
  const std::string pictureBefore = readAll(before / clip.pictures[0].filename());
  const std::string pictureAfter = readAll(clip.pictures[0]);
  ASSERT_EQ(pictureAfter.size(), pictureBefore.size());
  const Changed pictureChange = changedRange(pictureBefore, pictureAfter);
  // Checked in both directions: a sound-only insert must leave the picture file wholly untouched,
  // and a picture insert that changed nothing fails as well.
  EXPECT_EQ(pictureChange.any, c.video);
  if (pictureChange.any) {
    EXPECT_GE(pictureChange.first, pictureFrom);
    EXPECT_LT(pictureChange.last, pictureTo);
  }
  // Pictures: the source's packets inside, the target's outside.
  const auto target = vorlan::opatom::test::packetMd5s(clip.pictures[0]);
  const auto original = vorlan::opatom::test::packetMd5s(before / clip.pictures[0].filename());
  const auto inserted = vorlan::opatom::test::packetMd5s(source);
  ASSERT_EQ(target.size(), original.size());
  for (size_t f = 0; f < target.size(); ++f) {
    const bool inside = c.video && f >= size_t(c.firstFrame) && f < size_t(c.firstFrame + c.frames);
    // Pictures coded anew have no packet in the source to equal, so they are left to the PSNR
    // check after the loop. Frames outside the insert are still compared exactly.
    if (inside && c.reencoded) continue;
    // Source packets count from zero: with firstFrame 4, target frame 5 must equal source packet
    // 1.
    EXPECT_EQ(target[f], inside ? inserted[f - c.firstFrame] : original[f]) << f;
  }
  if (c.reencoded) EXPECT_GE(psnr(clip.pictures[0], c.firstFrame, c.frames, source), 40.0);

  // Sound: outside the insert the target's, inside the source's channel,
  // except the cross-fade windows at the edges (1 ms: 48 samples).
  const size_t from = size_t(c.firstFrame) * 1920, to = from + size_t(c.frames) * 1920, window = 48;
  for (size_t t = 0; t < clip.sounds.size(); ++t) {
    SCOPED_TRACE(t);
    const fs::path file = clip.sounds[t];
    const std::string fileBefore = readAll(before / file.filename()), fileAfter = readAll(file);
    ASSERT_EQ(fileAfter.size(), fileBefore.size());
    // Routed from the target itself, the first sound file must come out with no byte changed, even
    // though the insert writes sound.
    const bool kept = c.keepFirstChannel && t == 0;
    const Changed change = changedRange(fileBefore, fileAfter);
    EXPECT_EQ(change.any, c.audio && !kept);
    // The sound files are mono, so sample n lies n * 3 bytes after the start of its file's
    // essence; sample 7680 is 23040 bytes in.
    const uint64_t start = layout.soundEssenceStarts()[t];
    if (change.any) {
      EXPECT_GE(change.first, start + from * 3);
      EXPECT_LT(change.last, start + to * 3);
    }
    const std::string now = pcm(file), was = pcm(before / file.filename());
    const std::string theirs = pcm(source, "0:a");  // stereo, channel t
    ASSERT_EQ(now.size(), was.size());
    for (size_t i = 0; i < now.size() / 3; ++i) {
      const bool inside = c.audio && !kept && i >= from && i < to;
      // Both windows lie inside the insert, so the target's own samples must be exact right up to
      // its edges. Only the first and last 48 inserted samples go unchecked.
      const bool edge = inside && (i < from + window || i >= to - window);
      if (edge) continue;
      // The source interleaves two channels, so its sample n of channel t starts at byte (n * 2 +
      // t) * 3. For the second sound file and sample 7780 of an insert from 7680, that is (100 * 2
      // + 1) * 3 = 603.
      const std::string expected = inside ? theirs.substr(((i - from) * 2 + t) * 3, 3) : was.substr(i * 3, 3);
      if (now.compare(i * 3, 3, expected) != 0) {
        ADD_FAILURE() << "sample " << i << " differs";
        // One report per file is enough; a shifted insert would otherwise log thousands of
        // samples.
        break;
      }
    }
  }
}

// GoogleTest builds the test names from this, so each case name must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Inserts, OpAtomInsert, ::testing::ValuesIn(kInsertCases),
                         [](const ::testing::TestParamInfo<InsertCase>& info) { return std::string(info.param.name); });

// A source whose later pictures are coded larger than the clip's frames:
// the insert fails at its third frame, after two were written, and every
// file of the clip is as it was.
struct FailedInsertCase {
  const char* name;
  bool ffmpegFiles;
  const char* sourceStart;  // three frames into the target
};
void PrintTo(const FailedInsertCase& c, std::ostream* out) { *out << c.name; }

// The two clips start at different time codes, so each source start is three frames after its own
// clip's start: 10:00:00:00 for the writer's, 00:00:00:00 for FFmpeg's.
const FailedInsertCase kFailedInsertCases[] = {{"writer_clip", false, "10:00:00:03"},
                                                   {"ffmpeg_clip", true, "00:00:00:03"}};

class OpAtomFailedInsert : public ::testing::TestWithParam<FailedInsertCase> {};

TEST_P(OpAtomFailedInsert, LeavesEveryFileOfTheClipAsItWas) {
  fx::TempDir dir("opatom-insert-failed");
  const Clip clip = GetParam().ffmpegFiles ? vorlan::opatom::test::ffmpegClip(dir / "clip")
                                           : vorlan::opatom::test::writerClip(dir / "made");
  const fs::path before = dir / "before";
  fs::copy(clip.folder, before);
  const fs::path sources = dir / "sources";
  fs::create_directories(sources);
  // Two frames of the clip's DNxHD 120M, then two of 185M, in one movie.
  for (const char* rate : {"120M", "185M"}) {
    // 0.08 s at 25 frames per second is two frames for each bit rate.
    const auto made = fx::runProgram(
        "/usr/bin/ffmpeg",
        {"-v", "error", "-y", "-f", "lavfi", "-i", "smptebars=size=1920x1080:rate=25:duration=0.08", "-f", "lavfi", "-i",
         "aevalsrc=0.5*sin(440*2*PI*t)|0.4*sin(660*2*PI*t):s=48000:d=0.08", "-c:v", "dnxhd", "-b:v", rate, "-pix_fmt",
         "yuv422p", "-c:a", "pcm_s24le", (sources / (std::string(rate) + ".mov")).string()});
    ASSERT_EQ(made.code, 0) << made.err;
  }
  // The concat list names files relative to its own folder. The temporary stream closes at the end
  // of the statement, so the list is complete on disk before FFmpeg reads it.
  std::ofstream(sources / "list.txt") << "file '120M.mov'\nfile '185M.mov'\n";
  const fs::path source = sources / "insert.mov";
  // Stream copy keeps the packets as coded, so the joined movie really changes its frame size at
  // the third picture; encoding again would even the sizes out.
  const auto joined = fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                                                         (sources / "list.txt").string(), "-c", "copy", "-timecode",
                                                         GetParam().sourceStart, source.string()});
  ASSERT_EQ(joined.code, 0) << joined.err;
  fs::create_directories(dir / "home");
  const auto r = fx::runProgram(fx::distDir() / "plugins" / "vorlan_inserter",
                                {"--target=" + clip.pictures[0].string(), "--root=" + dir.str(),
                                 "--sourceFile=" + source.string(), "--video", "--audio"},
                                {.home = dir / "home"});
  EXPECT_NE(r.code, 0);
  size_t files = 0;
  for (const auto& f : fs::directory_iterator(clip.folder)) {
    SCOPED_TRACE(f.path().filename().string());
    ++files;
    // A file that was not there before the insert fails here. Together with the equal count at the
    // end, this proves that the folder holds the same set of files.
    ASSERT_TRUE(fs::exists(before / f.path().filename()));
    // cmp names the first differing byte on its standard output, which goes into the failure
    // message.
    const auto same = fx::runProgram("/usr/bin/cmp", {(before / f.path().filename()).string(), f.path().string()});
    EXPECT_EQ(same.code, 0) << same.out;
  }
  // No journal of the old bytes stays beside the clip.
  EXPECT_EQ(files, size_t(std::distance(fs::directory_iterator(before), fs::directory_iterator())));
}

INSTANTIATE_TEST_SUITE_P(Inserts, OpAtomFailedInsert, ::testing::ValuesIn(kFailedInsertCases),
                         [](const ::testing::TestParamInfo<FailedInsertCase>& info) { return std::string(info.param.name); });

// An insert killed (SIGKILL of the tool's process group, as the server
// stops a job) while it overwrites the pictures of a four-second clip in
// place, once its journal holds the first megabyte of them: the journal's
// reaper writes every overwritten byte back, and every file of the clip is
// what it was, byte for byte, with no journal beside it.
TEST(OpAtomKilledInsert, LeavesEveryFileOfTheClipAsItWas) {
  fx::TempDir dir("opatom-insert-killed");
  const auto movie = [](const std::string& name, const std::string& picture, const char* seconds,
                        const char* timecode) {
    return fx::fixture({name,
                        {"-f", "lavfi", "-i", picture + "=size=1920x1080:rate=25:duration=" + seconds, "-f", "lavfi",
                         "-i", std::string("aevalsrc=0.3*sin(997*2*PI*t)|0.2*sin(1499*2*PI*t):s=48000:d=") + seconds,
                         "-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-c:a", "pcm_s24le", "-timecode",
                         timecode}});
  };
  // The frame count must match the movie: four seconds at 25 frames per second are 100 frames.
  const Clip clip = vorlan::opatom::test::writerClipOf(movie("opatom_src_25_4s.mov", "testsrc2", "4", "10:00:00:00"),
                                                       dir / "made", 100);
  // 3.8 s is 95 frames, placed from frame 2 to frame 96 of the 100, so the insert stays within the
  // clip.
  const fs::path source = movie("opatom_insert_25_3800ms.mov", "smptebars", "3.8", "10:00:00:02");
  const fs::path before = dir / "before";
  fs::copy(clip.folder, before);
  fs::create_directories(dir / "home");
  // The threshold is 1048576 bytes. At 120 Mbit/s a picture takes about 600,000 bytes, so the kill
  // comes when the journal holds about two of the 95 pictures and most of the insert is still to
  // be done.
  const fx::KilledEdit k = fx::killWhenJournalHolds(
      fx::distDir() / "plugins" / "vorlan_inserter",
      {"--target=" + clip.pictures[0].string(), "--root=" + dir.str(), "--sourceFile=" + source.string(), "--video"},
      dir / "home", fx::distDir(), clip.folder, uintmax_t(1) << 20);
  // A fatal failure inside a helper returns only from the helper; the macro ends the test here as
  // well.
  ASSERT_NO_FATAL_FAILURE(fx::expectInsertKilledAndPutBack(k));
  // diff -r also reports a file present on one side only, so a journal left in the clip's folder
  // fails this check too.
  EXPECT_EQ(fx::runProgram("/usr/bin/diff", {"-r", before.string(), clip.folder.string()}).rawStatus, 0);
}

// Prints the bare values of the stream and format tags, one per line. The same time code may
// appear more than once, so callers search the text instead of comparing it whole.
std::string timecodeOf(const fs::path& file) {
  return fx::ffprobe(file, {"-v", "error", "-show_entries", "stream_tags=timecode:format_tags=timecode", "-of",
                            "default=nw=1:nk=1"});
}

// Which path of the clip is handed to the tool. Whichever it is, the test expects all of the
// clip's files to be restriped.
enum class Name { Folder, Sound, Aaf };
struct RestripeCase {
  const char* name;
  Name by;
  bool ffmpegFiles;
};
void PrintTo(const RestripeCase& c, std::ostream* out) { *out << c.name; }

const RestripeCase kRestripeCases[] = {
    {"by_folder", Name::Folder, false},
    {"by_sound_file", Name::Sound, false},
    {"by_aaf", Name::Aaf, false},
    {"ffmpeg_files_by_folder", Name::Folder, true},
};

class OpAtomRestripe : public ::testing::TestWithParam<RestripeCase> {};

TEST_P(OpAtomRestripe, EveryFileTakesTheNewStartInItsHeaderOnly) {
  const RestripeCase& c = GetParam();
  fx::TempDir dir("opatom-restripe");
  const Clip clip = c.ffmpegFiles ? vorlan::opatom::test::ffmpegClip(dir / "clip")
                                  : vorlan::opatom::test::writerClip(dir / "made");
  const fs::path before = dir / "before";
  fs::copy(clip.folder, before);
  const fs::path name = c.by == Name::Folder ? clip.folder : c.by == Name::Sound ? clip.sounds[1] : clip.aaf;
  fs::create_directories(dir / "home");
  const auto r = fx::runProgram(fx::distDir() / "plugins" / "vorlan_restripe",
                                {"--source=" + name.string(), "--timecode=01:02:03:04"}, {.home = dir / "home"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Pictures and sounds come first, because FFmpeg and MediaInfo are asked about these alone. The
  // AAF joins the list afterwards, for the metadata and byte checks.
  std::vector<fs::path> files = clip.pictures;
  files.insert(files.end(), clip.sounds.begin(), clip.sounds.end());
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    EXPECT_NE(timecodeOf(f).find("01:02:03:04"), std::string::npos) << timecodeOf(f);
    EXPECT_NE(fx::runProgram("/usr/bin/mediainfo", {f.string()}).out.find("01:02:03:04"), std::string::npos);
  }
  if (!clip.aaf.empty()) files.push_back(clip.aaf);
  // 01:02:03:04 as a frame count: 3723 seconds * 25 + 4 = 93079.
  const int64_t start = ((1 * 60 + 2) * 60 + 3) * 25 + 4;
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    // Every time-code component of every package, the AAF's as well.
    vorlan::opatom::HeaderCache headers;
    // Constructing the probe fills the cache with the header it read, and that header is what the
    // checks below use.
    const vorlan::opatom::OpAtomFileProbe probe(f, &headers);
    // Asserted first because operator[] would add an empty entry for a missing file, and its
    // header pointer would then be followed.
    ASSERT_EQ(headers.count(f), 1u);
    const auto components = headers[f].header->all("Timecode");
    // Without this, a header with no time-code component would pass the loop below unchecked.
    EXPECT_FALSE(components.empty());
    for (const vorlan::mxf::MetadataSet* tc : components) EXPECT_EQ(tc->getInt("StartTimecode"), start);
    const std::string was = readAll(before / f.filename()), now = readAll(f);
    ASSERT_EQ(now.size(), was.size());
    const Changed change = changedRange(was, now);
    EXPECT_TRUE(change.any);
    // The header metadata lies in the header partition, before the index
    // and the essence.
    vorlan::opatom::OpAtomReader layout;
    // Where the reader finds pictures, the limit comes from the first picture essence. Otherwise a
    // fixed offset bounds the change: 5120 bytes for FFmpeg's files, 262176 for the writer's.
    if (f.extension() == ".mxf" && layout.open(f) && !layout.picturePaths().empty()) {
      ASSERT_TRUE(vorlan::opatom::locatePictureEssence(layout, vorlan::opatom::kAvidPictureElementKey, {}));
      EXPECT_LT(change.last, layout.pictureEssenceStarts()[0] - 20);
    } else {
      EXPECT_LT(change.last, c.ffmpegFiles ? 0x1400u : 0x40020u);
    }
  }
  // The clip reader reads the new start.
  vorlan::opatom::OpAtomReader reread;
  ASSERT_TRUE(reread.open(clip.folder));
  ASSERT_NE(reread.timecodeComponent(), nullptr);
  EXPECT_EQ(reread.timecodeComponent()->getInt("StartTimecode"), start);
}

INSTANTIATE_TEST_SUITE_P(Restripes, OpAtomRestripe, ::testing::ValuesIn(kRestripeCases),
                         [](const ::testing::TestParamInfo<RestripeCase>& info) { return std::string(info.param.name); });

TEST(OpAtomRestripeTool, AHeaderWithoutRoomIsReportedAndNoFileIsWritten) {
  fx::TempDir dir("opatom-restripe-full");
  // The sound file's header has no room for the drop-frame flag a restripe
  // adds; the picture file's has.
  vorlan::opatom::test::MiniOpAtom m;
  m.soundChannels = {1};
  const fs::path picture = vorlan::opatom::test::writeMiniOpAtom(m, dir / "clip", "Mini");
  // Changed only after the whole clip is written, so the picture file keeps its room and only the
  // sound file built next lacks it.
  m.dropFrameItem = false;
  const auto sound = vorlan::opatom::test::buildMiniOpAtomFile(m, 0);
  // Replaces the sound file that writeMiniOpAtom made. The temporary stream is closed by the end
  // of the statement, before the bytes are read back for comparison.
  std::ofstream(dir / "clip" / "Mini_A01.mxf", std::ios::binary)
      .write(reinterpret_cast<const char*>(sound.data()), static_cast<std::streamsize>(sound.size()));
  const std::string pictureBefore = readAll(picture), soundBefore = readAll(dir / "clip" / "Mini_A01.mxf");
  fs::create_directories(dir / "home");
  const auto r = fx::runProgram(fx::distDir() / "plugins" / "vorlan_restripe",
                                {"--source=" + (dir / "clip").string(), "--timecode=01:02:03:04"}, {.home = dir / "home"});
  // The engine's status 14 (no room) as the tool's exit code.
  EXPECT_EQ(r.code, 5014) << r.err;
  // The picture file had room, so finding it unchanged shows that one file without room keeps the
  // tool from writing the others. Comparing inside EXPECT_TRUE keeps the binary contents out of a
  // failure message.
  EXPECT_TRUE(readAll(picture) == pictureBefore);
  EXPECT_TRUE(readAll(dir / "clip" / "Mini_A01.mxf") == soundBefore);
}

}  // namespace
