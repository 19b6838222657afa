// The OP-Atom writer's clips as FFmpeg and MediaInfo read them, and their
// layout and Avid header metadata as our MXF library reads them.
#include <gtest/gtest.h>

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <set>
#include <sstream>

#include "channel_split.h"
#include "clip_driver.h"
#include "trv/glue/timecode.h"
#include "trv/identifiers.h"
#include "trv/pixel_format.h"
#include "trv/status.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/index_table.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/partition.h"
#include "vorlan/mxf/rip.h"
#include "clip_metadata.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::opatom::test {
namespace {

namespace fs = std::filesystem;

std::string run(const std::string& program, const std::vector<std::string>& args) {
  const auto r = vorlan::test::runProgram(program, args);
  return r.out + r.err;
}

std::string probe(const fs::path& file, const std::string& entries) {
  return vorlan::test::ffprobe(file, {"-show_entries", entries, "-of", "default=nw=1"});
}

std::string ffmpegErrors(const fs::path& file) {
  return run("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", file.string(), "-map", "0:v?", "-map", "0:a?", "-f",
                                 "null", "-"});
}

std::string md5Hex(const uint8_t* data, size_t size) {
  Poco::MD5Engine md5;
  md5.update(data, static_cast<unsigned>(size));
  return Poco::DigestEngine::digestToHex(md5.digest());
}

// The md5 of every packet ffmpeg copies out of the file's first stream.
std::vector<std::string> packetMd5s(const fs::path& file) {
  std::istringstream in(
      run("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:0", "-c", "copy", "-f", "framemd5", "-"}));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // stream, dts, pts, duration, size, hash[, side data]
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 6 && std::getline(fields, field, ','); ++i) {
    }
    out.push_back(field.substr(field.find_first_not_of(' ')));
  }
  return out;
}

// Coded frames made by ffmpeg's encoders, one file per frame.
std::vector<CodedFrame> encodedFrames(int frames, const std::string& size, const std::string& rate,
                                      const std::vector<std::string>& codecArgs, const std::string& ext) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + rate, "-frames:v",
                                   std::to_string(frames)};
  args.insert(args.end(), codecArgs.begin(), codecArgs.end());
  args.insert(args.end(), {"-f", "image2"});
  return op1a::test::framesFromFolder(vorlan::test::fixtureSequence({"frame_%03d." + ext, args}));
}

// One channel of interleaved PCM.
std::vector<uint8_t> channelOf(const std::vector<uint8_t>& pcm, int32_t channels, int32_t bytes, int32_t c) {
  std::vector<uint8_t> out;
  for (size_t i = static_cast<size_t>(c * bytes); i + static_cast<size_t>(bytes) <= pcm.size();
       i += static_cast<size_t>(channels * bytes))
    out.insert(out.end(), pcm.begin() + static_cast<std::ptrdiff_t>(i),
               pcm.begin() + static_cast<std::ptrdiff_t>(i) + bytes);
  return out;
}

std::set<std::string> folderNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class OpAtomWriterTest : public ::testing::Test {
 protected:
  vorlan::test::TempDir dir_{"opatom"};
};

// One picture format through the writer: what ffmpeg encodes, the
// writer's codec and quality, and what ffprobe must find in the picture file.
struct PictureCase {
  const char* name;
  std::vector<std::string> encoder;
  const char* ext;
  const char* size;
  int32_t codec, quality, pixelFormat, width, height, interlaced, rateNumerator, rateDenominator;
  const char* expected;  // ffprobe's codec, profile, size, rate and field order
  std::vector<int32_t> channels = {2};
  bool longGop = false;
  size_t imxFrameBytes = 0;
  const char* wrapping = "Clip";  // as mediainfo names it
};

std::vector<std::string> kImxArgs(const char* rate) {
  return {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-g", "1", "-b:v", rate, "-minrate", rate, "-maxrate", rate,
          "-bufsize", "2000000", "-rc_init_occupancy", "2000000", "-flags", "+ildct+ilme", "-top", "1", "-dc", "10",
          "-intra_vlc", "1", "-non_linear_quant", "1", "-qmin", "1", "-qmax", "12", "-ps", "1"};
}

