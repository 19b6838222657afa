// Movies as FFmpeg makes them, through the transcoder tool to ProRes: H.264
// trimmed by a stream copy, or with a sound track the reader leaves out
// beside the AAC one, pictures delayed against their sound and sound
// delayed against its picture. The target
// has the source's frames as ffprobe counts them (after black ones for a
// picture's delay), each the picture FFmpeg decodes for it, and the sound
// of the source in step, sample for sample.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <tuple>

#include "engine.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace movtest {

std::vector<fx::FixtureRecipe> trimmedCases();

namespace {

// A picture delayed against its sound by a stream copy with -itsoffset: a
// leading empty edit on the picture.
fx::FixtureRecipe pictureLead(const std::string& name, const std::vector<std::string>& video,
                              const std::vector<std::string>& audio) {
  std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-frames:v", "38"};
  picture.insert(picture.end(), video.begin(), video.end());
  std::vector<std::string> sound = {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", "2"};
  sound.insert(sound.end(), audio.begin(), audio.end());
  const auto pictureFile = fx::fixture({"lead_picture_" + name, picture});
  const auto soundFile = fx::fixture({"lead_sound_" + name, sound});
  return {name,
          {"-itsoffset", "0.48", "-i", pictureFile.string(), "-i", soundFile.string(), "-map", "0:v", "-map", "1:a",
           "-c", "copy"}};
}

// Sound that starts 0.48 s after its picture (-itsoffset on the sound: a
// leading empty edit on it).
fx::FixtureRecipe soundLead(const std::string& name, const std::vector<std::string>& codecs) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=1.52",
                                   "-itsoffset", "0.48", "-f", "lavfi", "-i",
                                   "sine=frequency=1000:sample_rate=48000:duration=1"};
  args.insert(args.end(), codecs.begin(), codecs.end());
  return {name, args};
}

