// The engine's probe, file info and transcode job with the real plug-ins
// of the runnable tree, for sources that are no single media file: a TIFF
// sequence (a folder of frame files) and a RED clip read through the test
// R3D layer, which the R3D plug-in finds through its environment variable.
#include <cstdlib>
#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "completion_sink.h"
#include "trv/sdk.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string ffmpegText(const std::vector<std::string>& args) {
  auto result = vorlan::test::runProgram("/usr/bin/ffmpeg", args);
  return result.out + result.err;
}

class SequenceChains : public ::testing::Test {
 protected:
  void SetUp() override {
    // Before the engine loads its plug-ins: the R3D plug-in looks for its
    // layer once.
    setenv("VORLAN_R3D_LAYER_DIR", R3D_LAYER_DIR, 1);
    core_ = std::make_unique<vorlan::core::TRVCoreImpl>(
        vorlan::fromUtf8((dir_ / "engine.log").string()).c_str(), (vorlan::test::distDir() / "plugins" / "plugin").string(),
        vorlan::core::engineStageMakers());
    sink_ = new chaintest::Completion;
  }
  void TearDown() override {
    core_.reset();
    trv::safeRelease(&sink_);
  }
  // Runs the job over the whole source, set up as the transcode tool sets
  // a MOV target up.
  void run(TRVTranscoder* job, TRVFileInfo* info) {
    job->setOutputSize(info->getWidth(), info->getHeight(), info->isInterlaced());
    job->setPixelAspectRatio(3);
    job->setFrameRate(info->getRateNumerator(), info->getRateDenominator());
    job->setTimecode(info->getTcTimebase(), static_cast<uint32_t>(info->getTimecode()), info->getDropFlag());
    ASSERT_EQ(job->start(0, static_cast<uint32_t>(info->getDuration())), kStatusOk);
    EXPECT_EQ(sink_->wait(), 0);
    job->release();
    info->release();
  }
  std::string probe(const fs::path& target, const std::string& entries) {
    return vorlan::test::runProgram("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames",
                                                         "-show_entries", "stream=" + entries, "-of", "csv=p=0",
                                                         target.string()})
        .out;
  }
  // FFmpeg's PSNR of the coded file against the reference, both through
  // the same filters.
  double psnr(const fs::path& coded, const std::string& reference, const std::string& filters) {
    const std::string text = ffmpegText({"-v", "info", "-i", coded.string(), "-i", reference, "-lavfi",
                                         "[0:v]" + filters + "[a];[1:v]" + filters + "[b];[a][b]psnr", "-f", "null",
                                         "-"});
    std::smatch m;
    EXPECT_TRUE(std::regex_search(text, m, std::regex("average:([0-9.]+|inf)"))) << text;
    return m.empty() ? 0.0 : m[1] == "inf" ? 1000.0 : std::stod(m[1]);
  }
  vorlan::test::TempDir dir_{"vorlan-sequence-chain"};
  std::unique_ptr<vorlan::core::TRVCoreImpl> core_;
  chaintest::Completion* sink_ = nullptr;
};

