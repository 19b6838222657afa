// The engine's jobs with the real plug-ins of the runnable tree: a ProRes
// 422 HQ MOV with time code and eight PCM channels, made by ffmpeg, becomes
// a ProRes LT MOV that FFmpeg reads back with the right stream layout, time
// code and picture quality, and with the audio bit for bit; a rewrap that
// keeps every coded packet; a DPX sequence in its colours, also scaled to
// another size; a ProRes 4444 scaled, and coded again from 16-bit RGB;
// channels extracted into WAV files; a tape of black frames; inserts into
// OP1a files, coded and re-coded into long GOPs.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "completion_sink.h"
#include "concatenation_run.h"
#include "trv/glue/timecode.h"
#include "trv/sdk.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vorlan::test::fixture;
using vorlan::test::FixtureRecipe;

// The tool's sink: keeps the final status.
using chaintest::Completion;

FixtureRecipe proresHqEightChannels() {
  std::string channels;
  for (int c = 0; c < 8; ++c) channels += (c ? "|" : "") + std::string("0.3*sin(2*PI*") + std::to_string(300 + 110 * c) + "*t)";
  return {"prores_hq_8ch_tc.mov",
          {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i",
           "aevalsrc=" + channels + ":s=48000", "-t", "0.48", "-c:v", "prores_ks", "-profile:v", "3",
           "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s24le", "-timecode", "10:00:00:00"}};
}

std::string ffmpegText(const std::vector<std::string>& args) {
  auto result = vorlan::test::runProgram("/usr/bin/ffmpeg", args);
  return result.out + result.err;
}

std::string audioMd5(const fs::path& file) {
  const std::string out =
      ffmpegText({"-v", "error", "-i", file.string(), "-map", "0:a:0", "-c:a", "pcm_s24le", "-f", "md5", "-"});
  return out.substr(0, out.find('\n'));
}

class RealChains : public ::testing::Test {
 protected:
  void SetUp() override {
    core_ = std::make_unique<vorlan::core::TRVCoreImpl>(
        vorlan::fromUtf8((dir_ / "engine.log").string()).c_str(), (vorlan::test::distDir() / "plugins" / "plugin").string(),
        vorlan::core::engineStageMakers());
    sink_ = new Completion;
  }
  void TearDown() override {
    core_.reset();
    trv::safeRelease(&sink_);
  }
  vorlan::test::TempDir dir_{"vorlan-real-chain"};
  std::unique_ptr<vorlan::core::TRVCoreImpl> core_;
  Completion* sink_ = nullptr;
};

// The settings the transcode tool gives every MOV target.
void setUpLikeTheTool(TRVTranscoder* job, TRVFileInfo* info) {
  job->setOutputSize(info->getWidth(), info->getHeight(), info->isInterlaced());
  job->setPixelAspectRatio(3);
  job->setFrameRate(info->getRateNumerator(), info->getRateDenominator());
  job->setTimecode(info->getTcTimebase(), static_cast<uint32_t>(info->getTimecode()), info->getDropFlag());
}

