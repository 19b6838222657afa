// The reader on our OP1a writer's files: what was written reads back, frame
// by frame, and element positions agree with ffprobe's packets.
#include <gtest/gtest.h>

#include <filesystem>

#include "ffmpeg_media.h"
#include "op1a_file_info.h"
#include "op1a_parser.h"
#include "op1a_reader.h"
#include "trv/identifiers.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "writer_driver.h"

namespace vorlan::op1a {
namespace {

namespace fs = std::filesystem;

test::WriterJob proresJob(int frames, int32_t wrapper) {
  test::WriterJob job;
  job.codec = kCodecProRes;
  job.quality = 3;
  job.width = 320;
  job.height = 180;
  job.writerKind = wrapper;
  job.frames = test::framesFromFolder(vorlan::test::fixtureSequence(
      {"reader_hq_%04d.prores",
       {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", std::to_string(frames), "-c:v", "prores_ks",
        "-profile:v", "3", "-f", "image2"}}));
  job.audio = {{2, 24, 0, {1, 2}, "en"}, {4, 24, 1, {0, 0, 0, 0}, ""}};
  job.pcm = test::testPcm(static_cast<size_t>(frames) * 1920, 6, 24);
  for (uint8_t i = 0; i < frames; ++i) job.captions.push_back({0x61, 0x01, 0x00, 0x09, 4, 0x96, 0x69, 0x10, i});
  return job;
}

TEST(Op1aWriterFiles, WhatOurWriterPutReadsBack) {
  vorlan::test::TempDir dir;
  const int frames = 6;
  const test::WriterJob job = proresJob(frames, kWrapperMxfOp1a);
  const fs::path out = dir / "prores.mxf";
  ASSERT_EQ(test::runWriter(job, out).endStatus, 0u);

  Op1aFileInfo* info = new Op1aFileInfo();
  ASSERT_TRUE(info->open(out.wstring().c_str()));
  EXPECT_EQ(info->getCodec(), kCodecProRes);
  EXPECT_EQ(info->getQuality(), 3);
  EXPECT_EQ(info->getWidth(), 320);
  EXPECT_EQ(info->getHeight(), 180);
  EXPECT_EQ(info->getCaptions(), 1);
  EXPECT_EQ(info->getAudioTracks(), 2);
  EXPECT_EQ(info->getAudioChannels(), 6);
  EXPECT_EQ(info->getDuration(), frames);
  // The first track's labels as MediaInfo reads them, and the language the
  // writer put (MediaInfo 23.04 reports no language for MCA labels).
  EXPECT_EQ(info->getChannelType(0), 1);
  EXPECT_EQ(info->getChannelType(1), 2);
  ASSERT_NE(info->getStreamName(2, 0), nullptr);
  EXPECT_EQ(std::string(info->getStreamName(2, 0)), "en");
  const std::string mediainfo = vorlan::test::runProgram("/usr/bin/mediainfo",
      {"--Inform=Audio;%ChannelLayout%\n", out.string()}).out;
  EXPECT_EQ(mediainfo.substr(0, mediainfo.find('\n')), "L R");
  info->release();

  Op1aParser* parser = new Op1aParser();
  ASSERT_EQ(parser->open(out.wstring().c_str()), 0u);
  std::string pcm;
  for (int f = 0; f < frames; ++f) {
    TRVSample* s = nullptr;
    ASSERT_EQ(parser->read(f, &s, 7), 0u) << f;
    TRVDataSample* v = s->getVideo();
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(v->getBuffer(0)),
                                   static_cast<uint8_t*>(v->getBuffer(0)) + v->getSize(0)),
              job.frames[f].bytes)
        << f;
    TRVDataSample* d = s->getData();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(d->getBuffer(0)),
                                   static_cast<uint8_t*>(d->getBuffer(0)) + d->getSize(0)),
              job.captions[f])
        << f;
    pcm.append(static_cast<const char*>(s->getAudio()->getBuffer(0)), s->getAudio()->getSize(0));
    s->release();
  }
  parser->release();
  // (The writer's sound lags its input by two samples; ffmpeg reads the file as it is.)
  EXPECT_TRUE(pcm == test::ffmpegOutput(out, {"-filter_complex", "[0:a:0][0:a:1]amerge=inputs=2", "-f", "s24le"}));

  Op1aReader core;
  ASSERT_TRUE(core.open(out));
  std::map<int, uint32_t> seen;
  for (const test::Packet& p : test::ffprobePackets(out)) {
    const uint32_t row = seen[p.stream]++;
    const int64_t at = p.stream == 0   ? core.pictureOffset(row)
                       : p.stream <= 2 ? core.soundElementOffset(row, p.stream - 1)
                                       : core.dataOffset(row);
    EXPECT_EQ(at, static_cast<int64_t>(p.pos)) << "stream " << p.stream << " row " << row;
  }
}

}  // namespace
}  // namespace vorlan::op1a

