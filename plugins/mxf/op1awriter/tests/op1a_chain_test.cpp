// The OP1a writer at the end of the engine's real chains: FFmpeg-made movies
// rewrapped packet for packet, and ProRes transcoded into the MXF codecs,
// each file read back by ffprobe, ffmpeg and mediainfo.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "completion_sink.h"
#include "trv/sdk.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vorlan::test::FixtureRecipe;

std::string run(const std::string& program, const std::vector<std::string>& args) {
  const auto r = vorlan::test::runProgram(program, args);
  return r.out + r.err;
}

std::string probe(const fs::path& file, const std::string& stream, const std::string& entries) {
  return vorlan::test::ffprobe(file, {"-v", "error", "-select_streams", stream, "-count_packets", "-show_entries",
                                      entries, "-of", "default=nw=1"});
}

// The md5 of every packet of a stream as ffmpeg copies it out.
std::string packetMd5s(const fs::path& file, const std::string& stream) {
  std::istringstream in(run("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", stream, "-c", "copy", "-f",
                                                "framemd5", "-"}));
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out += line.substr(line.rfind(',') + 1) + "\n";
  return out;
}

std::string pcm(const fs::path& file, const std::string& stream) {
  return run("/usr/bin/ffmpeg",
             {"-v", "error", "-i", file.string(), "-map", stream, "-c:a", "pcm_s24le", "-f", "s24le", "-"});
}

// The writer starts every sound track with two samples of silence (a D-10
// AES3 element adds two of its own): the target holds them, then the
// source's samples up to the source's length.
void expectSoundOfTheSource(const fs::path& target, const fs::path& source, size_t silentSamples = 2) {
  const std::string theirs = pcm(source, "0:a:0"), ours = pcm(target, "0:a:0");
  const size_t lead = silentSamples * 2 * 3;
  ASSERT_GT(theirs.size(), lead);
  ASSERT_EQ(ours.size(), theirs.size());
  EXPECT_TRUE(ours == std::string(lead, '\0') + theirs.substr(0, theirs.size() - lead));
}

std::string mediainfo(const fs::path& file, const std::string& inform) {
  return run("/usr/bin/mediainfo", {"--Inform=" + inform, file.string()});
}

std::string readText(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 1080p25 movie as ffmpeg makes it: eight frames of the given codec with
// stereo 24-bit PCM of the same length and a time code.
FixtureRecipe movie(const std::string& name, std::vector<std::string> codec, const std::string& size = "1920x1080") {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-f", "lavfi", "-i",
                                   "sine=frequency=1000:sample_rate=48000", "-t", "0.32", "-ac", "2"};
  args.insert(args.end(), codec.begin(), codec.end());
  args.insert(args.end(), {"-c:a", "pcm_s24le", "-timecode", "10:00:00:00"});
  return {name, args};
}

class Op1aChains : public ::testing::Test {
 protected:
  void SetUp() override {
    core_ = std::make_unique<vorlan::core::TRVCoreImpl>(
        vorlan::fromUtf8((dir_ / "engine.log").string()).c_str(), (vorlan::test::distDir() / "plugins" / "plugin").string(),
        vorlan::core::engineStageMakers());
    sink_ = new chaintest::Completion;
  }
  void TearDown() override {
    core_.reset();
    trv::safeRelease(&sink_);
  }
  std::string engineLog() {
    core_.reset();  // the log is complete
    return readText(dir_ / "engine.log");
  }
  // What every written file shows: a clean decode, OP1a with frame
  // wrapping in mediainfo, the time code, the rate and the source's frame
  // count.
  void expectOp1a(const fs::path& target, int frames, const std::string& timecode = "10:00:00:00") {
    EXPECT_EQ(run("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", target.string(), "-map", "0", "-f", "null", "-"}), "");
    EXPECT_EQ(mediainfo(target, "General;%Format_Profile%|%Format_Settings%"), "OP-1a|Closed / Complete\n");
    EXPECT_NE(mediainfo(target, "Video;%Format_Settings_Wrapping%").find("Frame"), std::string::npos);
    EXPECT_NE(vorlan::test::ffprobe(target, {"-v", "error", "-show_entries", "format_tags=timecode", "-of", "compact"})
                  .find("timecode=" + timecode),
              std::string::npos);
    const std::string counted = probe(target, "v:0", "stream=r_frame_rate,nb_read_packets");
    EXPECT_EQ(counted, "r_frame_rate=25/1\nnb_read_packets=" + std::to_string(frames) + "\n");
  }
  // A rewrap set up as the rewrap tool does: the source's time code and
  // length, one target track per list of engine channel codes, the source's
  // channels routed in order. The job's final status, or -1 when it could
  // not be started.
  int32_t rewrap(const fs::path& source, const fs::path& target, int32_t wrapper,
                 const std::vector<std::vector<int32_t>>& tracks, int& frames, int32_t bits = 24) {
    TRVFileInfo* info = nullptr;
    if (core_->createFileInfo(&info, vorlan::fromUtf8(source.string()).c_str()) != kStatusOk) return -1;
    frames = static_cast<int>(info->getDuration());
    TRVRewrapper* job = nullptr;
    if (core_->getRewraper(&job, sink_, wrapper, 0, vorlan::fromUtf8(source.string()).c_str(),
                           vorlan::fromUtf8(target.string()).c_str(), 2, bits, 0, nullptr, nullptr, false) != kStatusOk) {
      info->release();
      return -1;
    }
    job->setTimecode(info->getTimebase(), static_cast<uint32_t>(info->getTimecode()), info->getDropFlag(),
                     info->getTcTimebase());
    job->setFrameCount(static_cast<uint32_t>(frames));
    int32_t channel = 0;
    for (size_t t = 0; t < tracks.size(); ++t) {
      job->setAudioTrack(static_cast<int32_t>(t), static_cast<int32_t>(tracks[t].size()), tracks[t].data(), 0, bits, 0);
      for (size_t c = 0; c < tracks[t].size(); ++c, ++channel) job->setAudioRoute(channel, channel);
    }
    const int32_t status = job->start() == kStatusOk ? sink_->wait() : -1;
    job->release();
    info->release();
    return status;
  }
  vorlan::test::TempDir dir_{"vorlan-op1a-chain"};
  std::unique_ptr<vorlan::core::TRVCoreImpl> core_;
  chaintest::Completion* sink_ = nullptr;
};

