// The legacy reader on files FFmpeg writes (JPEG 2000 and D-10 OP1a): the
// pictures are ffmpeg's copied packets, the sound is ffmpeg's decode, and
// the file info answers what ffprobe reports; other OP1a files open in the
// reader but not in the file info.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "ffmpeg_media.h"
#include "legacy_file_info.h"
#include "legacy_parser.h"
#include "mxf_reader.h"
#include "trv/identifiers.h"
#include "trv/property.h"
#include "trv/property_payloads.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "writer_driver.h"

namespace vorlan::op1a::legacy {
namespace {

namespace fs = std::filesystem;

// JPEG 2000 1080i or 720p-sized pictures with a time code and PCM tracks.
vorlan::test::FixtureRecipe jpeg2000(const std::vector<int>& channels) {
  std::string name = "legacy_j2k";
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25"};
  for (size_t t = 0; t < channels.size(); ++t) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(400 + 300 * t) + ":sample_rate=48000"});
    name += "_" + std::to_string(channels[t]);
  }
  args.insert(args.end(), {"-map", "0:v"});
  for (size_t t = 0; t < channels.size(); ++t) args.insert(args.end(), {"-map", std::to_string(t + 1) + ":a"});
  args.insert(args.end(), {"-t", "0.2", "-c:v", "jpeg2000", "-pix_fmt", "yuv422p"});
  for (size_t t = 0; t < channels.size(); ++t)
    args.insert(args.end(), {"-ac:a:" + std::to_string(t), std::to_string(channels[t])});
  args.insert(args.end(), {"-c:a", "pcm_s24le", "-timecode", "10:00:00:00", "-f", "mxf"});
  return {name + ".mxf", args};
}

struct Read {
  std::string pictures, sound;
  int frames = 0;
};

Read readAll(const fs::path& path, int32_t frames) {
  Read r;
  LegacyParser* parser = new LegacyParser();
  EXPECT_EQ(parser->open(path.wstring().c_str()), 0u);
  for (int32_t f = 0; f < frames; ++f) {
    TRVSample* s = nullptr;
    EXPECT_EQ(parser->read(f, &s, 3), 0u) << f;
    if (s == nullptr) break;
    if (TRVDataSample* v = s->getVideo()) r.pictures.append(static_cast<const char*>(v->getBuffer(0)), v->getSize(0));
    if (TRVDataSample* a = s->getAudio()) r.sound.append(static_cast<const char*>(a->getBuffer(0)), a->getSize(0));
    EXPECT_EQ(s->getFrameNumber(), f);
    s->release();
    ++r.frames;
  }
  TRVSample* beyond = nullptr;
  EXPECT_NE(parser->read(frames, &beyond, 3), 0u);
  parser->release();
  return r;
}

std::string ffmpegSound(const fs::path& path, int tracks, const char* format) {
  if (tracks == 1) return op1a::test::ffmpegOutput(path, {"-map", "0:a", "-f", format});
  std::string merge;
  for (int t = 0; t < tracks; ++t) merge += "[0:a:" + std::to_string(t) + "]";
  merge += "amerge=inputs=" + std::to_string(tracks);
  return op1a::test::ffmpegOutput(path, {"-filter_complex", merge, "-f", format});
}

int ffprobeFrames(const fs::path& path) {
  std::istringstream in(vorlan::test::ffprobe(path, {"-select_streams", "v", "-count_packets", "-show_entries",
                                                     "stream=nb_read_packets", "-of", "csv=p=0"}));
  int n = 0;
  in >> n;
  return n;
}