TEST_F(RealChains, ProResHqBecomesProResLtWithTimecodeAndExactAudio) {
  const fs::path source = fixture(proresHqEightChannels());
  const fs::path target = dir_ / "lt.mov";
  TRVFileInfo* info = nullptr;
  ASSERT_EQ(core_->createFileInfo(&info, vorlan::fromUtf8(source.string()).c_str()), kStatusOk);
  TRVTranscoder* job = nullptr;
  ASSERT_EQ(core_->createTranscoder(&job, sink_, kWrapperMov, kCodecProRes, kPixelFormatYuv10, 24, 8,
                                    vorlan::fromUtf8(source.string()).c_str(),
                                    vorlan::fromUtf8(target.string()).c_str(), 4, false),
            kStatusOk);
  job->setCodec(2, kCodecProRes, 0);  // LT
  setUpLikeTheTool(job, info);
  const int32_t map[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  job->setAudioTrack(0, 8, map, 0, 24, 0, 0);
  for (int32_t c = 0; c < 8; ++c) job->setAudioRoute(c, c);
  const uint32_t frames = static_cast<uint32_t>(info->getDuration());
  ASSERT_EQ(job->start(0, frames), kStatusOk);
  EXPECT_EQ(sink_->wait(), 0);
  job->release();
  info->release();
  ASSERT_TRUE(fs::exists(target));

  const std::string video = vorlan::test::ffprobe(
      target, {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
               "stream=codec_name,codec_tag_string,width,height,r_frame_rate,nb_read_frames", "-of", "compact"});
  EXPECT_NE(video.find("codec_name=prores"), std::string::npos) << video;
  EXPECT_NE(video.find("codec_tag_string=apcs"), std::string::npos) << video;
  EXPECT_NE(video.find("width=640|height=360"), std::string::npos) << video;
  EXPECT_NE(video.find("r_frame_rate=25/1"), std::string::npos) << video;
  EXPECT_NE(video.find("nb_read_frames=12"), std::string::npos) << video;
  const std::string timecode =
      vorlan::test::ffprobe(target, {"-v", "error", "-show_entries", "stream_tags=timecode", "-of", "compact"});
  EXPECT_NE(timecode.find("timecode=10:00:00:00"), std::string::npos) << timecode;
  const std::string audio = vorlan::test::ffprobe(
      target, {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name,channels,sample_rate",
               "-of", "compact"});
  EXPECT_NE(audio.find("channels=8"), std::string::npos) << audio;
  EXPECT_EQ(audioMd5(target), audioMd5(source));

  const std::string psnr = ffmpegText({"-v", "info", "-i", target.string(), "-i", source.string(), "-lavfi",
                                       "[0:v][1:v]psnr", "-f", "null", "-"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(psnr, m, std::regex("average:([0-9.]+|inf)"))) << psnr;
  EXPECT_TRUE(m[1] == "inf" || std::stod(m[1]) >= 45.0) << psnr;
}

}  // namespace

namespace {

FixtureRecipe h264Movie() {
  return {"h264_pcm_tc.mov",
          {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-f", "lavfi", "-i",
           "sine=frequency=1000:sample_rate=48000", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "10",
           "-c:a", "pcm_s24le", "-ac", "2", "-timecode", "01:00:00:00"}};
}

std::string packetMd5s(const fs::path& file) {
  std::string out = ffmpegText({"-v", "error", "-i", file.string(), "-map", "0:v", "-c", "copy", "-f", "framemd5", "-"});
  // Only the packet lines: the header names the file's own time base.
  std::string packets;
  for (size_t at = 0, end; at < out.size(); at = end + 1) {
    end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (!line.empty() && line[0] != '#') packets += line.substr(line.rfind(',') + 1) + "\n";
  }
  return packets;
}

TEST_F(RealChains, RewrapCopiesThePacketsUnchanged) {
  const fs::path source = fixture(h264Movie());
  const fs::path target = dir_ / "rewrap.mov";
  TRVFileInfo* info = nullptr;
  ASSERT_EQ(core_->createFileInfo(&info, vorlan::fromUtf8(source.string()).c_str()), kStatusOk);
  TRVRewrapper* job = nullptr;
  ASSERT_EQ(core_->getRewraper(&job, sink_, kWrapperMov, 0, vorlan::fromUtf8(source.string()).c_str(),
                               vorlan::fromUtf8(target.string()).c_str(), 2, 24, 0, nullptr, nullptr, false),
            kStatusOk);
  job->setTimecode(info->getTimebase(), static_cast<uint32_t>(info->getTimecode()), info->getDropFlag(),
                   info->getTcTimebase());
  job->setFrameCount(static_cast<uint32_t>(info->getDuration()));
  const int32_t map[2] = {0, 1};
  job->setAudioTrack(0, 2, map, 0, 24, 0);
  for (int32_t c = 0; c < 2; ++c) job->setAudioRoute(c, c);
  ASSERT_EQ(job->start(), kStatusOk);
  EXPECT_EQ(sink_->wait(), 0);
  job->release();
  info->release();
  ASSERT_TRUE(fs::exists(target));
  EXPECT_EQ(packetMd5s(target), packetMd5s(source));
  EXPECT_EQ(audioMd5(target), audioMd5(source));
}

// The engine's insert job into an OP1a file that ffmpeg made, through the
// OP1a insert writer: three DNxHD pictures of a MOV of the same coding go
// over target frames 4 to 6, packet for packet; every other packet, the
// sound and the file's size stay.
fs::path dnxhd(const std::string& name, const std::string& picture, const std::string& container) {
  return fixture({name,
                  {"-f", "lavfi", "-i", picture + "size=1920x1080:rate=25", "-f", "lavfi", "-i",
                   "sine=sample_rate=48000", "-t", "0.4", "-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p",
                   "-c:a", "pcm_s24le", "-f", container}});
}

TEST_F(RealChains, CodedInsertIntoAnOp1aFileReplacesItsRange) {
  const fs::path original = dnxhd("insert_dnxhd_10_target.mxf", "testsrc2=", "mxf");
  const fs::path source = dnxhd("insert_dnxhd_10_source.mov", "color=c=red:", "mov");
  const fs::path target = dir_ / ("target" + original.extension().string());
  fs::copy_file(original, target);
  TRVInserter* job = nullptr;
  ASSERT_EQ(core_->insert(&job, sink_, vorlan::fromUtf8(source.string()).c_str(),
                          vorlan::fromUtf8(target.string()).c_str(), kInsertVideo, 1),
            kStatusOk);
  EXPECT_EQ(job->setSourceStart(0), kStatusOk);
  EXPECT_EQ(job->setTargetPosition(4), kStatusOk);
  EXPECT_EQ(job->setLastOffset(2), kStatusOk);
  ASSERT_EQ(job->start(), kStatusOk);
  EXPECT_EQ(sink_->wait(), 0);
  job->release();
  EXPECT_EQ(fs::file_size(target), fs::file_size(original));
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(at, end - at));
    }
    return out;
  };
  const auto before = lines(packetMd5s(original)), after = lines(packetMd5s(target)), inserted = lines(packetMd5s(source));
  ASSERT_EQ(after.size(), before.size());
  for (size_t p = 0; p < after.size(); ++p)
    EXPECT_EQ(after[p], p >= 4 && p < 7 ? inserted[p - 4] : before[p]) << "packet " << p;
  EXPECT_EQ(audioMd5(target), audioMd5(original));
  EXPECT_EQ(ffmpegText({"-v", "error", "-xerror", "-i", target.string(), "-f", "null", "-"}), "");
}

// The MD5s of ffmpeg's framemd5 lines, one a frame.
std::vector<std::string> framemd5s(const std::string& out) {
  std::vector<std::string> md5s;
  for (size_t at = 0, end; at < out.size(); at = end + 1) {
    end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (!line.empty() && line[0] != '#') md5s.push_back(line.substr(line.rfind(',') + 1));
  }
  return md5s;
}

// The MD5 of each decoded picture, in display order.
std::vector<std::string> pictureMd5s(const fs::path& file) {
  return framemd5s(ffmpegText({"-v", "error", "-i", file.string(), "-map", "0:v", "-f", "framemd5", "-"}));
}