namespace vorlan::op1a {
namespace {

// Each essence our writer wraps reads back picture by picture and is
// classified as the codec it was written as.
TEST(Op1aWriterFiles, EachEssenceOfOurWriterReadsBack) {
  const struct {
    const char* name;
    int32_t codec, quality, width, height, interlaced, expectedCodec;
    std::vector<std::string> encoder;
    bool mpeg2;
  } cases[] = {
      {"jpeg2000", kCodecJpeg2000, 701, 1920, 1080, 0, 9, {"-c:v", "jpeg2000", "-pix_fmt", "yuv422p"}, false},
      {"dnxhr_sq", kCodecDnxhr, 201, 1920, 1080, 0, 3, {"-c:v", "dnxhd", "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p"}, false},
      {"xdcam_hd422", kCodecXdcam, 500, 1920, 1080, 1, 1,
       {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "50M", "-maxrate", "50M", "-bufsize", "17825792", "-g", "12",
        "-bf", "2", "-flags", "+ildct+ilme", "-top", "1"},
       true},
  };
  vorlan::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "testsrc2=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) + ":rate=25",
                                     "-frames:v", "6"};
    args.insert(args.end(), c.encoder.begin(), c.encoder.end());
    args.insert(args.end(), {"-f", "image2"});
    test::WriterJob job;
    job.codec = c.codec;
    job.quality = c.quality;
    job.width = c.width;
    job.height = c.height;
    job.interlaced = c.interlaced;
    job.constantBitRate = c.codec == kCodecJpeg2000 ? 0 : 1;
    job.frames = test::framesFromFolder(vorlan::test::fixtureSequence({std::string("reader_") + c.name + "_%03d.bin", args}));
    if (c.mpeg2) test::describeMpeg2Frames(job.frames);
    job.audio = {{2, 24, 0, {1, 2}, ""}};
    job.pcm = test::testPcm(job.frames.size() * 1920, 2, 24);
    const fs::path out = dir / (std::string(c.name) + ".mxf");
    ASSERT_EQ(test::runWriter(job, out).endStatus, 0u);
    Op1aFileInfo* info = new Op1aFileInfo();
    ASSERT_TRUE(info->open(out.wstring().c_str()));
    EXPECT_EQ(info->getCodec(), c.expectedCodec);
    EXPECT_EQ(info->getDuration(), static_cast<int32_t>(job.frames.size()));
    info->release();
    Op1aParser* parser = new Op1aParser();
    ASSERT_EQ(parser->open(out.wstring().c_str()), 0u);
    for (size_t f = 0; f < job.frames.size(); ++f) {
      TRVSample* s = nullptr;
      ASSERT_EQ(parser->read(static_cast<int32_t>(f), &s, 1), 0u) << f;
      TRVDataSample* v = s->getVideo();
      EXPECT_TRUE(std::vector<uint8_t>(static_cast<uint8_t*>(v->getBuffer(0)),
                                       static_cast<uint8_t*>(v->getBuffer(0)) + v->getSize(0)) == job.frames[f].bytes)
          << f;
      s->release();
    }
    parser->release();
  }
}

}  // namespace
}  // namespace vorlan::op1a