TEST(LegacyReader, Jpeg2000PicturesAreFfmpegsPacketsAndSoundItsDecode) {
  for (const auto& channels : std::vector<std::vector<int>>{{2}, {2, 2}, {1, 1, 1, 1}}) {
    SCOPED_TRACE(channels.size());
    const fs::path path = vorlan::test::fixture(jpeg2000(channels));
    LegacyFileInfo* info = new LegacyFileInfo();
    ASSERT_TRUE(info->open(path.wstring().c_str()));
    EXPECT_EQ(info->getCodec(), kCodecJpeg2000);
    EXPECT_EQ(info->getQuality(), 701);
    EXPECT_EQ(info->getBitrate(), 0);
    EXPECT_EQ(info->getWidth(), 640);
    EXPECT_EQ(info->getHeight(), 360);
    EXPECT_EQ(info->getRateNumerator(), 25);
    EXPECT_EQ(info->getRateDenominator(), 1);
    EXPECT_EQ(info->getTimebase(), 25);
    EXPECT_EQ(info->getTimecode(), 10 * 3600 * 25);
    EXPECT_EQ(info->getDropFlag(), 0);
    EXPECT_EQ(info->getColorSpace(), 0);
    EXPECT_EQ(info->isInterlaced(), 0);
    EXPECT_EQ(info->getWrapper(), kWrapperMxfOp1a);
    EXPECT_EQ(info->getAudioTracks(), static_cast<int32_t>(channels.size()));
    int total = 0;
    for (int c : channels) total += c;
    EXPECT_EQ(info->getAudioChannels(), total);
    EXPECT_EQ(info->getAudioBitsPerSample(), 24);
    EXPECT_EQ(info->getAudioSampleRate(), 48000);
    EXPECT_EQ(info->getAudioCodec(), 0);
    EXPECT_EQ(info->getAudioType(), channels.size() == 1 || channels[0] == 2 ? 65537 : 42);
    EXPECT_EQ(info->getChannelsInTrack(0), channels[0]);
    EXPECT_EQ(info->getChannelsInTrack(static_cast<int32_t>(channels.size())), 0);
    const int32_t frames = info->getDuration();
    EXPECT_EQ(frames, ffprobeFrames(path));
    EXPECT_EQ(info->getDPPInfo(nullptr), 19u);
    info->release();

    const Read r = readAll(path, frames);
    EXPECT_EQ(r.frames, frames);
    EXPECT_TRUE(r.pictures == op1a::test::ffmpegOutput(path, {"-map", "0:v", "-c", "copy", "-f", "data"}));
    const std::string decoded = ffmpegSound(path, static_cast<int>(channels.size()), "s24le");
    EXPECT_EQ(r.sound.size(), decoded.size());
    EXPECT_TRUE(r.sound == decoded);
  }
}

// D-10: MPEG-2 pictures and AES3 sound; the reader opens it, the file info
// (JPEG 2000 only) does not.
TEST(LegacyReader, D10PicturesAndAes3SoundAreFfmpegs) {
  for (int rate : {30, 40, 50}) {
    SCOPED_TRACE(rate);
    const fs::path path = vorlan::test::fixture(op1a::test::d10(rate));
    LegacyFileInfo* info = new LegacyFileInfo();
    EXPECT_FALSE(info->open(path.wstring().c_str()));
    EXPECT_EQ(info->getCodec(), -1);
    info->release();

    MXFReader* reader = nullptr;
    ASSERT_EQ(open_reader(path.wstring().c_str(), &reader), 1);
    ASSERT_FALSE(reader->clip.tracks.empty());
    const VideoTrackInfo& v = reader->clip.tracks[0].video;
    EXPECT_EQ(v.frameWidth, 720u);
    EXPECT_EQ(v.frameHeight, 608u);
    EXPECT_EQ(v.displayHeight, 576u);
    EXPECT_EQ(v.displayYOffset, 32);
    const int32_t frames = static_cast<int32_t>(reader->clip.duration);
    EXPECT_EQ(frames, ffprobeFrames(path));
    close_reader(&reader);

    const Read r = readAll(path, frames);
    EXPECT_TRUE(r.pictures == op1a::test::ffmpegOutput(path, {"-map", "0:v", "-c", "copy", "-f", "data"}));
    const std::string decoded = op1a::test::ffmpegOutput(path, {"-map", "0:a", "-f", "s16le"});
    EXPECT_EQ(r.sound.size(), decoded.size());
    EXPECT_TRUE(r.sound == decoded);
  }
}