// The smallest PSNR of frames from..from+count-1 of a against b's from bFrom.
double leastPsnr(const fs::path& a, uint32_t from, const fs::path& b, uint32_t bFrom, uint32_t count) {
  auto range = [](uint32_t first, uint32_t n) {
    return "trim=start_frame=" + std::to_string(first) + ":end_frame=" + std::to_string(first + n) +
           ",setpts=PTS-STARTPTS,format=yuv422p";
  };
  const std::string text = ffmpegText({"-v", "info", "-i", a.string(), "-i", b.string(), "-lavfi",
                                       "[0:v]" + range(from, count) + "[a];[1:v]" + range(bFrom, count) +
                                           "[b];[a][b]psnr=stats_file=-",
                                       "-f", "null", "-"});
  double least = 1000;
  int frames = 0;
  const std::regex line("psnr_avg:([0-9.]+|inf)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it, ++frames)
    if ((*it)[1] != "inf") least = std::min(least, std::stod((*it)[1]));
  return frames == int(count) ? least : -1;
}

// The first sound track's 24-bit samples as FFmpeg decodes them.
std::string monoPcm(const fs::path& file) {
  return vorlan::test::runProgram("/usr/bin/ffmpeg",
                                  {"-v", "error", "-i", file.string(), "-map", "0:a:0", "-f", "s24le", "-"})
      .out;
}

// The concatenate job over a DNxHD OP1a base that FFmpeg made, writing a new
// OP1a file through the OP1a writer: cuts, inserts and replacements from a
// DNxHD movie, each picture the base's or the source's in the order the
// operations give, FFmpeg decoding the file cleanly; where the base's sound
// stays it is the base's, two samples late as the OP1a writer lays it.
TEST_F(RealChains, ConcatenationOfAnOp1aBase) {
  using chaintest::frames;
  using chaintest::join;
  const fs::path base = dnxhd("insert_dnxhd_10_target.mxf", "testsrc2=", "mxf");
  const fs::path source = dnxhd("insert_dnxhd_10_source.mov", "color=c=red:", "mov");
  const auto B = pictureMd5s(base), S = pictureMd5s(source);
  ASSERT_EQ(B.size(), 10u);
  const struct {
    const char* name;
    std::vector<chaintest::Operation> ops;
    chaintest::Pictures expected;
    bool baseSound;  // the base's sound stays
  } cases[] = {
      {"no operation", {}, B, true},
      {"cut", {{3, 0, false, 0, 0, 3, 2}}, join({frames(B, 0, 3), frames(B, 5, 5)}), false},
      {"insert", {{4, 3, true, 1, 4, 3, 0}}, join({frames(B, 0, 3), frames(S, 1, 4), frames(B, 3, 7)}), false},
      {"pictures replaced", {{4, 1, true, 0, 4, 6, 4}}, join({frames(B, 0, 6), frames(S, 0, 4)}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir_ / (std::string(c.name) + ".mxf");
    ASSERT_EQ(chaintest::concatenate(core_.get(), base, source, out, c.ops), kStatusOk);
    EXPECT_EQ(pictureMd5s(out), c.expected);
    if (c.baseSound) {
      // The OP1a writer starts its sound with two samples of silence.
      const std::string theirs = monoPcm(base), ours = monoPcm(out);
      ASSERT_EQ(ours.size(), theirs.size());
      EXPECT_TRUE(ours == std::string(6, '\0') + theirs.substr(0, theirs.size() - 6));
    }
    EXPECT_EQ(ffmpegText({"-v", "error", "-xerror", "-i", out.string(), "-f", "null", "-"}), "");
  }
}

// The concatenate job over JPEG 2000 OP1a bases that FFmpeg made, as they
// come with sound: the base alone, and frames of a DNxHD movie coded anew by
// the JPEG 2000 encoder, inserted, over the base's pictures, or generated
// black; each base picture where the operations put it, each coded one the
// source's, and FFmpeg decodes the file cleanly. FFmpeg codes 10-bit 4:2:2
// as 16-bit RGB, which the job copies but does not code into.
TEST_F(RealChains, ConcatenationOfAJpeg2000Op1aBase) {
  auto base = [](const std::string& name, const char* pixels) {
    return fixture({name,
                    {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i",
                     "sine=sample_rate=48000", "-t", "0.4", "-c:v", "jpeg2000", "-pix_fmt", pixels, "-c:a",
                     "pcm_s24le", "-f", "mxf"}});
  };
  const fs::path base8 = base("concatenate_j2k_yuv422p_base.mxf", "yuv422p");
  const fs::path base10 = base("concatenate_j2k_yuv422p10_base.mxf", "yuv422p10le");
  const fs::path source = dnxhd("insert_dnxhd_10_source.mov", "color=c=red:", "mov");
  const struct {
    const char* name;
    const fs::path& base;
    std::vector<chaintest::Operation> ops;
    std::vector<int> order;  // base frame n, or -1 - n for source frame n, -100 for a generated one
  } cases[] = {
      {"no operation, 8 bits", base8, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"no operation, 10 bits", base10, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"insert", base8, {{4, 3, true, 1, 4, 3, 0}}, {0, 1, 2, -2, -3, -4, -5, 3, 4, 5, 6, 7, 8, 9}},
      {"pictures replaced", base8, {{4, 1, true, 0, 4, 6, 4}}, {0, 1, 2, 3, 4, 5, -1, -2, -3, -4}},
      {"generated", base8, {{1, 7, false, 0, 3, 2, 0}}, {0, 1, -100, -100, -100, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir_ / (std::string(c.name) + ".mxf");
    ASSERT_EQ(chaintest::concatenate(core_.get(), c.base, source, out, c.ops), kStatusOk);
    EXPECT_EQ(ffmpegText({"-v", "error", "-xerror", "-i", out.string(), "-f", "null", "-"}), "");
    const auto B = pictureMd5s(c.base), ours = pictureMd5s(out);
    ASSERT_EQ(ours.size(), c.order.size());
    for (size_t k = 0; k < ours.size(); ++k) {
      SCOPED_TRACE("output frame " + std::to_string(k));
      const int from = c.order[k];
      if (from >= 0) {
        EXPECT_EQ(ours[k], B[size_t(from)]);
      } else if (from == -100) {
        EXPECT_EQ(std::count(B.begin(), B.end(), ours[k]), 0);
      } else {
        EXPECT_GE(leastPsnr(out, uint32_t(k), source, uint32_t(-1 - from), 1), 45.0);
      }
    }
  }
}

// Re-coded pictures into long-GOP files that FFmpeg made: the engine's
// insert job widens the insert to the target's GOPs, decodes the target's
// own frames around it and codes them with the source's, and the long-GOP
// insert writer of the container puts the new GOPs in their place. Into
// XDCAM HD 422 OP1a, in closed GOPs as an XDCAM camera makes them or in
// FFmpeg's default open ones, FFmpeg decodes the file cleanly; every picture outside the re-coded GOPs is the
// target's, the inserted ones are the source's, the target's re-coded ones
// stay the target's pictures (PSNR); sound and size stay. Where the new GOPs
// cannot take the old ones' place in a MOV (key frames that do not line up
// with its sync samples, pictures that do not fit their chunks, parameter
// sets that are not the target's) the insert fails and the file is left
// byte for byte as it was.
struct RecodedInsertCase {
  const char* name;
  FixtureRecipe target;
  bool replaced;
  // Pictures of an open GOP shown before its key frame (FFmpeg's B pictures).
  uint32_t leading = 0;
  uint32_t position = 14;  // the insert's first target frame (of six)
};

void PrintTo(const RecodedInsertCase& c, std::ostream* out) { *out << c.name; }

class RecodedLongGopInsert : public RealChains, public ::testing::WithParamInterface<RecodedInsertCase> {};

std::vector<std::string> xdcamHd422(const std::string& container, bool closed = true) {
  return {"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t",
          "1.92", "-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "50M", "-minrate", "50M", "-maxrate", "50M",
          "-bufsize", "17825792", "-g", "12", "-bf", "2", "-top", "1", "-flags", closed ? "+ildct+ilme+cgop" : "+ildct+ilme",
          "-sc_threshold", "1000000000", "-c:a", "pcm_s24le", "-f", container};
}

TEST_P(RecodedLongGopInsert, ReplacesWholeGopsOfTheTarget) {
  const RecodedInsertCase& c = GetParam();
  const fs::path original = fixture(c.target);
  const fs::path source = fixture({"insert_prores_hq_1080.mov",
                                   {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "0.4", "-c:v",
                                    "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"}});
  const fs::path target = dir_ / ("target" + original.extension().string());
  fs::copy_file(original, target);
  const uint32_t kPosition = c.position, kLast = 5;
  TRVInserter* job = nullptr;
  ASSERT_EQ(core_->insert(&job, sink_, vorlan::fromUtf8(source.string()).c_str(),
                          vorlan::fromUtf8(target.string()).c_str(), kInsertVideo, 1),
            kStatusOk);
  EXPECT_EQ(job->getName(), std::string("file 2 file gop inserter"));
  EXPECT_EQ(job->setSourceStart(0), kStatusOk);
  EXPECT_EQ(job->setTargetPosition(kPosition), kStatusOk);
  EXPECT_EQ(job->setLastOffset(kLast), kStatusOk);
  ASSERT_EQ(job->start(), kStatusOk);
  const int32_t status = sink_->wait();
  job->release();
  if (!c.replaced) {
    EXPECT_NE(status, 0);
    EXPECT_EQ(vorlan::test::runProgram("/usr/bin/cmp", {target.string(), original.string()}).rawStatus, 0);
    return;
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(fs::file_size(target), fs::file_size(original));
  EXPECT_EQ(ffmpegText({"-v", "error", "-err_detect", "explode", "-xerror", "-i", target.string(), "-f", "null", "-"}),
            "");
  // The re-coded region: from the key frame before the insert to the one
  // after it, as FFmpeg finds them in the target; for open GOPs also the GOP
  // behind, as its leading pictures refer to the region. Those of the first
  // GOP and of the GOP after the region are coded anew, or lose their link.
  const std::string flags =
      ffmpegText({"-v", "info", "-i", original.string(), "-map", "0:v", "-vf", "showinfo", "-f", "null", "-"});
  std::vector<uint32_t> keys;
  const std::regex keyLine("n: *([0-9]+) .*iskey:1");
  for (auto it = std::sregex_iterator(flags.begin(), flags.end(), keyLine); it != std::sregex_iterator(); ++it)
    keys.push_back(uint32_t(std::stoul((*it)[1])));
  uint32_t from = 0, to = 0;
  for (size_t k = 0; k < keys.size(); ++k) {
    if (keys[k] <= kPosition) from = keys[k];
    if (keys[k] > kPosition + kLast && to == 0) to = c.leading > 0 && k + 1 < keys.size() ? keys[k + 1] : keys[k];
  }
  if (to == 0) to = uint32_t(pictureMd5s(original).size());
  ASSERT_GT(to, kPosition + kLast);
  // In display order: the re-coded pictures, then the leading ones of the
  // GOP behind.
  const uint32_t first = from - c.leading, recoded = to - c.leading;
  const auto before = pictureMd5s(original), after = pictureMd5s(target);
  ASSERT_EQ(after.size(), before.size());
  for (size_t f = 0; f < after.size(); ++f) {
    if (f < first || f >= to) EXPECT_EQ(after[f], before[f]) << "picture " << f;
    if (f >= first && f < recoded) EXPECT_NE(after[f], before[f]) << "picture " << f;
  }
  EXPECT_GE(leastPsnr(target, kPosition, source, 0, kLast + 1), 40.0);
  EXPECT_GE(leastPsnr(target, first, original, first, kPosition - first), 40.0);
  if (kPosition + kLast + 1 < recoded)
    EXPECT_GE(leastPsnr(target, kPosition + kLast + 1, original, kPosition + kLast + 1, recoded - kPosition - kLast - 1),
              40.0);
  EXPECT_EQ(audioMd5(target), audioMd5(original));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RecodedLongGopInsert,
    ::testing::Values(
        RecodedInsertCase{"XdcamOp1a", {"insert_xdcam_hd422_target.mxf", xdcamHd422("mxf")}, true},
        RecodedInsertCase{
            "OpenGopXdcamOp1a", {"insert_xdcam_hd422_open_target.mxf", xdcamHd422("mxf", false)}, true, 2},
        RecodedInsertCase{"XdcamOp1aLastGop", {"insert_xdcam_hd422_target.mxf", xdcamHd422("mxf")}, true, 0, 41},
        RecodedInsertCase{"XdcamMov", {"insert_xdcam_hd422_target.mov", xdcamHd422("mov")}, false},
        RecodedInsertCase{"H264Mov",
                          {"insert_h264_1080_target.mov",
                           {"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=25", "-f", "lavfi", "-i",
                            "sine=sample_rate=48000", "-t", "1.92", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g",
                            "12", "-c:a", "pcm_s24le"}},
                          false},
        // FFmpeg's default H.264: one GOP of 100 pictures, more of them after
        // the insert than the inserter holds decoded.
        RecodedInsertCase{"H264MovOneLongGop",
                          {"insert_h264_1080_long_gop_target.mov",
                           {"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=25", "-f", "lavfi", "-i",
                            "sine=sample_rate=48000", "-t", "4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                            "pcm_s24le"}},
                          false}),
    [](const ::testing::TestParamInfo<RecodedInsertCase>& info) { return std::string(info.param.name); });

// Four 640x360 10-bit DPX frames made into a ProRes MOV of the given
// quality, at the given size when one is given, set up as the tool does.
class RealDpxChains : public RealChains {
 protected:
  void transcode(const fs::path& target, int32_t pixelFormat, int32_t quality, int32_t width = 0, int32_t height = 0) {
    TRVFileInfo* info = nullptr;
    ASSERT_EQ(core_->createFileInfo(&info, vorlan::fromUtf8(folder_.string()).c_str()), kStatusOk);
    ASSERT_EQ(info->getColorSpace(), kPixelFormatRgb10Dpx);
    TRVTranscoder* job = nullptr;
    ASSERT_EQ(core_->createTranscoder(&job, sink_, kWrapperMov, kCodecProRes, pixelFormat, 24, 0,
                                      vorlan::fromUtf8(folder_.string()).c_str(),
                                      vorlan::fromUtf8(target.string()).c_str(), 2, false),
              kStatusOk);
    job->setCodec(quality, kCodecProRes, 0);
    setUpLikeTheTool(job, info);
    if (width > 0) job->setOutputSize(width, height, 0);
    ASSERT_EQ(job->start(0, static_cast<uint32_t>(info->getDuration())), kStatusOk);
    EXPECT_EQ(sink_->wait(), 0);
    job->release();
    info->release();
    ASSERT_TRUE(fs::exists(target));
  }
  std::string psnrAgainstTheSequence(const fs::path& target, const std::string& ours, const std::string& theirs) {
    std::string graph = "[0:v]";
    graph.append(ours).append("format=gbrp10le[a];[1:v]").append(theirs).append("format=gbrp10le[b];[a][b]psnr");
    return ffmpegText({"-v", "info", "-i", target.string(), "-f", "image2", "-i", (folder_ / "frame_%05d.dpx").string(),
                       "-lavfi", graph, "-f", "null", "-"});
  }
  static constexpr int32_t kFrames = 4;
  const fs::path folder_ = vorlan::test::fixtureSequence(
      {"frame_%05d.dpx", {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-frames:v", "4", "-pix_fmt",
                          "gbrp10be"}});
};

void expectPsnrAtLeast(const std::string& psnr, double bound) {
  std::smatch m;
  ASSERT_TRUE(std::regex_search(psnr, m, std::regex("average:([0-9.]+|inf)"))) << psnr;
  EXPECT_TRUE(m[1] == "inf" || std::stod(m[1]) >= bound) << psnr;
}

TEST_F(RealDpxChains, DpxSequenceBecomesProResWithItsColours) {
  const fs::path target = dir_ / "from_dpx.mov";
  ASSERT_NO_FATAL_FAILURE(transcode(target, kPixelFormatRgb10, 3));  // HQ
  // The engine keeps video levels where FFmpeg expands them: a sanity
  // bound on the colours, not a codec comparison.
  expectPsnrAtLeast(psnrAgainstTheSequence(target, "", ""), 30.0);
}

// The pictures reach the scale stage in the DPX reader's own 10-bit words
// when the target keeps the source's colour space, as the transcode tool
// asks; each frame is compared with FFmpeg's bilinear scale of the same DPX.
TEST_F(RealDpxChains, ScaledDpxSequenceBecomesProResAtTheNewSize) {
  const fs::path target = dir_ / "scaled_dpx.mov";
  ASSERT_NO_FATAL_FAILURE(transcode(target, kPixelFormatRgb10Dpx, 1, 1280, 720));  // LT
  EXPECT_EQ(ffmpegText({"-v", "error", "-xerror", "-i", target.string(), "-f", "null", "-"}), "");
  EXPECT_EQ(vorlan::test::runProgram("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames",
                                                          "-show_entries", "stream=width,height,nb_read_frames",
                                                          "-of", "csv=p=0", target.string()})
                .out,
            "1280,720," + std::to_string(kFrames) + "\n");
  for (int32_t i = 0; i < kFrames; ++i) {
    const std::string pick = "select=eq(n\\," + std::to_string(i) + "),";
    SCOPED_TRACE("frame " + std::to_string(i));
    expectPsnrAtLeast(psnrAgainstTheSequence(target, pick, pick + "scale=1280:720:flags=bilinear,"), 30.0);
  }
}

// The frames of a DPX sequence read back by name, as the DPX reader and
// FFmpeg's glob take them, one MD5 a frame.
std::vector<std::string> frameMd5sByName(const fs::path& folder) {
  return framemd5s(ffmpegText({"-v", "error", "-f", "image2", "-pattern_type", "glob", "-i",
                               (folder / "*.dpx").string(), "-f", "framemd5", "-"}));
}

// A trim of FFmpeg's DPX sequence (no time code of its own) into a DPX
// sequence, its running time code starting where the trim tool puts it for
// a source whose time code starts at the given frame count: every frame has
// a file of its own, the files in name order are the frames in their order
// (across midnight too), each header carries the frame's time code of the
// day, and FFmpeg and MediaInfo read the files.
TEST_F(RealDpxChains, TrimIntoADpxSequenceWritesEveryFrameInItsOrder) {
  struct Case {
    const char* name;
    int64_t beforeMidnight;  // frames of the day left at the start, 0 for a start at 0
    const char* firstTimecode;
    const char* lastTimecode;
  };
  // FFmpeg's files carry no rate: the sequence counts 24 frames a second.
  for (const Case& c : {Case{"from_zero", 0, "00:00:00:00", "00:00:00:03"},
                        Case{"over_midnight", 2, "23:59:59:22", "00:00:00:01"}}) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir_ / c.name;
    TRVFileInfo* info = nullptr;
    ASSERT_EQ(core_->createFileInfo(&info, vorlan::fromUtf8(folder_.string()).c_str()), kStatusOk);
    ASSERT_EQ(info->getWrapper(), kWriterDpxSequence);
    ASSERT_EQ(info->getTimecode(), 0);
    ASSERT_EQ(info->getTimebase(), 24);
    const int64_t start = c.beforeMidnight == 0 ? 0 : trv::framesPerDay(24, false) - c.beforeMidnight;
    TRVTrimmer* job = nullptr;
    ASSERT_EQ(core_->getTrimmer(&job, sink_, info->getBitrate(), vorlan::fromUtf8(folder_.string()).c_str(),
                                vorlan::fromUtf8(target.string()).c_str(), nullptr, 0, 0, 1, nullptr, nullptr, false),
              kStatusOk);
    job->setTimecode(info->getTimebase(), static_cast<uint32_t>(start), 0, info->getTcTimebase());
    job->addSegment(0, kFrames, 0, 0, 0);
    ASSERT_EQ(job->start(), kStatusOk);
    EXPECT_EQ(sink_->wait(), 0);
    job->release();
    info->release();
    trv::safeRelease(&sink_);
    sink_ = new Completion;

    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(target)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), static_cast<size_t>(kFrames));
    const std::vector<std::string> expected = frameMd5sByName(folder_);
    ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(frameMd5sByName(target), expected);
    const auto timecodeOf = [](const fs::path& file) {
      const std::string frames = vorlan::test::ffprobe(file, {"-v", "error", "-show_frames"});
      const size_t at = frames.find("TAG:timecode=");
      return at == std::string::npos ? frames : frames.substr(at + 13, 11);
    };
    EXPECT_EQ(timecodeOf(files.front()), c.firstTimecode);
    EXPECT_EQ(timecodeOf(files.back()), c.lastTimecode);
    if (fs::exists("/usr/bin/mediainfo")) {
      EXPECT_EQ(vorlan::test::runProgram("/usr/bin/mediainfo", {"--Inform=Image;%Width%|%Height%|%BitDepth%",
                                                                files.back().string()})
                    .out,
                "640|360|10\n");
    }
  }
}

// FFmpeg's 10-bit ProRes 4444 (its decode is r210) through a 4444 target of
// the given quality, asked in pixelFormat at width x height; the target's
// ffprobe line (tag, size, frames) into probed and its frame count into
// frames.
void transcode4444(TRVCore* core, TRVFilter* sink, const fs::path& source, const fs::path& target, int32_t pixelFormat,
                   int32_t quality, int32_t width, int32_t height, std::string* probed, int32_t* frames) {
  TRVFileInfo* info = nullptr;
  ASSERT_EQ(core->createFileInfo(&info, vorlan::fromUtf8(source.string()).c_str()), kStatusOk);
  ASSERT_EQ(info->getColorSpace(), kPixelFormatRgb10);
  TRVTranscoder* job = nullptr;
  ASSERT_EQ(core->createTranscoder(&job, sink, kWrapperMov, kCodecProRes, pixelFormat, 24, 0,
                                   vorlan::fromUtf8(source.string()).c_str(),
                                   vorlan::fromUtf8(target.string()).c_str(), 2, false),
            kStatusOk);
  job->setCodec(quality, kCodecProRes, 0);
  setUpLikeTheTool(job, info);
  job->setOutputSize(width, height, 0);
  *frames = static_cast<int32_t>(info->getDuration());
  ASSERT_EQ(job->start(0, static_cast<uint32_t>(*frames)), kStatusOk);
  EXPECT_EQ(static_cast<chaintest::Completion*>(sink)->wait(), 0);
  job->release();
  info->release();
  ASSERT_TRUE(fs::exists(target));
  *probed = vorlan::test::runProgram("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames",
                                                          "-show_entries", "stream=codec_tag_string,width,height,nb_read_frames",
                                                          "-of", "csv=p=0", target.string()})
                .out;
}

FixtureRecipe proRes4444() {
  return {"prores_4444_360p25.mov",
          {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-frames:v", "4", "-c:v", "prores_ks", "-profile:v",
           "4", "-pix_fmt", "yuv444p10le"}};
}

// A ProRes 4444 source reaches the scale stage in the decoder's RGB (r210
// for FFmpeg's files, b64a for 16-bit sources); each frame of the 4444
// target at twice the size is compared with FFmpeg's bilinear scale of the
// source. The 1280x720 target is coded and tagged with the BT.709 matrix,
// the untagged 640x360 source reads as BT.601, so the pictures are compared
// in RGB.
TEST_F(RealChains, ScaledProRes4444KeepsItsPictureAtTheNewSize) {
  const fs::path source = fixture(proRes4444());
  const fs::path target = dir_ / "scaled_4444.mov";
  std::string probed;
  int32_t frames = 0;
  ASSERT_NO_FATAL_FAILURE(
      transcode4444(core_.get(), sink_, source, target, kPixelFormatRgb10, 4, 1280, 720, &probed, &frames));
  EXPECT_EQ(probed, "ap4h,1280,720,4\n");
  for (int32_t i = 0; i < frames; ++i) {
    const std::string pick = "select=eq(n\\," + std::to_string(i) + "),";
    SCOPED_TRACE("frame " + std::to_string(i));
    expectPsnrAtLeast(ffmpegText({"-v", "info", "-i", target.string(), "-i", source.string(), "-lavfi",
                                  "[0:v]" + pick + "format=gbrp10le[a];[1:v]" + pick +
                                      "scale=1280:720:flags=bilinear,format=gbrp10le[b];[a][b]psnr",
                                  "-f", "null", "-"}),
                      35.0);
  }
}

// A 4444 XQ target asked in 16-bit RGB (b64a): the decoder's r210 is
// widened to b64a on the way to the encoder, and the target's picture is
// FFmpeg's decode of the source's.
TEST_F(RealChains, ProRes4444Becomes4444XqFromSixteenBitRgb) {
  const fs::path source = fixture(proRes4444());
  const fs::path target = dir_ / "xq_from_b64a.mov";
  std::string probed;
  int32_t frames = 0;
  ASSERT_NO_FATAL_FAILURE(
      transcode4444(core_.get(), sink_, source, target, kPixelFormatB64a, 5, 640, 360, &probed, &frames));
  EXPECT_EQ(probed, "ap4x,640,360,4\n");
  expectPsnrAtLeast(ffmpegText({"-v", "info", "-i", target.string(), "-i", source.string(), "-lavfi",
                                "[0:v]format=gbrp10le[a];[1:v]format=gbrp10le[b];[a][b]psnr", "-f", "null", "-"}),
                    45.0);
}

TEST_F(RealChains, ExtractedChannelsEqualFfmpegsPan) {
  const fs::path source = fixture(proresHqEightChannels());
  const fs::path pair = dir_ / "pair.wav", single = dir_ / "single.wav";
  const std::wstring pairPath = vorlan::fromUtf8(pair.string()), singlePath = vorlan::fromUtf8(single.string());
  const wchar_t* paths[] = {pairPath.c_str(), singlePath.c_str()};
  const int32_t channels[] = {2, 1}, bits[] = {24, 24}, kinds[] = {kWrapperWav, kWrapperWav};
  const int32_t pairRoute[] = {3, 4}, singleRoute[] = {6};
  const int32_t* routes[] = {pairRoute, singleRoute};
  TRVFileInfo* info = nullptr;
  ASSERT_EQ(core_->createFileInfo(&info, vorlan::fromUtf8(source.string()).c_str()), kStatusOk);
  TRVExtractor* job = nullptr;
  ASSERT_EQ(core_->createExtractor(&job, sink_, vorlan::fromUtf8(source.string()).c_str(), 2, paths, channels, bits,
                                   routes, kinds, false),
            kStatusOk);
  job->setFrameCount(static_cast<uint32_t>(info->getDuration()));
  info->release();
  ASSERT_EQ(job->start(), kStatusOk);
  EXPECT_EQ(sink_->wait(), 0);
  job->release();
  auto md5 = [](const fs::path& file, const std::string& pan) {
    std::vector<std::string> args{"-v", "error", "-i", file.string(), "-map", "0:a"};
    if (!pan.empty()) args.insert(args.end(), {"-af", pan});
    args.insert(args.end(), {"-c:a", "pcm_s24le", "-f", "md5", "-"});
    return ffmpegText(args);
  };
  EXPECT_EQ(md5(pair, ""), md5(source, "pan=stereo|c0=c3|c1=c4"));
  EXPECT_EQ(md5(single, ""), md5(source, "pan=mono|c0=c6"));
}


TEST_F(RealChains, TapeOfBlackFramesWithSilenceAndTimecode) {
  const fs::path target = dir_ / "tape.mov";
  TRVTapeCreator* job = nullptr;
  ASSERT_EQ(core_->getTapeCreator(&job, sink_, kWrapperMov, kCodecProRes, kPixelFormatYuv10,
                                  vorlan::fromUtf8(target.string()).c_str(), false),
            kStatusOk);
  job->setCodec(3, kCodecProRes, 0);
  job->setPixelFormat(kPixelFormatYuv10);
  job->setPixelAspectRatio(3);
  job->setGeometry(640, 360, 0);
  job->setFrameRate(25, 1);
  job->setTimecode(25, 90000, 0);  // 01:00:00:00
  const int32_t map[2] = {0, 1};
  job->setAudioTrack(0, 2, map, 0, 24);
  ASSERT_EQ(job->start(10), kStatusOk);
  EXPECT_EQ(sink_->wait(), 0);
  job->release();
  const std::string streams = vorlan::test::ffprobe(
      target, {"-v", "error", "-count_frames", "-show_entries",
               "stream=codec_tag_string,width,height,channels,nb_read_frames:stream_tags=timecode", "-of", "compact"});
  EXPECT_NE(streams.find("codec_tag_string=apch|width=640|height=360"), std::string::npos) << streams;
  EXPECT_NE(streams.find("nb_read_frames=10"), std::string::npos) << streams;
  EXPECT_NE(streams.find("channels=2"), std::string::npos) << streams;
  EXPECT_NE(streams.find("timecode=01:00:00:00"), std::string::npos) << streams;
  // Black pictures and silent audio.
  const std::string levels = ffmpegText({"-v", "info", "-i", target.string(), "-vf", "signalstats,metadata=print",
                                         "-af", "astats=metadata=1", "-f", "null", "-"});
  EXPECT_NE(levels.find("lavfi.signalstats.YMAX=64"), std::string::npos);  // 10-bit black
  EXPECT_NE(levels.find("Peak level dB: -inf"), std::string::npos);
}

}  // namespace

namespace {

// A thumbnail of a frame in the middle of a ProRes movie: a BGRA picture
// of the source's size beside FFmpeg's decode of the same frame. The
// engine's RGB keeps video levels (black 16, white 235) where FFmpeg
// stretches them, so its levels are stretched before the comparison.
TEST_F(RealChains, ThumbnailEqualsFfmpegsFrame) {
  const std::string kStretch = "clip((val-16)*255/219\\,0\\,255)";
  const fs::path source = fixture(proresHqEightChannels());
  TRVThumbGenerator* generator = nullptr;
  ASSERT_EQ(core_->createThumbGenerator(&generator, vorlan::fromUtf8(source.string()).c_str()), kStatusOk);
  TRVDataSample* picture = nullptr;
  ASSERT_EQ(generator->generate(&picture, 5, 640, 360, kPixelFormatBgra8), kStatusOk);
  ASSERT_NE(picture, nullptr);
  const fs::path raw = dir_ / "thumb.bgra";
  {
    std::ofstream out(raw, std::ios::binary);
    const auto* bytes = static_cast<const char*>(picture->getBuffer(0));
    const int32_t stride = picture->getStride(0);
    for (int32_t row = 0; row < 360; ++row) out.write(bytes + static_cast<ptrdiff_t>(row) * stride, 640 * 4);
  }
  picture->release();
  generator->release();
  const std::string psnr = ffmpegText(
      {"-v", "info", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "640x360", "-i", raw.string(), "-i",
       source.string(), "-lavfi", "[1:v]select=eq(n\\,5),format=bgra[b];[0:v]format=bgra,lutrgb=r=" + kStretch + ":g=" + kStretch + ":b=" +
           kStretch + "[a];[a][b]psnr", "-f",
       "null", "-"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(psnr, m, std::regex("average:([0-9.]+|inf)"))) << psnr;
  EXPECT_TRUE(m[1] == "inf" || std::stod(m[1]) >= 40.0) << psnr;
}

}  // namespace

namespace {

FixtureRecipe proresHqHd() {
  return {"prores_hq_1080p25.mov",
          {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "4", "-c:v", "prores_ks",
           "-profile:v", "3", "-pix_fmt", "yuv422p10le", "-timecode", "10:00:00:00"}};
}

std::string readText(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// HD ProRes into the long-GOP and DNxHR encoders as the transcode tool sets
// them up. A quality the codec has no flavour for fails, and the engine log
// says which parameters were refused; the tool's names give -1 for a name it
// does not know and 3 (the ProRes code) for "HQ".
struct EncoderCase {
  const char* name;
  int32_t wrapper, codec, quality;
  int32_t status;
  const char* probed;  // ffprobe's codec and profile of a good target
  const char* logged;  // what the engine log names for a refused one
};

class RealEncoderChains : public RealChains, public ::testing::WithParamInterface<EncoderCase> {};

TEST_P(RealEncoderChains, EncodeOrFailWithTheReasonLogged) {
  const EncoderCase& c = GetParam();
  const fs::path source = fixture(proresHqHd());
  const fs::path target = dir_ / (std::string(c.name) + (c.wrapper == kWrapperMov ? ".mov" : ".mxf"));
  TRVFileInfo* info = nullptr;
  ASSERT_EQ(core_->createFileInfo(&info, vorlan::fromUtf8(source.string()).c_str()), kStatusOk);
  TRVTranscoder* job = nullptr;
  ASSERT_EQ(core_->createTranscoder(&job, sink_, c.wrapper, c.codec, info->getColorSpace(), 24, 0,
                                    vorlan::fromUtf8(source.string()).c_str(),
                                    vorlan::fromUtf8(target.string()).c_str(), 4, false),
            kStatusOk);
  job->setCodec(c.quality, c.codec, 0);
  job->setOutputSize(info->getWidth(), info->getHeight(), info->isInterlaced());
  if (c.wrapper == kWrapperMov) {
    job->setPixelAspectRatio(3);
  } else {
    job->setAspectRatio(16, 9);
    job->setAfd(2);
  }
  job->setFrameRate(info->getRateNumerator(), info->getRateDenominator());
  job->setTimecode(info->getTcTimebase(), static_cast<uint32_t>(info->getTimecode()), info->getDropFlag());
  job->start(0, static_cast<uint32_t>(info->getDuration()));
  EXPECT_EQ(sink_->wait(), c.status);
  job->release();
  info->release();
  if (c.status != kStatusOk) {
    core_.reset();  // the log is complete
    const std::string log = readText(dir_ / "engine.log");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    return;
  }
  const std::string video = vorlan::test::ffprobe(
      target, {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,profile,width,height",
               "-of", "compact"});
  EXPECT_NE(video.find(c.probed), std::string::npos) << video;
  EXPECT_NE(video.find("width=1920|height=1080"), std::string::npos) << video;
  EXPECT_EQ(ffmpegText({"-v", "error", "-xerror", "-i", target.string(), "-f", "null", "-"}), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RealEncoderChains,
    ::testing::Values(
        EncoderCase{"XdcamHd50", kWrapperMxfOp1a, kCodecXdcam, 500, kStatusOk, "codec_name=mpeg2video|profile=4:2:2", ""},
        EncoderCase{"XdcamUnknownQuality", kWrapperMxfOp1a, kCodecXdcam, -1, kStatusWrongData, "",
                    "failed to create video track, codec - 1, quality - -1, height - 1080"},
        EncoderCase{"DnxhrHq", kWrapperMov, kCodecDnxhr, 202, kStatusOk, "codec_name=dnxhd|profile=DNXHR HQ|", ""},
        EncoderCase{"DnxhrProResQuality", kWrapperMov, kCodecDnxhr, 3, kStatusEncodeFailed, "",
                    "failed to find correct id: codec - 3, quality - 3"}),
    [](const ::testing::TestParamInfo<EncoderCase>& info) { return std::string(info.param.name); });

}  // namespace
