// vorlan_metadata_editor of the runnable tree with the real engine, on
// ProRes MOV files ffmpeg made (eight PCM channels, a time-code track) and on
// OP1a files from ffmpeg and from our own writer: each edit reads back in
// ffprobe or MediaInfo, the file keeps its inode and its video and audio
// packets, and a preset makes the same edits as the options.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

const fx::FixtureRecipe kFfmpegOp1a{"metadata_edit_op1a.mxf",
                                    {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=0.2", "-f", "lavfi", "-i",
                                     "sine=r=48000:d=0.2", "-c:v", "dnxhd", "-b:v", "36M", "-pix_fmt", "yuv422p",
                                     "-c:a", "pcm_s24le", "-timecode", "10:00:00:00", "-f", "mxf"}};

void addPackets(const std::string& kind, const std::string& framemd5,
                std::map<std::string, std::vector<std::string>>& packets) {
  std::istringstream lines(framemd5);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
    // The first packet may carry side data as further fields.
    if (fields.size() >= 6) packets[kind].push_back(fields[4] + fields[5]);
  }
}

ino_t inodeOf(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every video and audio packet, stream by stream: size and hash (each kind
// copied on its own, so that a changed rate does not change the muxing).
std::map<std::string, std::vector<std::string>> packetsOf(const fs::path& file) {
  std::map<std::string, std::vector<std::string>> packets;
  for (const char* kind : {"0:v", "0:a"}) {
    const fx::RunResult r = fx::runProgram(
        "/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", kind, "-c", "copy", "-f", "framemd5", "-"});
    EXPECT_EQ(r.code, 0) << r.err;
    addPackets(kind, r.out, packets);
  }
  return packets;
}


std::string mediaInfo(const fs::path& file, const std::string& inform) {
  return fx::runProgram("/usr/bin/mediainfo", {"--Inform=" + inform, file.string()}).out;
}

std::string probe(const fs::path& file, const std::string& entries) {
  return fx::ffprobe(file, {"-v", "error", "-show_entries", entries, "-of", "compact"});
}

// The colour ffprobe reads from the first picture's frame header.
std::string frameHeaderColour(const fs::path& file) {
  const std::string out = fx::ffprobe(
      file, {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=color_primaries,color_transfer,color_space",
             "-of", "csv=p=0"});
  std::string line = out.substr(0, out.find('\n'));
  while (!line.empty() && line.back() == ',') line.pop_back();
  return line;
}

class MetadataEditorReal : public ::testing::Test {
 protected:
  // Edits a copy of `source`; checks the run, the inode and the packets.
  fs::path edit(const fs::path& source, const std::vector<std::string>& options, const std::string& name) {
    const fs::path file = dir_ / name;
    fs::copy_file(source, file, fs::copy_options::overwrite_existing);
    const ino_t inode = inodeOf(file);
    std::vector<std::string> args = {"--source=" + file.string()};
    args.insert(args.end(), options.begin(), options.end());
    const fx::RunResult r = fx::runProgram(fx::distDir() / "plugins" / "vorlan_metadata_editor", args,
                                           {.home = home_.path()});
    EXPECT_EQ(r.code, 0) << r.err << r.out;
    EXPECT_EQ(r.err, file.string());
    EXPECT_EQ(inodeOf(file), inode);
    EXPECT_EQ(packetsOf(file), packetsOf(source));
    return file;
  }
  fs::path preset(const std::string& json) {
    const fs::path path = dir_ / ("preset" + std::to_string(presets_++) + ".json");
    fx::writeFile(path, json);
    return path;
  }
  // An OP1a file from our own writer: the ffmpeg one rewrapped.
  fs::path ourOp1a() {
    const fs::path out = dir_ / "ours";
    fs::create_directories(out);
    const fs::path source = fx::fixture(kFfmpegOp1a);
    const fx::RunResult r = fx::runProgram(
        fx::distDir() / "plugins" / "vorlan_rewrap",
        {"--source=" + source.string(), "--root=" + source.parent_path().string(),
         "--targetDirectory=" + out.string(), "--dstWrapper=op1A MXF", "--filenamePattern=ours", "--cbr=0"},
        {.home = home_.path()});
    EXPECT_EQ(r.code, 0) << r.err;
    return out / "ours.mxf";
  }

  fx::TempDir home_, dir_;
  int presets_ = 0;
};

TEST_F(MetadataEditorReal, MovEditsReadBack) {
  const fs::path source = fx::fixture(fx::recipes::proresMovEightTones());
  const std::string headerColour = frameHeaderColour(source);
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string entries;  // ffprobe's, or "mediainfo:" and an inform text
    std::vector<std::string> expected;  // texts the answer holds
  } cases[] = {
      {"container colour", {"--colorPrimaries=1:BT.2020:PQ:BT.2020 non-constant"},
       "mediainfo:Video;%colour_primaries%|%transfer_characteristics%|%matrix_coefficients%",
       {"BT.2020|PQ|BT.2020 non-constant\n"}},
      {"top first separated", {"--fieldDominance=Interlaced:Top first:Separated field"}, "stream=field_order",
       {"stream|field_order=tt\n"}},
      {"bottom first separated", {"--fieldDominance=Interlaced:Bottom first:Separated field"}, "stream=field_order",
       {"stream|field_order=bb\n"}},
      {"top first interleaved", {"--fieldDominance=Interlaced:Top first:Interleaved"}, "stream=field_order",
       {"stream|field_order=tb\n"}},
      {"bottom first interleaved", {"--fieldDominance=Interlaced:Bottom first:Interleaved"}, "stream=field_order",
       {"stream|field_order=bt\n"}},
      {"frame rate", {"--frameRate=50"}, "stream=codec_type,r_frame_rate", {"stream|codec_type=video|r_frame_rate=50/1\n"}},
      {"language", {"--audioLanguage=0:fra:1"}, "stream_tags=language:stream=codec_type",
       {"stream|codec_type=audio|tag:language=fra\n"}},
      {"mastering display and light level", {"--HDRColor=2:0.005:1000.9", "--HDRLightLevel=1:1000:400"},
       "stream_side_data=min_luminance,max_luminance,max_content,max_average",
       {"min_luminance=50/10000|max_luminance=10009000/10000\n", "side_data|max_content=1000|max_average=400\n"}},
      {"start time code", {"--startTimecode=900025-NDF"}, "stream_tags=timecode:stream=codec_type",
       {"stream|codec_type=video|tag:timecode=10:00:01:00\n", "stream|codec_type=data|tag:timecode=10:00:01:00\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = edit(source, c.options, "edited.mov");
    const bool viaMediaInfo = c.entries.rfind("mediainfo:", 0) == 0;
    const std::string got = viaMediaInfo ? mediaInfo(file, c.entries.substr(10)) : probe(file, c.entries);
    for (const std::string& text : c.expected) EXPECT_NE(got.find(text), std::string::npos) << got;
    // In-place edits leave the ProRes frame headers' colour alone.
    EXPECT_EQ(frameHeaderColour(file), headerColour);
  }
}

// An edit the editor refuses fails the tool with the engine's status and
// leaves the file byte for byte as it was: a tape name longer than its box's
// 16-bit count (unsupported value), a movie box whose first child claims
// more than the box holds (unsupported file).
TEST_F(MetadataEditorReal, MovEditThatIsRefusedFailsAndChangesNothing) {
  const fs::path source = fx::fixture(fx::recipes::proresMovEightTones());
  const std::string bytes = fx::readFile(source);
  std::string damaged = bytes;
  size_t moov = 0;
  while (moov + 8 <= damaged.size() && damaged.compare(moov + 4, 4, "moov") != 0) {
    const auto byte = [&](size_t i) { return uint32_t(uint8_t(damaged[moov + i])); };
    const uint32_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    ASSERT_GE(size, 8u);
    moov += size;
  }
  ASSERT_LT(moov + 16, damaged.size());
  damaged[moov + 8] = char(0x7F);
  const struct {
    const char* name;
    std::string bytes;
    std::string option;
    int code;
  } cases[] = {{"tape name too long", bytes, "--tapeId=" + std::string(65536, 'T'), 5025},
               {"damaged movie box", damaged, "--tapeId=Tape", 5003}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / "refused.mov";
    fx::writeFile(file, c.bytes);
    const fx::RunResult r = fx::runProgram(fx::distDir() / "plugins" / "vorlan_metadata_editor",
                                           {"--source=" + file.string(), c.option}, {.home = home_.path()});
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_EQ(r.err, file.string());
    EXPECT_TRUE(fx::readFile(file) == c.bytes) << "the file changed";
  }
}

// An edit of several values is made whole or not at all: where one of them
// cannot be made, the tool fails and the file stays byte for byte as it
// was, also when the other values alone could be written. The files are
// ffmpeg's default MP4 (H.264 with B-frames, AAC, edit lists), which has no
// time-code track, plain and fragmented.
TEST_F(MetadataEditorReal, MovEditOfSeveralValuesThatCannotAllBeMadeChangesNothing) {
  const std::vector<std::string> h264 = {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=1", "-f", "lavfi", "-i",
                                         "sine=r=48000:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"};
  std::vector<std::string> fragmentedArgs = h264;
  fragmentedArgs.insert(fragmentedArgs.end(), {"-movflags", "frag_keyframe+empty_moov"});
  const fs::path plain = fx::fixture({"metadata_edit_h264_aac.mp4", h264});
  const fs::path fragmented = fx::fixture({"metadata_edit_h264_aac_fragmented.mp4", fragmentedArgs});
  const std::string colour = "--colorPrimaries=1:BT.2020:PQ:BT.2020 non-constant";
  const struct {
    const char* name;
    fs::path source;
    std::vector<std::string> options;
    int code;
  } cases[] = {
      {"colour and a start time code without a time-code track", plain, {colour, "--startTimecode=900025-NDF"}, 5015},
      {"a time-code track added and a start time code", plain, {"--timecodeTrack=1", "--startTimecode=900025-NDF"},
       5015},
      {"colour and a crop past the end", plain, {colour, "--cropLength=10-500"}, 22},
      {"colour and a rate a fragmented movie cannot take", fragmented, {colour, "--frameRate=50"}, 5020},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / "refused.mp4";
    fs::copy_file(c.source, file, fs::copy_options::overwrite_existing);
    std::vector<std::string> args = {"--source=" + file.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const fx::RunResult r =
        fx::runProgram(fx::distDir() / "plugins" / "vorlan_metadata_editor", args, {.home = home_.path()});
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_EQ(fx::runProgram("/usr/bin/cmp", {file.string(), c.source.string()}).code, 0) << "the file changed";
    EXPECT_EQ(probe(file, "stream=codec_name,color_primaries"), "stream|codec_name=h264|color_primaries=unknown\n"
                                                                 "stream|codec_name=aac\n");
  }
}

// The editor makes its edit when the first frame reaches it. A sound-only
// movie shorter than one frame (20 ms) presents no frame: nothing is
// edited, and the tool fails with "no data" instead of passing for done.
TEST_F(MetadataEditorReal, MovEditOfAMovieWithoutFramesFails) {
  const fs::path source = fx::fixture(
      {"metadata_edit_sound_20ms.mov", {"-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "0.02", "-c:a", "pcm_s24le"}});
  const fs::path file = dir_ / "no_frames.mov";
  fs::copy_file(source, file);
  const fx::RunResult r = fx::runProgram(fx::distDir() / "plugins" / "vorlan_metadata_editor",
                                         {"--source=" + file.string(), "--audioLanguage=0:fra:1"},
                                         {.home = home_.path()});
  EXPECT_EQ(r.code, 5019) << r.out;
  EXPECT_EQ(r.err, file.string());
  EXPECT_EQ(probe(file, "stream_tags=language"), "stream|\n");
  EXPECT_TRUE(fx::readFile(file) == fx::readFile(source)) << "the file changed";
}

// A start time code is written only where it names a frame of one day at
// the file's 25 frames a second: a drop-frame one (counting that no reader
// takes at 25) and one of a whole day (24:00:00:00) fail the tool with
// wrong parameters, or with a preset it cannot apply, and the file stays as
// it was.
TEST_F(MetadataEditorReal, MovStartTimecodeThatNamesNoFrameOfTheDayIsRefused) {
  const fs::path source = fx::fixture(fx::recipes::proresMovEightTones());
  const struct {
    const char* name;
    std::vector<std::string> options;
    int code;
  } cases[] = {
      {"drop frame at 25", {"--startTimecode=90000-DF"}, 22},
      {"a whole day", {"--startTimecode=2160000-NDF"}, 22},
      {"drop frame at 25 from a preset", {"--preset=" + preset(R"({"start_TC": "01:00:00;00"})").string()}, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / "refused.mov";
    fs::copy_file(source, file, fs::copy_options::overwrite_existing);
    std::vector<std::string> args = {"--source=" + file.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const fx::RunResult r =
        fx::runProgram(fx::distDir() / "plugins" / "vorlan_metadata_editor", args, {.home = home_.path()});
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_EQ(probe(file, "stream_tags=timecode:stream=codec_type"),
              probe(source, "stream_tags=timecode:stream=codec_type"));
    EXPECT_TRUE(fx::readFile(file) == fx::readFile(source)) << "the file changed";
  }
}

TEST_F(MetadataEditorReal, PresetsMakeTheSameEditsAsOptions) {
  const fs::path source = fx::fixture(fx::recipes::proresMovEightTones());
  const std::string what =
      "mediainfo:Video;%colour_primaries%|%transfer_characteristics%|%matrix_coefficients%|%ScanType%|%ScanOrder%";
  const fs::path byOptions =
      edit(source,
           {"--colorPrimaries=1:BT.2020:PQ:BT.2020 non-constant", "--fieldDominance=Interlaced:Bottom first:Interleaved",
            "--frameRate=25", "--startTimecode=900025-NDF", "--audioLanguage=0:fre:1"},
           "options.mov");
  const fs::path byPreset = edit(
      source,
      {"--preset=" + preset(R"({"colorPrimaries": 5, "transferCharacteristics": 11, "matrixCoefficients": 7,
                               "frameRates": 6, "fiel": 1, "displayOrder": 1, "start_TC": "10:00:01:00",
                               "tracks": [{"iso": 2, "languageTag": 7}]})")
                      .string()},
      "preset.mov");
  const std::string probed = "stream=field_order,r_frame_rate:stream_tags=language,timecode";
  EXPECT_EQ(probe(byPreset, probed), probe(byOptions, probed));
  EXPECT_EQ(mediaInfo(byPreset, what.substr(10)), mediaInfo(byOptions, what.substr(10)));
  EXPECT_EQ(mediaInfo(byPreset, what.substr(10)), "BT.2020|PQ|BT.2020 non-constant|Interlaced|BFF\n");
}

TEST_F(MetadataEditorReal, Op1aEditsReadBack) {
  const std::string inform =
      "Video;%colour_primaries%|%transfer_characteristics%|%matrix_coefficients%|%ScanType%|%DisplayAspectRatio/String%"
      "|%ActiveFormatDescription%";
  const fs::path sources[] = {fx::fixture(kFfmpegOp1a), ourOp1a()};
  for (const fs::path& source : sources) {
    SCOPED_TRACE(source.string());
    const fs::path file =
        edit(source,
             {"--afd=10", "--aspectRatio=4x3", "--colorPrimaries=1:BT.709:BT.709:BT.709",
              "--fieldDominance=Interlaced:Bottom first:Interleaved", "--startTimecode=900025-NDF"},
             "edited.mxf");
    EXPECT_EQ(mediaInfo(file, inform), "BT.709|BT.709|BT.709|Interlaced|4:3|10\n");
    EXPECT_EQ(probe(file, "format_tags=timecode"), "format|tag:timecode=10:00:01:00\n");
    EXPECT_EQ(probe(file, "stream=display_aspect_ratio:stream=codec_type"),
              "stream|codec_type=video|display_aspect_ratio=4:3\nstream|codec_type=audio\n");
  }
}

// A track name of 32768 characters fits no MXF item: the tool fails with the
// engine's wrong-data status and leaves the file byte for byte as it was,
// the AFD given beside the name unwritten too; a name that fits is written.
TEST_F(MetadataEditorReal, Op1aTrackNameThatFitsNoItemRefusesTheEdit) {
  const fs::path source = fx::fixture(kFfmpegOp1a);
  const struct {
    std::string name;
    int code;
  } cases[] = {{std::string(32768, 'n'), 5005}, {"Dialogue", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const fs::path file = dir_ / "named.mxf";
    fs::copy_file(source, file, fs::copy_options::overwrite_existing);
    const fx::RunResult r =
        fx::runProgram(fx::distDir() / "plugins" / "vorlan_metadata_editor",
                       {"--source=" + file.string(), "--afd=10", "--trackName=0:" + c.name}, {.home = home_.path()});
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_EQ(r.err, file.string());
    const bool written = c.code == 0;
    EXPECT_EQ(fx::readFile(file) == fx::readFile(source), !written);
    EXPECT_EQ(mediaInfo(file, "Video;%ActiveFormatDescription%"), written ? "10\n" : "\n");
    EXPECT_EQ(probe(file, "stream_tags=track_name").find("track_name=" + c.name) != std::string::npos, written);
  }
}

}  // namespace