// AAC beside an AC-3 track, in both orders; pictures with a lead-in; sound
// with a lead-in.
std::vector<fx::FixtureRecipe> cases() {
  auto all = trimmedCases();
  all.push_back(pictureLead("tc_x264_aac_picture_lead.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, {"-c:a", "aac"}));
  all.push_back(pictureLead("tc_prores_pcm_picture_lead.mov", {"-c:v", "prores_ks"}, {"-c:a", "pcm_s16le"}));
  all.push_back(soundLead("tc_x264_aac_sound_lead.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}));
  all.push_back(soundLead("tc_prores_pcm_sound_lead.mov", {"-c:v", "prores_ks", "-c:a", "pcm_s16le"}));
  for (const auto& [name, first, second] : {std::tuple{"tc_x264_aac_ac3.mp4", "aac", "ac3"},
                                            std::tuple{"tc_x264_ac3_aac.mp4", "ac3", "aac"}})
    all.push_back({name,
                   {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-f", "lavfi", "-i",
                    "sine=frequency=1000:sample_rate=48000", "-f", "lavfi", "-i", "sine=frequency=500:sample_rate=48000",
                    "-t", "2", "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a:0",
                    first, "-c:a:1", second}});
  return all;
}

namespace fs = std::filesystem;

std::vector<uint8_t> decoded(const fs::path& file, const std::vector<std::string>& output, const fs::path& to) {
  std::vector<std::string> args = {"-v", "error", "-y", "-i", file.string()};
  args.insert(args.end(), output.begin(), output.end());
  args.push_back(to.string());
  const fx::RunResult r = fx::runProgram("/usr/bin/ffmpeg", args);
  EXPECT_EQ(r.rawStatus, 0) << r.err;
  std::ifstream in(to, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Each picture as FFmpeg decodes it, in grey, one per presented frame (or,
// with "cfr", one per frame of the constant rate).
std::vector<std::vector<uint8_t>> pictures(const fs::path& file, const fs::path& to, size_t bytes,
                                           const std::string& fpsMode = "passthrough") {
  const auto all = decoded(file, {"-map", "0:v:0", "-fps_mode", fpsMode, "-vf", "format=gray", "-f", "rawvideo"}, to);
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 0; at + bytes <= all.size(); at += bytes) out.emplace_back(all.begin() + at, all.begin() + at + bytes);
  return out;
}

double meanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(a.size());
}

std::string probe(const fs::path& file, const std::string& stream, const std::string& entry) {
  std::string v = fx::ffprobe(file, {"-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
                                     "stream=" + entry, "-of", "default=nw=1:nk=1"});
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

// The source transcoded to a codec and quality in MOV by the transcoder
// tool, in a folder of dir; the target's path (not there when the tool
// failed).
fs::path transcodeInMov(const fs::path& source, const fs::path& dir, const std::string& codec,
                        const std::string& quality) {
  const fs::path in = dir / "in", out = dir / "out", home = dir / "home";
  for (const auto& d : {in, out, home}) fs::create_directories(d);
  const fs::path copy = in / ("src" + source.extension().string());
  fs::copy_file(source, copy);
  const fx::RunResult run = fx::runProgram(
      fx::distDir() / "plugins" / "vorlan_transcoder",
      {"--source=" + copy.string(), "--targetDirectory=" + out.string(), "--codec=" + codec, "--quality=" + quality,
       "--wrapper=MOV", "--filenamePattern=[filename]_out", "--root=" + in.string(), "--tapeName=[tapeName]",
       "--resolution=as source"},
      {.home = home});
  EXPECT_EQ(run.rawStatus, 0) << run.out << run.err;
  return out / "src_out.mov";
}

fs::path transcodeToProRes(const fs::path& source, const fs::path& dir) {
  return transcodeInMov(source, dir, "ProRes", "HQ");
}

class MovTranscode : public testing::TestWithParam<fx::FixtureRecipe> {};

TEST_P(MovTranscode, FramesAndSoundAreTheSourcesAsFfmpegDecodesThem) {
  const fs::path source = fx::fixture(GetParam());
  fx::TempDir dir("mov-transcode");
  const fs::path target = transcodeToProRes(source, dir.path());
  ASSERT_TRUE(fs::exists(target));

  // A picture that starts later than the movie (ffprobe's start time) comes
  // after as many black frames; all sources here run at 25 frames a second.
  const size_t lead = size_t(std::lround(std::stod(probe(source, "v:0", "start_time")) * 25));
  EXPECT_EQ(std::stoul(probe(target, "v:0", "nb_read_frames")), lead + std::stoul(probe(source, "v:0", "nb_read_frames")));
  EXPECT_EQ(probe(target, "v:0", "r_frame_rate"), probe(source, "v:0", "r_frame_rate"));
  EXPECT_EQ(probe(target, "v:0", "start_time"), "0.000000");
  const int width = std::stoi(probe(source, "v:0", "width")), height = std::stoi(probe(source, "v:0", "height"));
  const size_t bytes = size_t(width) * size_t(height);
  const auto ours = pictures(target, dir.path() / "ours.gray", bytes);
  const auto theirs = pictures(source, dir.path() / "theirs.gray", bytes);
  ASSERT_EQ(ours.size(), lead + theirs.size());
  for (size_t i = 0; i < lead; ++i) EXPECT_EQ(*std::max_element(ours[i].begin(), ours[i].end()), 0) << "picture " << i;
  for (size_t i = 0; i < theirs.size(); ++i) {
    // Close to its own picture, and nearer to it than to its neighbours.
    const auto& picture = ours[lead + i];
    const double own = meanDifference(picture, theirs[i]);
    EXPECT_LT(own, 1.0) << "picture " << i;
    if (i > 0) EXPECT_LT(own, meanDifference(picture, theirs[i - 1])) << "picture " << i;
    if (i + 1 < theirs.size()) EXPECT_LT(own, meanDifference(picture, theirs[i + 1])) << "picture " << i;
  }

  // FFmpeg's decode of the source's AAC or PCM sound as it presents it,
  // from the track's start (silence before), against ours at 16 bits; past
  // the source's sound there is silence.
  std::istringstream codecs(probe(source, "a", "codec_name"));
  int aac = 0;
  std::string codec;
  while (codecs >> codec && codec != "aac" && codec != "pcm_s16le") ++aac;
  if (codec != "aac" && codec != "pcm_s16le") return;
  // AAC decodes to float, which the chain stores truncated to 16 bits.
  const bool coded = codec == "aac";
  const auto raw = decoded(source, {"-map", "0:a:" + std::to_string(aac), "-f", coded ? "f32le" : "s16le", "-ac", "1"},
                           dir.path() / "theirs.raw");
  const std::string start = probe(source, "a:" + std::to_string(aac), "start_time");
  std::vector<double> reference(size_t(std::max<long>(std::lround(std::stod(start) * 48000), 0)), 0.0);
  for (size_t at = 0; at + (coded ? 4 : 2) <= raw.size(); at += coded ? 4 : 2) {
    float f = 0;
    int16_t v = 0;
    if (coded) std::memcpy(&f, raw.data() + at, 4);
    else std::memcpy(&v, raw.data() + at, 2);
    reference.push_back(coded ? std::clamp(std::trunc(f * 32767.0), -32766.0, 32767.0) : v);
  }
  const auto pcm = decoded(target, {"-map", "0:a:0", "-f", "s16le", "-ac", "1"}, dir.path() / "ours.raw");
  std::vector<int16_t> sound(pcm.size() / 2);
  std::memcpy(sound.data(), pcm.data(), sound.size() * 2);
  const int64_t frames = std::stoll(probe(target, "v:0", "nb_read_frames"));
  EXPECT_EQ(int64_t(sound.size()), frames * 48000 / 25);
  for (size_t k = 0; k < sound.size(); ++k) ASSERT_EQ(k < reference.size() ? reference[k] : 0, sound[k]) << "sample " << k;
}

// Long-GOP pictures in fragments, or in one movie box, whose time stamps
// jump by 0.4 s after the tenth picture (x264's B-frames put the longer
// sample inside the next GOP in decode order): the ten frames of the gap
// show the picture before it, and every picture is where ffmpeg's
// constant-rate decode shows it. (x265's open GOP decodes two leading
// pictures of before the gap after the key frame that follows it.)
TEST(MovTranscodeGap, LongGopPicturesAfterAGapKeepTheirTime) {
  const std::vector<std::string> x264 = {"-c:v", "libx264", "-g", "10", "-pix_fmt", "yuv420p"};
  const std::vector<std::string> x265 = {"-c:v", "libx265", "-g", "10", "-pix_fmt", "yuv420p",
                                         "-x265-params", "log-level=error"};
  for (const auto& [name, codec, flags] : {std::tuple{"tc_gap_x264.mp4", x264, "frag_keyframe+empty_moov"},
                                           std::tuple{"tc_gap_x265.mp4", x265, "frag_keyframe+empty_moov"},
                                           std::tuple{"tc_gap_x264_moov.mp4", x264, "+faststart"}}) {
    SCOPED_TRACE(name);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-frames:v", "30", "-vf",
                                     "setpts=N/25/TB+gte(N\\,10)*0.4/TB", "-fps_mode", "passthrough"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.insert(args.end(), {"-movflags", flags});
    const fs::path source = fx::fixture({name, args});
    fx::TempDir dir("mov-transcode-gap");
    const fs::path target = transcodeToProRes(source, dir.path());
    ASSERT_TRUE(fs::exists(target));
    const auto theirs = pictures(source, dir.path() / "theirs.gray", 64 * 64, "cfr");
    const auto ours = pictures(target, dir.path() / "ours.gray", 64 * 64);
    ASSERT_EQ(theirs.size(), 40u);
    ASSERT_EQ(ours.size(), theirs.size());
    // ffmpeg shows the picture before the gap for its frames, but for the
    // last one, which its rounding of the frame durations gives the picture
    // after; ours shows the picture before for all ten.
    EXPECT_TRUE(theirs[19] == theirs[9] || theirs[19] == theirs[20]);
    for (size_t i = 0; i < theirs.size(); ++i) {
      const auto& reference = i >= 10 && i < 20 ? theirs[9] : theirs[i];
      const double own = meanDifference(ours[i], reference);
      EXPECT_LT(own, 1.0) << "picture " << i;
      // Nearer to its own picture than to the pictures around the gap.
      for (size_t j : {size_t(9), size_t(20)})
        if (theirs[j] != reference) EXPECT_LT(own, meanDifference(ours[i], theirs[j])) << i;
    }
  }
}

// HEVC of more than 8 bits goes on at 10 bits: uncompressed targets are
// v210, and their luma is the source's as FFmpeg decodes it; 8-bit HEVC
// stays 2vuy.
TEST(MovTranscodeHevc, LayoutFollowsTheStreamsDepth) {
  const struct {
    const char* name;
    const char* pixelFormat;
    const char* tag;
    const char* target;  // the layout of the target's pictures
    const char* gray;    // the luma as compared
  } cases[] = {
      {"tc_hevc_420p10.mov", "yuv420p10le", "hvc1", "v210", "gray10le"},
      {"tc_hevc_422p10.mov", "yuv422p10le", "hev1", "v210", "gray10le"},
      {"tc_hevc_420p8.mov", "yuv420p", "hvc1", "2vuy", "gray"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = fx::fixture(
        {c.name,
         {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25", "-frames:v", "6", "-c:v", "libx265", "-pix_fmt",
          c.pixelFormat, "-tag:v", c.tag, "-x265-params", "log-level=error"}});
    fx::TempDir dir("mov-transcode-hevc");
    const fs::path target = transcodeInMov(source, dir.path(), "Uncompressed", "Uncompressed");
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(probe(target, "v:0", "codec_tag_string"), c.target);
    const std::vector<std::string> luma = {"-map", "0:v:0", "-fps_mode", "passthrough", "-vf",
                                           std::string("format=") + c.gray, "-f", "rawvideo"};
    const auto ours = decoded(target, luma, dir.path() / "ours.raw");
    const auto theirs = decoded(source, luma, dir.path() / "theirs.raw");
    EXPECT_EQ(ours.size(), size_t(6 * 96 * 64 * (std::string(c.gray) == "gray" ? 1 : 2)));
    EXPECT_TRUE(ours == theirs);
  }
}

uint32_t be32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint8_t(b[at + 3]);
}
void putBe32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (24 - 8 * i));
}
// The offset of the first box of a type among the boxes from..end.
size_t childBox(const std::string& b, size_t from, size_t end, const char* type) {
  for (size_t at = from; at + 8 <= end && be32(b, at) >= 8; at += be32(b, at))
    if (b.compare(at + 4, 4, type) == 0) return at;
  return std::string::npos;
}

// No tool makes it: a stream copy cut inside a GOP (ffmpeg's single edit
// starts 3 frames into the first GOP) whose picture is then delayed by an
// empty edit of 0.48 s put in front of that edit (the movie box is last,
// so nothing else moves).
fs::path leadAfterCutMovie() {
  const fs::path cut = fx::fixture(
      {"tc_x264_cut_video.mov",
       {"-ss", "0.12", "-i",
        fx::fixture({"tc_x264_2s.mp4",
                     {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-t", "2", "-c:v", "libx264", "-pix_fmt",
                      "yuv420p"}})
            .string(),
        "-map", "0:v", "-c", "copy"}});
  const fs::path file = fx::fixtureDir() / "tc_x264_lead_after_cut.mov";
  if (fs::exists(file)) return file;
  std::string b = fx::readFile(cut);
  const size_t moov = childBox(b, 0, b.size(), "moov");
  const size_t trak = childBox(b, moov + 8, moov + be32(b, moov), "trak");
  const size_t edts = childBox(b, trak + 8, trak + be32(b, trak), "edts");
  const size_t elst = childBox(b, edts + 8, edts + be32(b, edts), "elst");
  EXPECT_NE(elst, std::string::npos);
  if (elst == std::string::npos || b[elst + 8] != 0) return {};
  putBe32(b, elst + 12, be32(b, elst + 12) + 1);
  std::string empty(12, '\0');
  putBe32(empty, 0, 480);  // the movie's time scale is 1000
  putBe32(empty, 4, 0xFFFFFFFFu);
  putBe32(empty, 8, 0x10000);
  b.insert(elst + 16, empty);
  for (size_t at : {elst, edts, trak, moov}) putBe32(b, at, be32(b, at) + 12);
  const fs::path partial = file.string() + "." + std::to_string(::getpid());
  fx::writeFile(partial, b);
  fs::rename(partial, file);
  return file;
}

// The pictures before the edit are decoded as the references of the shown
// ones but never shown: the target starts with the 12 black frames of the
// lead-in, then every picture ffmpeg presents.
TEST(MovTranscodeLead, LeadInAfterACutInsideAGop) {
  const fs::path source = leadAfterCutMovie();
  ASSERT_FALSE(source.empty());
  ASSERT_EQ(probe(source, "v:0", "start_time"), "0.480000");
  fx::TempDir dir("mov-transcode-lead-cut");
  const fs::path target = transcodeToProRes(source, dir.path());
  ASSERT_TRUE(fs::exists(target));
  const auto ours = pictures(target, dir.path() / "ours.gray", 64 * 64);
  const auto theirs = pictures(source, dir.path() / "theirs.gray", 64 * 64);
  ASSERT_GT(theirs.size(), 40u);
  ASSERT_EQ(ours.size(), 12 + theirs.size());
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(*std::max_element(ours[i].begin(), ours[i].end()), 0) << "picture " << i;
  for (size_t i = 0; i < theirs.size(); ++i) {
    const double own = meanDifference(ours[12 + i], theirs[i]);
    EXPECT_LT(own, 1.0) << "picture " << i;
    if (i + 1 < theirs.size()) EXPECT_LT(own, meanDifference(ours[12 + i], theirs[i + 1])) << "picture " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, MovTranscode, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<fx::FixtureRecipe>& info) {
                           std::string name = info.param.fileName;
                           name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }),
                                      name.end());
                           return name;
                         });

}  // namespace
}  // namespace movtest