const PictureCase kPictureCases[] = {
    {"dnxhd 1080p25", {"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p"}, "dnxhd", "1920x1080",
     kCodecDnxhd, 107, 0, 1920, 1080, 0, 25, 1,
     "codec_name=dnxhd\nprofile=DNXHD\nwidth=1920\nheight=1080\nfield_order=progressive\nr_frame_rate=25/1\n",
     {0, 8}},
    {"dnxhd 1080i25", {"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-flags", "+ildct"}, "dnxhd",
     "1920x1080", kCodecDnxhd, 107, 0, 1920, 1080, 1, 25, 1,
     "codec_name=dnxhd\nprofile=DNXHD\nwidth=1920\nheight=1080\nfield_order=tt\nr_frame_rate=25/1\n"},
    {"dnxhd 720p50", {"-c:v", "dnxhd", "-b:v", "90M", "-pix_fmt", "yuv422p"}, "dnxhd", "1280x720",
     kCodecDnxhd, 109, 0, 1280, 720, 0, 50, 1,
     "codec_name=dnxhd\nprofile=DNXHD\nwidth=1280\nheight=720\nfield_order=progressive\nr_frame_rate=50/1\n"},
    {"dnxhr lb", {"-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-pix_fmt", "yuv422p"}, "dnxhr", "960x540",
     kCodecDnxhr, 200, 0, 960, 540, 0, 25, 1,
     "codec_name=dnxhd\nprofile=DNXHR LB\nwidth=960\nheight=540\nfield_order=progressive\nr_frame_rate=25/1\n"},
    {"dnxhr sq", {"-c:v", "dnxhd", "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p"}, "dnxhr", "960x540",
     kCodecDnxhr, 201, 0, 960, 540, 0, 25, 1,
     "codec_name=dnxhd\nprofile=DNXHR SQ\nwidth=960\nheight=540\nfield_order=progressive\nr_frame_rate=25/1\n"},
    {"dnxhr hq", {"-c:v", "dnxhd", "-profile:v", "dnxhr_hq", "-pix_fmt", "yuv422p"}, "dnxhr", "960x540",
     kCodecDnxhr, 202, 0, 960, 540, 0, 25, 1,
     "codec_name=dnxhd\nprofile=DNXHR HQ\nwidth=960\nheight=540\nfield_order=progressive\nr_frame_rate=25/1\n"},
    {"dnxhr hqx", {"-c:v", "dnxhd", "-profile:v", "dnxhr_hqx", "-pix_fmt", "yuv422p10"}, "dnxhr", "960x540",
     kCodecDnxhr, 203, 2, 960, 540, 0, 25, 1,
     "codec_name=dnxhd\nprofile=DNXHR HQX\nwidth=960\nheight=540\nfield_order=progressive\nr_frame_rate=25/1\n"},
    {"dnxhr 444", {"-c:v", "dnxhd", "-profile:v", "dnxhr_444", "-pix_fmt", "yuv444p10"}, "dnxhr", "960x540",
     kCodecDnxhr, 204, 3, 960, 540, 0, 25, 1,
     "codec_name=dnxhd\nprofile=DNXHR 444\nwidth=960\nheight=540\nfield_order=progressive\nr_frame_rate=25/1\n"},
    {"dnxhr sq uhd", {"-c:v", "dnxhd", "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p"}, "dnxhr", "3840x2160",
     kCodecDnxhr, 201, 0, 3840, 2160, 0, 25, 1,
     "codec_name=dnxhd\nprofile=DNXHR SQ\nwidth=3840\nheight=2160\nfield_order=progressive\nr_frame_rate=25/1\n"},
    {"prores proxy", {"-c:v", "prores_ks", "-profile:v", "0", "-pix_fmt", "yuv422p10"}, "prores", "640x360",
     kCodecProRes, 0, 2, 640, 360, 0, 25, 1,
     "codec_name=prores\nprofile=Proxy\nwidth=640\nheight=360\nfield_order=progressive\nr_frame_rate=25/1\n"},
    {"prores lt", {"-c:v", "prores_ks", "-profile:v", "1", "-pix_fmt", "yuv422p10"}, "prores", "640x360",
     kCodecProRes, 2, 2, 640, 360, 0, 25, 1,
     "codec_name=prores\nprofile=LT\nwidth=640\nheight=360\nfield_order=progressive\nr_frame_rate=25/1\n"},
    {"prores standard", {"-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10"}, "prores", "640x360",
     kCodecProRes, 1, 2, 640, 360, 0, 25, 1,
     "codec_name=prores\nprofile=Standard\nwidth=640\nheight=360\nfield_order=progressive\nr_frame_rate=25/1\n"},
    {"prores hq", {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10"}, "prores", "640x360",
     kCodecProRes, 3, 2, 640, 360, 0, 25, 1,
     "codec_name=prores\nprofile=HQ\nwidth=640\nheight=360\nfield_order=progressive\nr_frame_rate=25/1\n"},
    {"prores 4444", {"-c:v", "prores_ks", "-profile:v", "4", "-pix_fmt", "yuv444p10"}, "prores", "640x360",
     kCodecProRes, 4, 3, 640, 360, 0, 25, 1,
     "codec_name=prores\nprofile=4444\nwidth=640\nheight=360\nfield_order=progressive\nr_frame_rate=25/1\n"},
    {"prores xq", {"-c:v", "prores_ks", "-profile:v", "5", "-pix_fmt", "yuv444p10"}, "prores", "640x360",
     kCodecProRes, 5, 3, 640, 360, 0, 25, 1,
     "codec_name=prores\nprofile=XQ\nwidth=640\nheight=360\nfield_order=progressive\nr_frame_rate=25/1\n"},
    {"imx 50 625", kImxArgs("50M"), "m2v", "720x608", kCodecImx, 802, 0, 720, 608, 1, 25, 1,
     "codec_name=mpeg2video\nprofile=4:2:2\nwidth=720\nheight=608\nfield_order=tt\nr_frame_rate=25/1\n", {2}, false,
     250000},
    {"imx 30 525", kImxArgs("30M"), "m2v", "720x512", kCodecImx, 800, 0, 720, 512, 1, 30000, 1001,
     "codec_name=mpeg2video\nprofile=4:2:2\nwidth=720\nheight=512\nfield_order=tt\nr_frame_rate=30000/1001\n", {2},
     false, 125125, ""},
    {"xdcam hd422 1080i", {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "50M", "-minrate", "50M", "-maxrate",
                           "50M", "-bufsize", "17825792", "-g", "12", "-bf", "2", "-flags", "+ildct+ilme", "-top", "1"},
     "m2v", "1920x1080", kCodecXdcam, 500, 0, 1920, 1080, 1, 25, 1,
     "codec_name=mpeg2video\nprofile=4:2:2\nwidth=1920\nheight=1080\nfield_order=tt\nr_frame_rate=25/1\n",
     {2}, true, 0, ""},
    {"avc-intra 100 1080i", {"-c:v", "libx264", "-avcintra-class", "100", "-pix_fmt", "yuv422p10", "-flags", "+ildct+ilme"},
     "h264", "1920x1080", kCodecAvcIntra, 401, 2, 1920, 1080, 1, 25, 1,
     "codec_name=h264\nprofile=High 4:2:2 Intra\nwidth=1920\nheight=1080\nfield_order=tt\nr_frame_rate=25/1\n"},
};

std::string streamFields(const fs::path& file) {
  return vorlan::test::ffprobe(file, {"-select_streams", "0", "-show_entries",
                                      "stream=codec_name,profile,width,height,r_frame_rate,field_order", "-of",
                                      "default=nw=1"});
}

std::string packetCount(const fs::path& file) {
  return vorlan::test::ffprobe(file, {"-select_streams", "0", "-count_packets", "-show_entries",
                                      "stream=nb_read_packets", "-of", "default=nw=1:nk=1"});
}

std::string tag(const fs::path& file, const std::string& entry) {
  return vorlan::test::ffprobe(file, {"-show_entries", entry, "-of", "csv=p=0"});
}

class PictureClipTest : public OpAtomWriterTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(PictureClipTest, ReadsAsWrittenInFfmpegAndMediainfo) {
  const PictureCase& c = GetParam();
  {
    for (int32_t channels : c.channels) {
      SCOPED_TRACE(channels);
      ClipJob job;
      job.codec = c.codec;
      job.quality = c.quality;
      job.pixelFormat = c.pixelFormat;
      job.width = c.width;
      job.height = c.height;
      job.interlaced = c.interlaced;
      job.rateNumerator = c.rateNumerator;
      job.rateDenominator = c.rateDenominator;
      const std::string rate = std::to_string(c.rateNumerator) + "/" + std::to_string(c.rateDenominator);
      job.frames = encodedFrames(4, c.size, rate, c.encoder, c.ext);
      if (c.longGop) op1a::test::describeMpeg2Frames(job.frames);
      // D-10 frames are of one size, as the IMX encoder pads them.
      if (c.codec == kCodecImx)
        for (CodedFrame& f : job.frames) f.bytes.resize(c.imxFrameBytes, 0);
      if (channels != 0) job.audioRecords = {channels / 2, channels - channels / 2};
      job.startTimecode = 36000 * ((c.rateNumerator + c.rateDenominator / 2) / c.rateDenominator);  // 10:00:00:00
      size_t samples = 0;
      for (int32_t n = 0; n < 4; ++n) samples += static_cast<size_t>(trv::audioSamplesPerFrame(n, c.rateNumerator, c.rateDenominator));
      job.pcm = op1a::test::testPcm(samples, channels, 24);
      const fs::path folder = dir_ / ("clip " + std::to_string(channels));
      const std::string base = "clip " + std::to_string(channels);
      const ClipResult r = runClip(job, folder);
      for (uint32_t s : r.processStatus) EXPECT_EQ(s, kStatusOk);
      ASSERT_EQ(r.endStatus, kStatusOk);
      std::set<std::string> names{base + "_V01.mxf", base + ".aaf"};
      for (int32_t a = 1; a <= channels; ++a) names.insert(base + "_A0" + std::to_string(a) + ".mxf");
      EXPECT_EQ(folderNames(folder), names);

      const fs::path video = folder / (base + "_V01.mxf");
      EXPECT_EQ(streamFields(video), c.expected);
      EXPECT_EQ(packetCount(video), "4\n");
      std::vector<std::string> fed;
      for (const CodedFrame& f : job.frames) fed.push_back(md5Hex(f.bytes.data(), f.bytes.size()));
      EXPECT_EQ(packetMd5s(video), fed);
      EXPECT_EQ(ffmpegErrors(video), "");
      const std::string material = tag(video, "format_tags=material_package_umid");
      EXPECT_EQ(vorlan::test::ffprobe(video, {"-select_streams", "0", "-show_entries", "stream_tags=reel_name,timecode", "-of", "default=nw=1:nk=1"}), base + "\n10:00:00:00\n");
      const std::string info = run("/usr/bin/mediainfo", {"--Inform=General;%Format_Profile%|%Duration%|%IsTruncated%|", video.string()}) +
                               run("/usr/bin/mediainfo", {"--Inform=Video;%Format_Settings_Wrapping%|", video.string()}) +
                               run("/usr/bin/mediainfo", {"--Inform=Other;%TimeCode_FirstFrame%", video.string()});
      // Complete: no IsTruncated.
      EXPECT_EQ(info, "OP-Atom|" + std::to_string(4000 * c.rateDenominator / c.rateNumerator) + "||\n" + c.wrapping + "|\n10:00:00:00\n");
      for (int32_t a = 0; a < channels; ++a) {
        const fs::path sound = folder / (base + "_A0" + std::to_string(a + 1) + ".mxf");
        const std::vector<uint8_t> channel = channelOf(job.pcm, channels, 3, a);
        EXPECT_EQ(run("/usr/bin/ffmpeg", {"-v", "error", "-i", sound.string(), "-map", "0:a", "-c:a", "pcm_s24le", "-f",
                                          "s24le", "-"}).size(), channel.size());
        EXPECT_EQ(run("/usr/bin/ffmpeg", {"-v", "error", "-i", sound.string(), "-map", "0:a", "-c:a", "pcm_s24le",
                                          "-f", "md5", "-"}),
                  "MD5=" + md5Hex(channel.data(), channel.size()) + "\n");
        EXPECT_EQ(ffmpegErrors(sound), "");
        EXPECT_EQ(run("/usr/bin/mediainfo", {"--Inform=General;%IsTruncated%|", sound.string()}), "|\n");
        EXPECT_EQ(tag(sound, "format_tags=material_package_umid"), material);
      }
    }
  }
}

void PrintTo(const PictureCase& c, std::ostream* out) { *out << c.name; }

INSTANTIATE_TEST_SUITE_P(Formats, PictureClipTest, ::testing::ValuesIn(kPictureCases),
                         [](const ::testing::TestParamInfo<PictureCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace vorlan::opatom::test

namespace vorlan::opatom::test {
namespace {

// The same DNxHR frames and PCM through FFmpeg's own OP-Atom muxer (one
// stream per run): the same packets and stream fields.
TEST_F(OpAtomWriterTest, MatchesFfmpegsOpAtomMuxerOnTheSameFramesAndPcm) {
  ClipJob job;
  job.codec = kCodecDnxhr;
  job.quality = 201;
  job.width = 960;
  job.height = 540;
  job.frames = encodedFrames(4, "960x540", "25", {"-c:v", "dnxhd", "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p"}, "dnxhr");
  job.audioRecords = {2};
  job.pcm = op1a::test::testPcm(4 * 1920, 2, 24);
  const fs::path folder = dir_ / "ours";
  ASSERT_EQ(runClip(job, folder).endStatus, kStatusOk);

  std::string frames;
  for (const CodedFrame& f : job.frames) frames.append(f.bytes.begin(), f.bytes.end());
  vorlan::test::writeFile(dir_ / "frames.dnxhd", frames);
  const std::vector<uint8_t> left = channelOf(job.pcm, 2, 3, 0);
  vorlan::test::writeFile(dir_ / "left.s24le", std::string(left.begin(), left.end()));
  run("/usr/bin/ffmpeg", {"-v", "error", "-f", "dnxhd", "-framerate", "25", "-i", (dir_ / "frames.dnxhd").string(), "-c",
                          "copy", "-f", "mxf_opatom", (dir_ / "theirs_v.mxf").string()});
  run("/usr/bin/ffmpeg", {"-v", "error", "-f", "s24le", "-ar", "48000", "-ac", "1", "-i", (dir_ / "left.s24le").string(),
                          "-c", "copy", "-f", "mxf_opatom", "-mxf_audio_edit_rate", "25", (dir_ / "theirs_a.mxf").string()});
  const std::string videoFields = "stream=codec_name,profile,width,height,r_frame_rate,field_order,time_base,duration_ts,pix_fmt";
  const std::string soundFields = "stream=codec_name,sample_rate,channels,bits_per_sample,time_base,duration_ts";
  auto fields = [](const fs::path& f, const std::string& entries) {
    return vorlan::test::ffprobe(f, {"-select_streams", "0", "-show_entries", entries, "-of", "default=nw=1"});
  };
  EXPECT_EQ(fields(folder / "ours_V01.mxf", videoFields), fields(dir_ / "theirs_v.mxf", videoFields));
  EXPECT_EQ(packetMd5s(folder / "ours_V01.mxf"), packetMd5s(dir_ / "theirs_v.mxf"));
  EXPECT_EQ(fields(folder / "ours_A01.mxf", soundFields), fields(dir_ / "theirs_a.mxf", soundFields));
  const std::string ours = run("/usr/bin/ffmpeg", {"-v", "error", "-i", (folder / "ours_A01.mxf").string(), "-f", "s24le", "-"});
  const std::string theirs = run("/usr/bin/ffmpeg", {"-v", "error", "-i", (dir_ / "theirs_a.mxf").string(), "-f", "s24le", "-"});
  EXPECT_TRUE(ours == theirs);
  // Their labels: frame-wrapped VC-3 and AES/BWF elements; ours the clip
  // wrapping Avid reads.
  EXPECT_NE(run("/usr/bin/mediainfo", {"--Inform=Video;%Format_Settings_Wrapping%", (dir_ / "theirs_v.mxf").string()}),
            run("/usr/bin/mediainfo", {"--Inform=Video;%Format_Settings_Wrapping%", (folder / "ours_V01.mxf").string()}));
}

// A DNxHR frame holds the whole picture at its own depth: coded from
// interlaced pictures of another depth (a 10-bit 1080i ProRes source made
// DNxHR HQ), the picture file still shows the frame's lines and depth, as
// FFmpeg's OP-Atom muxer shows them for the same frames (mediainfo shows
// a container depth only where the descriptor differs from the stream).
TEST_F(OpAtomWriterTest, DnxhrPictureShowsTheFramesSizeAndDepth) {
  const struct {
    const char* profile;
    const char* pixFmt;
    int32_t quality, chainPixelFormat;
  } cases[] = {{"dnxhr_hq", "yuv422p", 202, kPixelFormatYuv10}, {"dnxhr_hqx", "yuv422p10", 203, kPixelFormatYuv8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    ClipJob job;
    job.codec = kCodecDnxhr;
    job.quality = c.quality;
    job.pixelFormat = c.chainPixelFormat;
    job.width = 960;
    job.height = 540;
    job.interlaced = 1;
    job.frames =
        encodedFrames(2, "960x540", "25", {"-c:v", "dnxhd", "-profile:v", c.profile, "-pix_fmt", c.pixFmt}, "dnxhr");
    const std::string base = std::string(c.profile) + "_clip";
    const ClipResult r = runClip(job, dir_ / base);
    for (uint32_t s : r.processStatus) EXPECT_EQ(s, kStatusOk);
    ASSERT_EQ(r.endStatus, kStatusOk);

    std::string frames;
    for (const CodedFrame& f : job.frames) frames.append(f.bytes.begin(), f.bytes.end());
    const fs::path theirs = dir_ / (base + "_theirs.mxf"), coded = dir_ / (base + ".dnxhd");
    vorlan::test::writeFile(coded, frames);
    run("/usr/bin/ffmpeg", {"-v", "error", "-f", "dnxhd", "-framerate", "25", "-i", coded.string(), "-c", "copy", "-f",
                            "mxf_opatom", theirs.string()});
    const std::string picture = "--Inform=Video;%Width%x%Height%|%BitDepth%|%BitDepth_Container%|%ScanType%";
    EXPECT_EQ(run("/usr/bin/mediainfo", {picture, (dir_ / base / (base + "_V01.mxf")).string()}),
              run("/usr/bin/mediainfo", {picture, theirs.string()}));
    EXPECT_EQ(run("/usr/bin/mediainfo", {picture, theirs.string()}).substr(0, 8), "960x540|");
  }
}

// Drop-frame time code exists only at rates of the 30 family (29.97, 59.94):
// a source's drop flag at 25 frames a second leaves the clip's time code
// non-drop (FFmpeg shows no time code at all for a drop-frame one at 25), its
// start kept.
TEST_F(OpAtomWriterTest, DropFlagIsWrittenOnlyAtRatesThatDropFrames) {
  const struct {
    int32_t numerator, denominator;
    const char* timecode;
  } cases[] = {{25, 1, "10:00:00:00"}, {30000, 1001, "10:00:00;00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timecode);
    ClipJob job;
    job.codec = kCodecDnxhr;
    job.quality = 201;
    job.width = 960;
    job.height = 540;
    job.rateNumerator = c.numerator;
    job.rateDenominator = c.denominator;
    const std::string rate = std::to_string(c.numerator) + "/" + std::to_string(c.denominator);
    job.frames =
        encodedFrames(2, "960x540", rate, {"-c:v", "dnxhd", "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p"}, "dnxhr");
    const int32_t nominal = (c.numerator + c.denominator / 2) / c.denominator;
    const trv::TimeFields ten{.hours = 10, .dropFlag = c.denominator == 1001 ? 1 : 0};
    job.startTimecode = static_cast<int32_t>(trv::timecodeToFrames(ten, nominal));
    job.dropFrame = 1;
    const fs::path folder = dir_ / ("drop " + std::to_string(nominal));
    ASSERT_EQ(runClip(job, folder).endStatus, kStatusOk);
    const fs::path video = folder / ("drop " + std::to_string(nominal) + "_V01.mxf");
    EXPECT_EQ(vorlan::test::ffprobe(video, {"-select_streams", "0", "-show_entries", "stream_tags=timecode", "-of",
                                            "default=nw=1:nk=1"}),
              std::string(c.timecode) + "\n");
    EXPECT_EQ(run("/usr/bin/mediainfo", {"--Inform=Other;%TimeCode_FirstFrame%", video.string()}),
              std::string(c.timecode) + "\n");
  }
}

}  // namespace
}  // namespace vorlan::opatom::test

namespace vorlan::opatom::test {
namespace {

// The split of interleaved PCM into one run per channel, every width and
// channel count the writer meets, the last sample frame included.
TEST(OpAtomChannelSplit, EveryChannelsSamplesInOrder) {
  for (size_t width : {1, 2, 3, 4})
    for (size_t channels : {1, 2, 3, 8})
      for (size_t samples : {1, 2, 3, 1600, 1601}) {
        std::vector<uint8_t> in(samples * channels * width);
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + i / 251);
        std::vector<uint8_t> out(in.size(), 0xEE);
        ASSERT_TRUE(splitChannels(in.data(), channels, samples, width, out.data()));
        for (size_t c = 0; c < channels; ++c)
          for (size_t s = 0; s < samples; ++s)
            for (size_t b = 0; b < width; ++b)
              ASSERT_EQ(out[(c * samples + s) * width + b], in[(s * channels + c) * width + b])
                  << width << " " << channels << " " << samples;
      }
  uint8_t one = 0;
  EXPECT_FALSE(splitChannels(&one, 1, 1, 5, &one));
}

// The split against a byte-by-byte one, for the layouts the vector code
// takes and those it leaves, short runs and the tails of long ones, source
// and destination at odd addresses; the bytes before and after the
// destination stay as they were.
TEST(OpAtomChannelSplit, SameBytesAsByteByByteAtAnyAlignment) {
  constexpr size_t kGuard = 32;
  for (size_t width : {1, 2, 3, 4})
    for (size_t channels : {1, 2, 3, 8, 16})
      for (size_t samples : {0, 1, 2, 3, 15, 16, 17, 63, 64, 65, 1000, 1920})
        for (size_t sourceOffset : {0, 1, 3})
          for (size_t destinationOffset : {0, 1, 5}) {
            const size_t bytes = samples * channels * width;
            // The source exactly as long as it is, past a buffer's start.
            std::vector<uint8_t> source(sourceOffset + bytes);
            for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 131 + i / 253 + 17);
            std::vector<uint8_t> out(destinationOffset + kGuard + bytes + kGuard, 0xA5), expected = out;
            uint8_t* runs = expected.data() + destinationOffset + kGuard;
            for (size_t s = 0; s < samples; ++s)
              for (size_t c = 0; c < channels; ++c)
                for (size_t b = 0; b < width; ++b)
                  runs[(c * samples + s) * width + b] = source[sourceOffset + (s * channels + c) * width + b];
            ASSERT_TRUE(splitChannels(source.data() + sourceOffset, channels, samples, width,
                                      out.data() + destinationOffset + kGuard));
            ASSERT_EQ(out, expected) << width << " bytes, " << channels << " channels, " << samples << " samples, at +"
                                     << sourceOffset << " and +" << destinationOffset;
          }
}

}  // namespace
}  // namespace vorlan::opatom::test