TEST(LegacyReader, OtherOp1aFilesOpenInTheReaderButNotTheFileInfo) {
  const struct {
    const char* name;
    vorlan::test::FixtureRecipe recipe;
    int tracks;
  } cases[] = {{"dnxhd 2 stereo", op1a::test::dnxhdWithTracks({2, 2}), 2},
               {"dnxhd interlaced 8 mono", op1a::test::dnxhdWithTracks({1, 1, 1, 1, 1, 1, 1, 1}, true), 8},
               {"xdcam open gop", op1a::test::xdcamLongGop(false), 2},
               {"avc-intra 100", op1a::test::avcIntra(100), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = vorlan::test::fixture(c.recipe);
    LegacyFileInfo* info = new LegacyFileInfo();
    EXPECT_FALSE(info->open(path.wstring().c_str()));
    info->release();
    const int frames = ffprobeFrames(path);
    const Read r = readAll(path, frames);
    EXPECT_EQ(r.frames, frames);
    EXPECT_TRUE(r.pictures == op1a::test::ffmpegOutput(path, {"-map", "0:v", "-c", "copy", "-f", "data"}));
    EXPECT_TRUE(r.sound == ffmpegSound(path, c.tracks, "s24le"));
  }
}

// Frames read out of order are the frames read in order.
TEST(LegacyReader, FramesReadInAnyOrder) {
  const fs::path path = vorlan::test::fixture(jpeg2000({2}));
  const int frames = ffprobeFrames(path);
  LegacyParser* parser = new LegacyParser();
  ASSERT_EQ(parser->open(path.wstring().c_str()), 0u);
  std::vector<std::string> inOrder;
  for (int f = 0; f < frames; ++f) {
    TRVSample* s = nullptr;
    ASSERT_EQ(parser->read(f, &s, 1), 0u);
    inOrder.emplace_back(static_cast<const char*>(s->getVideo()->getBuffer(0)), s->getVideo()->getSize(0));
    s->release();
  }
  for (int f : {3, 0, 4, 2, 2, 1}) {
    if (f >= frames) continue;
    TRVSample* s = nullptr;
    ASSERT_EQ(parser->read(f, &s, 1), 0u) << f;
    EXPECT_TRUE(std::string(static_cast<const char*>(s->getVideo()->getBuffer(0)), s->getVideo()->getSize(0)) ==
                inOrder[static_cast<size_t>(f)])
        << f;
    s->release();
  }
  // Seek and the GOP query leave the frame as it is.
  uint32_t sought = 3;
  EXPECT_EQ(parser->seek(&sought), 0u);
  EXPECT_EQ(sought, 3u);
  trv::prop::GopInfo gop;
  gop.frame = 2;
  TRVProperty record = trv::makeProperty(gop);
  EXPECT_EQ(parser->setProperty(&record), 0u);
  const auto answer = record.get<trv::prop::GopInfo>();
  EXPECT_EQ(answer.decodeStart, 2);
  EXPECT_EQ(answer.keyFrame, 2);
  EXPECT_EQ(answer.nextKeyFrame, 2);
  parser->release();
}

// Our OP1a writer's JPEG 2000 files read back picture by picture, with the
// sound as ffmpeg decodes it.
TEST(LegacyReader, OurWritersJpeg2000FilesReadBack) {
  op1a::test::WriterJob job;
  job.codec = kCodecJpeg2000;
  job.quality = 701;
  job.width = 1280;
  job.height = 720;
  job.constantBitRate = 0;
  job.startTimecode = 90000;
  job.frames = op1a::test::framesFromFolder(vorlan::test::fixtureSequence(
      {"legacy_j2k_%03d.j2k", {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-frames:v", "5", "-c:v",
                               "jpeg2000", "-pix_fmt", "yuv422p", "-f", "image2"}}));
  job.audio = {{2, 24, 0, {1, 2}, ""}, {2, 24, 0, {0, 0}, ""}};
  job.pcm = op1a::test::testPcm(job.frames.size() * 1920, 4, 24);
  vorlan::test::TempDir dir;
  const fs::path out = dir / "j2k.mxf";
  const auto result = op1a::test::runWriter(job, out);
  for (uint32_t status : result.processStatus) ASSERT_EQ(status, 0u);
  ASSERT_EQ(result.endStatus, 0u);

  LegacyFileInfo* info = new LegacyFileInfo();
  ASSERT_TRUE(info->open(out.wstring().c_str()));
  EXPECT_EQ(info->getCodec(), kCodecJpeg2000);
  EXPECT_EQ(info->getWidth(), 1280);
  EXPECT_EQ(info->getHeight(), 720);
  EXPECT_EQ(info->getDuration(), 5);
  EXPECT_EQ(info->getAudioChannels(), 4);
  EXPECT_EQ(info->getAudioType(), 65537);
  info->release();

  const Read r = readAll(out, 5);
  std::string written;
  for (const auto& f : job.frames) written.append(f.bytes.begin(), f.bytes.end());
  EXPECT_TRUE(r.pictures == written);
  EXPECT_EQ(r.sound.size(), job.pcm.size());
  EXPECT_TRUE(r.sound == ffmpegSound(out, 2, "s24le"));
  EXPECT_TRUE(r.pictures == op1a::test::ffmpegOutput(out, {"-map", "0:v", "-c", "copy", "-f", "data"}));
}

// Both OP1a plug-ins in the runnable tree: the OP1a reader, first in load
// order, serves the file-info tool (its AFD answer is 255, the legacy one's -1).
TEST(LegacyReader, TheOp1aReaderComesFirstInLoadOrder) {
  const fs::path path = vorlan::test::fixture(jpeg2000({2}));
  const auto r = vorlan::test::runProgram(vorlan::test::distDir() / "plugins" / "vorlan_fileinfo",
                                          {"--file=" + path.string()});
  ASSERT_EQ(r.rawStatus, 0) << r.out << r.err;
  const std::string report = r.out.find('{') != std::string::npos ? r.out : r.err;
  EXPECT_NE(report.find("\"afd\": 255"), std::string::npos) << report;
  EXPECT_NE(report.find("\"codec\": 9"), std::string::npos) << report;
  EXPECT_TRUE(fs::exists(vorlan::test::distDir() / "plugins" / "plugin" / "trvop1areader_legacy.so"));
}

}  // namespace
}  // namespace vorlan::op1a::legacy