// Rewraps keep every coded packet and the PCM bit for bit. The DPP wrapper
// starts the file at the line-up's 09:59:30:00 and writes the default
// AS-11/UK DPP record.
struct RewrapCase {
  const char* name;
  std::vector<std::string> codec;  // ffmpeg's encoder arguments
  const char* probed;              // ffprobe's codec and profile
  int32_t wrapper = kWrapperMxfOp1a;
};

class Op1aRewraps : public Op1aChains, public ::testing::WithParamInterface<RewrapCase> {};

TEST_P(Op1aRewraps, KeepEveryPacketAndTheSound) {
  const RewrapCase& c = GetParam();
  const fs::path source = vorlan::test::fixture(movie(std::string("op1a_chain_8_") + c.name + ".mov", c.codec));
  const fs::path target = dir_ / "rewrap.mxf";
  int frames = 0;
  ASSERT_EQ(rewrap(source, target, c.wrapper, {{0, 1}}, frames), 0) << engineLog();
  ASSERT_TRUE(fs::exists(target));
  const bool dpp = c.wrapper == kWrapperMxfOp1aDpp;
  expectOp1a(target, frames, dpp ? "09:59:30:00" : "10:00:00:00");
  const std::string video = probe(target, "v:0", "stream=codec_name,profile,width,height,field_order");
  EXPECT_NE(video.find(c.probed), std::string::npos) << video;
  EXPECT_NE(video.find("width=1920\nheight=1080\nfield_order=progressive"), std::string::npos) << video;
  // The engine writes under a partial name; the package names the file the
  // target became.
  EXPECT_EQ(vorlan::test::ffprobe(target, {"-v", "error", "-show_entries", "format_tags=material_package_name", "-of",
                                           "default=nw=1:nk=1"}),
            "rewrap.mxf\n");
  if (dpp) {
    const std::string all = run("/usr/bin/mediainfo", {target.string()});
    for (const char* line : {"AS-11 Core", "AS-11 UKDPP", "AS-11 Segmentation", "UK DPP HD"})
      EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
  }
  const std::string packets = packetMd5s(target, "0:v:0");
  EXPECT_EQ(packets, packetMd5s(source, "0:v:0"));
  // Seeking through the index lands on the frame at that time.
  const std::string seeked = run("/usr/bin/ffmpeg", {"-v", "error", "-ss", "0.2", "-i", target.string(), "-map", "0:v",
                                                     "-c", "copy", "-frames:v", "1", "-f", "framemd5", "-"});
  std::istringstream lines(packets);
  std::string fifth;
  for (int i = 0; i < 6; ++i) std::getline(lines, fifth);
  EXPECT_NE(seeked.find(fifth), std::string::npos) << seeked;
  expectSoundOfTheSource(target, source);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Op1aRewraps,
    ::testing::Values(RewrapCase{"ProResHq", {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"},
                                 "codec_name=prores\nprofile=HQ"},
                      RewrapCase{"Dnxhd120", {"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p"},
                                 "codec_name=dnxhd\nprofile=DNXHD"},
                      // x264's first frame carries its settings as well: it
                      // is larger than the others.
                      RewrapCase{"AvcIntra100", {"-c:v", "libx264", "-avcintra-class", "100", "-pix_fmt", "yuv422p10le"},
                                 "codec_name=h264\nprofile=High 4:2:2 Intra"},
                      RewrapCase{"ProResHqDpp", {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"},
                                 "codec_name=prores\nprofile=HQ", kWrapperMxfOp1aDpp}),
    [](const ::testing::TestParamInfo<RewrapCase>& info) { return std::string(info.param.name); });

// The source's stereo pair as two mono tracks labelled left and right: each
// carries its channel of the source behind the writer's silence, and
// mediainfo reads each track's channel label.
TEST_F(Op1aChains, StereoRewrapsIntoLabelledMonoTracks) {
  const fs::path source = vorlan::test::fixture(
      movie("op1a_chain_8_ProResHq.mov", {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"}));
  const fs::path target = dir_ / "mono.mxf";
  int frames = 0;
  // The engine's channel codes of L and R.
  ASSERT_EQ(rewrap(source, target, kWrapperMxfOp1a, {{1}, {2}}, frames), 0) << engineLog();
  expectOp1a(target, frames);
  EXPECT_EQ(probe(target, "a", "stream=channels"), "channels=1\nchannels=1\n");
  const std::string stereo = pcm(source, "0:a:0");
  for (int track = 0; track < 2; ++track) {
    std::string channel;
    for (size_t at = static_cast<size_t>(track) * 3; at + 3 <= stereo.size(); at += 6) channel += stereo.substr(at, 3);
    const std::string ours = pcm(target, "0:a:" + std::to_string(track));
    ASSERT_EQ(ours.size(), channel.size()) << track;
    EXPECT_TRUE(ours == std::string(6, '\0') + channel.substr(0, channel.size() - 6)) << track;
  }
  EXPECT_EQ(mediainfo(target, "Audio;%ChannelLayout%|"), "L|R|\n");
}

// A movie with AAC sound: the writer's tracks carry PCM only, so the rewrap
// is refused with the reason, and no file is left.
TEST_F(Op1aChains, CodedSoundIsRefused) {
  const fs::path source = vorlan::test::fixture(
      {"op1a_chain_8_ProResAac.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t",
        "0.32", "-ac", "2", "-c:v", "prores_ks", "-c:a", "aac"}});
  const fs::path target = dir_ / "aac.mxf";
  int frames = 0;
  EXPECT_EQ(rewrap(source, target, kWrapperMxfOp1a, {{0, 1}}, frames), kStatusWrongData);
  EXPECT_FALSE(fs::exists(target));
  const std::string log = engineLog();
  EXPECT_NE(log.find("failed to create audio track number 0: coded sound is not written as PCM"), std::string::npos)
      << log;
}

// PCM of the source's width, as the rewrap tool declares it: AES3 elements
// carry 16 to 24 bits, so 8-bit sound is refused before any file is made,
// and 16-bit sound decodes as the source's.
struct SoundWidthCase {
  const char* codec;  // ffmpeg's PCM encoder
  int32_t bits;
  int32_t status;
};

void PrintTo(const SoundWidthCase& c, std::ostream* os) { *os << c.codec; }

class Op1aSoundWidths : public Op1aChains, public ::testing::WithParamInterface<SoundWidthCase> {};

TEST_P(Op1aSoundWidths, AreWrittenAsAes3OrRefused) {
  const SoundWidthCase& c = GetParam();
  const fs::path source = vorlan::test::fixture(
      {std::string("op1a_chain_8_Dnxhd_") + c.codec + ".mov",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t",
        "0.32", "-ac", "2", "-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-c:a", c.codec, "-timecode",
        "10:00:00:00"}});
  const fs::path target = dir_ / "sound.mxf";
  int frames = 0;
  ASSERT_EQ(rewrap(source, target, kWrapperMxfOp1a, {{0, 1}}, frames, c.bits), c.status);
  if (c.status != kStatusOk) {
    // Neither the target nor a partial file: only the engine's log.
    for (const auto& e : fs::directory_iterator(dir_.path())) EXPECT_EQ(e.path().filename(), "engine.log");
    const std::string log = engineLog();
    EXPECT_NE(log.find("failed to create audio track number 0: AES3 sound of 8 bits per sample"), std::string::npos)
        << log;
    return;
  }
  expectOp1a(target, frames);
  EXPECT_EQ(probe(target, "a:0", "stream=codec_name,bits_per_sample"), "codec_name=pcm_s16le\nbits_per_sample=16\n");
  EXPECT_EQ(mediainfo(target, "Audio;%BitDepth%|%Format_Settings_Wrapping%"), "16|Frame (AES)\n");
  expectSoundOfTheSource(target, source);
}

INSTANTIATE_TEST_SUITE_P(Widths, Op1aSoundWidths,
                         ::testing::Values(SoundWidthCase{"pcm_u8", 8, kStatusNotSupportedByWrapping},
                                           SoundWidthCase{"pcm_s8", 8, kStatusNotSupportedByWrapping},
                                           SoundWidthCase{"pcm_s16le", 16, kStatusOk}),
                         [](const ::testing::TestParamInfo<SoundWidthCase>& info) {
                           return std::string(info.param.codec);
                         });

// HD ProRes transcoded as the transcode tool sets a job up for OP1a.
struct TranscodeCase {
  const char* name;
  int32_t codec, quality;
  int32_t status;
  const char* probed;  // ffprobe's codec of a good target, or the engine log's reason
  bool sd = false;     // from interlaced 625-line ProRes instead of 1080p
};

class Op1aTranscodes : public Op1aChains, public ::testing::WithParamInterface<TranscodeCase> {};

TEST_P(Op1aTranscodes, EncodeIntoOp1aOrFailWithTheReason) {
  const TranscodeCase& c = GetParam();
  const fs::path source =
      vorlan::test::fixture(c.sd ? movie("op1a_chain_8_ProResHq_625i.mov",
                                         {"-vf", "setfield=tff", "-flags", "+ildct+ilme", "-c:v", "prores_ks",
                                          "-profile:v", "3", "-pix_fmt", "yuv422p10le"},
                                         "720x576")
                                 : movie("op1a_chain_8_ProResHq.mov",
                                         {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"}));
  const fs::path target = dir_ / "transcode.mxf";
  TRVFileInfo* info = nullptr;
  ASSERT_EQ(core_->createFileInfo(&info, vorlan::fromUtf8(source.string()).c_str()), kStatusOk);
  TRVTranscoder* job = nullptr;
  ASSERT_EQ(core_->createTranscoder(&job, sink_, kWrapperMxfOp1a, c.codec, info->getColorSpace(), 24, 2,
                                    vorlan::fromUtf8(source.string()).c_str(),
                                    vorlan::fromUtf8(target.string()).c_str(), 4, false),
            kStatusOk);
  job->setCodec(c.quality, c.codec, 1);
  job->setOutputSize(info->getWidth(), info->getHeight(), info->isInterlaced());
  job->setAspectRatio(16, 9);
  job->setAfd(2);
  job->setFrameRate(info->getRateNumerator(), info->getRateDenominator());
  job->setTimecode(info->getTcTimebase(), static_cast<uint32_t>(info->getTimecode()), info->getDropFlag());
  const int32_t map[2] = {0, 1};
  job->setAudioTrack(0, 2, map, 0, 24, 0, 0);
  for (int32_t ch = 0; ch < 2; ++ch) job->setAudioRoute(ch, ch);
  const int frames = static_cast<int>(info->getDuration());
  ASSERT_EQ(job->start(0, static_cast<uint32_t>(frames)), kStatusOk);
  const int32_t status = sink_->wait();
  job->release();
  info->release();
  if (c.status != kStatusOk) {
    EXPECT_EQ(status, c.status);
    EXPECT_FALSE(fs::exists(target));
    const std::string log = engineLog();
    EXPECT_NE(log.find(c.probed), std::string::npos) << log;
    return;
  }
  ASSERT_EQ(status, 0) << engineLog();
  expectOp1a(target, frames);
  const std::string video = probe(target, "v:0", "stream=codec_name,profile,width,height");
  EXPECT_NE(video.find(c.probed), std::string::npos) << video;
  expectSoundOfTheSource(target, source, c.codec == kCodecImx ? 4 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, Op1aTranscodes,
    ::testing::Values(
        TranscodeCase{"Dnxhd120", kCodecDnxhd, 107, kStatusOk, "codec_name=dnxhd\nprofile=DNXHD\nwidth=1920\nheight=1080"},
        TranscodeCase{"DnxhrSq", kCodecDnxhr, 201, kStatusOk, "codec_name=dnxhd\nprofile=DNXHR SQ\nwidth=1920"},
        TranscodeCase{"AvcIntra100", kCodecAvcIntra, 401, kStatusOk, "codec_name=h264\nprofile=High 4:2:2 Intra\nwidth=1920"},
        TranscodeCase{"XdcamHd50", kCodecXdcam, 500, kStatusOk, "codec_name=mpeg2video\nprofile=4:2:2"},
        TranscodeCase{"Imx50", kCodecImx, 802, kStatusOk, "codec_name=mpeg2video\nprofile=4:2:2\nwidth=720", true},
        // Uncompressed pictures have no OP1a flavour in this writer.
        TranscodeCase{"Uncompressed", kCodecUncompressed, 300, kStatusWrongData, "failed to create video track"}),
    [](const ::testing::TestParamInfo<TranscodeCase>& info) { return std::string(info.param.name); });

}  // namespace