// An 8-bit RGBA TIFF sequence from FFmpeg, its alpha a ramp across the
// picture, found by the engine's probe of the folder and coded into ProRes
// 4444 from its 16-bit A R G B words: the colours as FFmpeg reads the TIFF
// files, and the alpha plane of FFmpeg's decode as close to theirs as
// FFmpeg's own 4444 coding of them comes.
TEST_F(SequenceChains, TiffSequenceWithAlphaBecomesProRes4444KeepingItsAlpha) {
  const fs::path folder = vorlan::test::fixtureSequence(
      {"plate_%04d.tif", {"-f", "lavfi", "-i",
                          "testsrc2=size=640x360:rate=25,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*X/W'",
                          "-frames:v", "4", "-pix_fmt", "rgba"}});
  const fs::path target = dir_ / "from_tiff.mov";
  TRVFileInfo* info = nullptr;
  ASSERT_EQ(core_->createFileInfo(&info, vorlan::fromUtf8(folder.string()).c_str()), kStatusOk);
  EXPECT_EQ(info->getWrapper(), kWrapperTiffSequence);
  ASSERT_EQ(info->getColorSpace(), kPixelFormatRgb16);
  ASSERT_EQ(info->getDuration(), 4);
  TRVTranscoder* job = nullptr;
  ASSERT_EQ(core_->createTranscoder(&job, sink_, kWrapperMov, kCodecProRes, kPixelFormatRgb16, 24, 0,
                                    vorlan::fromUtf8(folder.string()).c_str(),
                                    vorlan::fromUtf8(target.string()).c_str(), 2, false),
            kStatusOk);
  job->setCodec(4, kCodecProRes, 0);  // 4444
  ASSERT_NO_FATAL_FAILURE(run(job, info));
  EXPECT_EQ(probe(target, "codec_tag_string,width,height,pix_fmt,nb_read_frames"), "ap4h,640,360,yuva444p12le,4\n");
  const std::string tiffs = (folder / "plate_%04d.tif").string();
  EXPECT_GE(psnr(target, tiffs, "format=gbrp10le"), 40.0);
  // The alpha planes side by side at 16 bits: FFmpeg keeps 12 bits of a
  // ProRes alpha, so its own coding of the same files is the measure.
  const fs::path peer = dir_ / "ffmpeg_4444.mov";
  ffmpegText({"-v", "error", "-i", tiffs, "-c:v", "prores_ks", "-profile:v", "4", "-pix_fmt", "yuva444p10le",
              peer.string()});
  const double ours = psnr(target, tiffs, "alphaextract,format=gray16le");
  const double ffmpegs = psnr(peer, tiffs, "alphaextract,format=gray16le");
  EXPECT_GE(ours, 60.0);
  EXPECT_GE(ours, ffmpegs - 0.5) << "FFmpeg's own 4444: " << ffmpegs << " dB";
}


// A file named .R3D whose first bytes carry the RED signature is probed as
// a RED clip; the engine's file info and transcode reach the R3D reader
// through the test layer (a 20-frame 8 x 4 clip at 24000/1001 starting at
// 01:00:00:00) and every frame arrives in the target.
TEST_F(SequenceChains, R3dClipIsProbedAndTranscoded) {
  const fs::path clip = dir_ / "A001_C001.R3D";
  vorlan::test::writeFile(clip, std::string("\x00\x00\x00\x10RED2\x00\x00\x00\x00", 12));
  const fs::path target = dir_ / "from_r3d.mov";
  TRVFileInfo* info = nullptr;
  ASSERT_EQ(core_->createFileInfo(&info, vorlan::fromUtf8(clip.string()).c_str()), kStatusOk);
  EXPECT_EQ(info->getWrapper(), kWrapperR3d);
  EXPECT_EQ(info->getCodec(), kCodecUncompressed);
  EXPECT_EQ(info->getColorSpace(), kPixelFormatRgb16);
  EXPECT_EQ(info->getWidth(), 8);
  EXPECT_EQ(info->getHeight(), 4);
  EXPECT_EQ(info->getDuration(), 20);
  EXPECT_EQ(info->getTimecode(), 86400);
  TRVTranscoder* job = nullptr;
  ASSERT_EQ(core_->createTranscoder(&job, sink_, kWrapperMov, kCodecProRes, kPixelFormatRgb16, 24, 0,
                                    vorlan::fromUtf8(clip.string()).c_str(),
                                    vorlan::fromUtf8(target.string()).c_str(), 2, false),
            kStatusOk);
  job->setCodec(4, kCodecProRes, 0);  // 4444
  ASSERT_NO_FATAL_FAILURE(run(job, info));
  EXPECT_EQ(probe(target, "codec_tag_string,width,height,r_frame_rate,nb_read_frames"), "ap4h,8,4,24000/1001,20\n");
  EXPECT_EQ(ffmpegText({"-v", "error", "-xerror", "-i", target.string(), "-f", "null", "-"}), "");
  const std::string timecode =
      vorlan::test::ffprobe(target, {"-v", "error", "-show_entries", "stream_tags=timecode", "-of", "compact"});
  EXPECT_NE(timecode.find("timecode=01:00:00:00"), std::string::npos) << timecode;
}

}  // namespace
