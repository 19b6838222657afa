// Movies written from frames that libavcodec encoded, read back by FFmpeg,
// MediaInfo and our own MOV reader.
#include <gtest/gtest.h>

#include <algorithm>

#include "movie_job.h"
#include "peer_checks.h"
#include "structure_check.h"
#include "trv/glue/ref_counted.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/gstreamer.h"
#include "vorlan/testsupport/temp_dir.h"

namespace movwritertest {
namespace {

// Each codec case is encoded with libavcodec, written as a movie by the writer under test, and the
// finished file is then read by several independent readers. A row of the case table holds both
// the encoder settings and the answers expected back, and a shared helper turns it into a job with
// three PCM tracks, a time code and a reel name. The job's own packets and PCM bytes are the
// reference for the later comparisons, so any change to the packets has to happen before the job
// is built. A last test repeats the H.264 case with shifted composition offsets.
struct CodecCase {
  const char* name;
  VideoSpec spec;
  int32_t codec;
  int32_t quality;
  int32_t pixelFormat;
  const char* tag;         // ffprobe's codec_tag_string
  const char* fieldOrder;  // "" when ffprobe shows none
  const char* sar;
  bool padToLargest = false;  // fixed-size samples: pad with zero bytes
  const char* depth = "24 (0x0018)";  // MediaInfo's of the sample entry: 32 with an alpha channel
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages; without it the struct would be dumped as raw bytes.
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

// Works on its own copy of the spec, so it can wrap a videoSpec call inside the table. XDCAM uses
// it with a GOP of 12 and two B-frames, IMX with a GOP of 1 and none, which makes every IMX
// picture a key frame.
VideoSpec interlaced(VideoSpec s, int64_t bitRate, int gop, int bFrames) {
  s.interlaced = true;
  s.bitRate = bitRate;
  s.gop = gop;
  s.maxBFrames = bFrames;
  return s;
}

// The name is also the key into kMediaInfoVideo and the suffix of the test's name, so it must be
// unique and made of letters, digits and underscores. The encoder's profile and the writer's
// quality are separate numberings: LT pairs profile 1 with quality 2, the standard flavour profile
// 2 with quality 1. The last test picks the H.264 row by its position, so new rows are best added
// at the end.
const CodecCase kCases[] = {
    {"prores_proxy", videoSpec("prores_ks", "yuv422p10le", 320, 180, 5, {{"profile", "0"}}), kCodecProRes, 0, 2, "apco", "progressive", "1:1"},
    {"prores_lt", videoSpec("prores_ks", "yuv422p10le", 320, 180, 5, {{"profile", "1"}}), kCodecProRes, 2, 2, "apcs", "progressive", "1:1"},
    {"prores_standard", videoSpec("prores_ks", "yuv422p10le", 320, 180, 5, {{"profile", "2"}}), kCodecProRes, 1, 2, "apcn", "progressive", "1:1"},
    {"prores_hq", videoSpec("prores_ks", "yuv422p10le", 320, 180, 5, {{"profile", "3"}}), kCodecProRes, 3, 2, "apch", "progressive", "1:1"},
    {"prores_4444_alpha", videoSpec("prores_ks", "yuva444p10le", 320, 180, 5, {{"profile", "4"}, {"alpha_bits", "16"}}), kCodecProRes, 4, 3, "ap4h", "progressive", "1:1", false, "32 (0x0020)"},
    {"prores_4444xq", videoSpec("prores_ks", "yuv444p10le", 320, 180, 5, {{"profile", "5"}}), kCodecProRes, 5, 3, "ap4x", "progressive", "1:1"},
    {"dnxhd_1080", [] { auto s = videoSpec("dnxhd", "yuv422p", 1920, 1080, 3); s.bitRate = 120000000; return s; }(), kCodecDnxhd, 0, 0, "AVdn", "", "1:1"},
    {"dnxhr_hq", videoSpec("dnxhd", "yuv422p", 640, 360, 3, {{"profile", "dnxhr_hq"}}), kCodecDnxhr, 0, 0, "AVdh", "", "1:1"},
    {"xdcam_hd422", interlaced(videoSpec("mpeg2video", "yuv422p", 1920, 1080, 13), 50000000, 12, 2), kCodecXdcam, 500, 0, "xd5c", "tt", "1:1"},
    {"imx50", interlaced(videoSpec("mpeg2video", "yuv422p", 720, 576, 4, {{"intra_vlc", "1"}}), 50000000, 1, 0), kCodecImx, 802, 0, "mx5p", "tt", "59:54", true},
    {"h264_bframes", [] { auto s = videoSpec("libx264", "yuv420p", 320, 180, 30); s.gop = 12; s.maxBFrames = 2; return s; }(), kCodecH264, 0, 0, "avc1", "progressive", "1:1"},
    {"v210", videoSpec("v210", "yuv422p10le", 320, 180, 3), kCodecUncompressed, 0, 2, "v210", "progressive", "1:1"},
    {"r210", videoSpec("r210", "gbrp10le", 320, 180, 3), kCodecUncompressed, 0, 3, "r210", "progressive", "1:1"},
    {"2vuy", videoSpec("rawvideo", "uyvy422", 320, 180, 3), kCodecUncompressed, 0, 0, "2vuy", "progressive", "1:1"},
};

// What MediaInfo calls each codec and profile.
const std::map<std::string, std::string> kMediaInfoVideo = {
    {"prores_proxy", "ProRes|422 Proxy"}, {"prores_lt", "ProRes|422 LT"}, {"prores_standard", "ProRes|422"},
    {"prores_hq", "ProRes|422 HQ"}, {"prores_4444_alpha", "ProRes|4444"}, {"prores_4444xq", "ProRes|4444 XQ"},
    {"dnxhd_1080", "VC-3|HD@SQ"}, {"dnxhr_hq", "VC-3|RI@HQ"}, {"xdcam_hd422", "MPEG Video|4:2:2@High"},
    {"imx50", "MPEG Video|4:2:2@Main"}, {"h264_bframes", "AVC|High@L1.2"}, {"v210", "YUV|"}, {"r210", "RGB|"},
    {"2vuy", "YUV|"},
};

class WrittenMovie : public testing::TestWithParam<CodecCase> {};

// Builds the job for one case: the video comes from the encoded packets, and the three PCM tracks
// differ in channel count, sample size, byte order, labels and name, so that a mix-up between
// tracks shows in the checks.
MovieJob jobFor(const CodecCase& c, const EncodedVideo& encoded) {
  MovieJob job = encodedVideoJob(c.codec, c.quality, c.pixelFormat, c.spec, encoded, c.padToLargest);
  // Counted in frames from midnight at 25 a second: ten hours are 900,000 frames, and 25 more make
  // one second, 900,025 in all.
  job.startTimecode = 10 * 3600 * 25 + 25;  // 10:00:01:00
  job.tapeName = "REEL01";
  job.compressorName = "test compressor";
  const int frames = int(job.video.size());
  int audioFrames = 0;
  // The sound's length is summed picture by picture, so each PCM track holds just the samples that
  // belong to the pictures written.
  for (int f = 0; f < frames; ++f) audioFrames += audioFramesIn(f, 25, 1);
  job.pcm.push_back(PcmTrack{.channels = 2, .bits = 24, .labels = {1, 2}, .name = "Stereo",
                             .pcm = makePcm(2, 3, audioFrames, 1)});
  // The bytes made here are little-endian although the track is big-endian: the test finds
  // pcm_s16be in the file, yet compares these bytes with a decode to s16le. The writer therefore
  // has to swap them.
  job.pcm.push_back(PcmTrack{.channels = 1, .bits = 16, .bigEndian = true, .pcm = makePcm(1, 2, audioFrames, 2)});
  job.pcm.push_back(PcmTrack{.channels = 6, .bits = 32, .labels = {1, 2, 3, 4, 5, 6}, .pcm = makePcm(6, 4, audioFrames, 3)});
  return job;
}

TEST_P(WrittenMovie, ReadsBackInFfmpegMediaInfoAndOurReader) {
  const CodecCase& c = GetParam();
  EncodedVideo encoded = encodeVideo(c.spec);
  // An avc1 track stores NAL units behind a length instead of a start code. The conversion must
  // come before jobFor, because the packet hashes are later compared with the job's data.
  if (c.codec == kCodecH264) toLengthPrefixed(encoded);
  ASSERT_FALSE(encoded.packets.empty());
  MovieJob job = jobFor(c, encoded);
  vorlan::test::TempDir dir;
  const auto file = dir / "out.mov";
  const JobResult result = writeMovie(file, job);
  ASSERT_EQ(result.firstFailure, kStatusOk) << (result.errors.empty() ? "" : result.errors.front());
  ASSERT_EQ(result.endOfStream, kStatusOk);
  ASSERT_TRUE(std::filesystem::exists(file));
  // A finished write leaves the movie under its final name only, with nothing at the partial path.
  EXPECT_FALSE(std::filesystem::exists(partialPathOf(file)));

  const auto streams = probeStreams(file);
  // This has to stop the test on failure, since the checks below address the streams by fixed
  // index: 0 is video, 1 to 3 are the PCM tracks in job order and 4 is the time code.
  ASSERT_EQ(streams.size(), 5u);  // video, three audio, time code
  const Fields& v = streams[0];
  EXPECT_EQ(v.at("codec_tag_string"), c.tag);
  EXPECT_EQ(v.at("width"), std::to_string(c.spec.width));
  EXPECT_EQ(v.at("height"), std::to_string(c.spec.height));
  EXPECT_EQ(v.at("r_frame_rate"), "25/1");
  if (c.fieldOrder[0] != 0) {
    EXPECT_EQ(v.at("field_order"), c.fieldOrder);
  }
  EXPECT_EQ(v.at("sample_aspect_ratio"), c.sar);
  // DNx pictures coded from Y'CbCr are at video levels, as the sample
  // entry's colour levels (ACLR) tell FFmpeg and Avid's tools.
  if (c.codec == kCodecDnxhd || c.codec == kCodecDnxhr) EXPECT_EQ(v.at("color_range"), "tv");
  // This count comes from the track's tables. The next check decodes the stream instead, and would
  // come out lower if the edit list hid a picture.
  EXPECT_EQ(v.at("nb_frames"), std::to_string(job.video.size()));
  // Every frame is presented: the edit covers them all, B-frames too.
  EXPECT_EQ(vorlan::test::ffprobe(file, {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                         "stream=nb_read_frames", "-of", "default=nw=1:nk=1"}),
            std::to_string(job.video.size()) + "\n");
  EXPECT_EQ(streams[4].at("tags.timecode"), "10:00:01:00");
  EXPECT_EQ(streams[4].at("tags.reel_name"), "REEL01");
  EXPECT_EQ(streams[1].at("codec_name"), "pcm_s24le");
  // The name "Stereo" given to this track must not turn up as its handler name; it is looked for
  // as the title in MediaInfo's output further down.
  EXPECT_EQ(streams[1].at("tags.handler_name"), "Media Handler");
  EXPECT_EQ(streams[2].at("codec_name"), "pcm_s16be");
  EXPECT_EQ(streams[3].at("codec_name"), "pcm_s32le");
  EXPECT_EQ(streams[3].at("channels"), "6");

  // The packets as fed in, in decode order.
  const auto hashes = copiedPacketHashes(file, "v:0");
  ASSERT_EQ(hashes.size(), job.video.size());
  for (size_t i = 0; i < hashes.size(); ++i) EXPECT_EQ(hashes[i], md5Hex(job.video[i].data)) << i;
  // Each PCM track decodes to the bytes fed in.
  const char* formats[] = {"s24le", "s16le", "s32le"};
  for (size_t t = 0; t < job.pcm.size(); ++t) {
    // The formats pair with the job's PCM tracks by index, so another track in jobFor needs
    // another entry here. Comparing inside EXPECT_TRUE keeps a mismatch from printing whole
    // buffers of binary sound.
    const std::string pcm = decodedAudio(file, "a:" + std::to_string(t), formats[t]);
    EXPECT_TRUE(pcm == std::string(job.pcm[t].pcm.begin(), job.pcm[t].pcm.end())) << "track " << t << ": "
                                                                                   << pcm.size() << " bytes";
  }
  EXPECT_EQ(strictDecodeErrors(file), "");
  // GStreamer's demuxer, a reader besides FFmpeg, gives every picture and
  // sound sample as FFmpeg's stream copy does.
  const char* copied[] = {"v:0", "a:0", "a:1", "a:2"};
  const vorlan::test::GstreamerDemux gst =
      vorlan::test::gstreamerDemux(file, "qtdemux", {"video_0", "audio_0", "audio_1", "audio_2"}, dir / "gst");
  EXPECT_TRUE(gst.ran);
  EXPECT_EQ(gst.errors, "");
  for (size_t i = 0; i < 4; ++i) {
    // Two empty results would compare as equal on the next line, so each track must first be shown
    // to hold data.
    EXPECT_FALSE(gst.tracks[i].empty()) << copied[i];
    EXPECT_TRUE(gst.tracks[i] == copiedStream(file, copied[i])) << copied[i];
  }

  const MovieLayout layout = checkMovie(file);
  EXPECT_EQ(layout.problems, std::vector<std::string>{});
  // The order matters as well as the set: with moov ahead of mdat, a reader meets the sample
  // tables before the media.
  EXPECT_EQ(layout.topLevel, (std::vector<std::string>{"ftyp", "moov", "wide", "mdat"}));
  if (c.codec == kCodecXdcam) {
    // Ten frames a chunk, each chunk followed by 921,600 zero bytes.
    const TrackTables& video = layout.tracks[0];
    // The case has 13 frames, so at ten a chunk the track has one chunk of ten and one of three.
    ASSERT_EQ(video.offsets.size(), 2u);
    // Finds the nearest chunk of any track that starts after the first video chunk. Starting from
    // the largest value lets the first candidate win, and the strict comparison leaves out the
    // video chunk itself.
    uint64_t next = UINT64_MAX;
    for (const TrackTables& t : layout.tracks) {
      for (const uint64_t o : t.offsets) {
        if (o > video.offsets[0]) next = std::min(next, o);
      }
    }
    // Taking off the chunk's start and its own bytes leaves the gap up to whatever follows it,
    // which is the padding.
    EXPECT_EQ(next - video.offsets[0] - video.chunkBytes[0], 921600u);
  }

  EXPECT_EQ(mediainfo(file, "Video;%Format%|%Format_Profile%"), kMediaInfoVideo.at(c.name));
  // The picture's sample entry is the one entry with a depth.
  EXPECT_EQ(valuesOf(mediainfoBoxFields(file), "Depth"), std::vector<std::string>{c.depth});
  EXPECT_EQ(mediainfo(file, "Other;%Type%|%TimeCode_FirstFrame%"), "Time code|10:00:01:00");
  // MediaInfo repeats the pattern for each track. The second track was given no labels, so nothing
  // follows its slash.
  EXPECT_EQ(mediainfo(file, "Audio;%Channel(s)%/%ChannelLayout%,"), "2/L R,1/,6/L R C LFE Ls Rs,");
  // Three tracks give three separators, and only the first track has a name in front of its own.
  EXPECT_EQ(mediainfo(file, "Audio;%Title%|"), "Stereo|||");  // the track name as plain text
  if (c.codec == kCodecH264 || c.codec == kCodecXdcam) {
    // Key frames and display order as the coded-frame records said.
    const auto packets = probePackets(file, "v:0");
    ASSERT_EQ(packets.size(), job.video.size());
    std::vector<int64_t> pts;
    for (const Fields& p : packets) pts.push_back(std::stoll(p.at("pts")));
    std::vector<int64_t> sorted = pts;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].at("flags")[0] == 'K', job.video[i].key) << i;
      const auto rank = std::find(sorted.begin(), sorted.end(), pts[i]) - sorted.begin();
      // A packet's rank among the sorted times is its display position. For pictures decoded as I
      // P B B and shown as I B B P, the P is packet 1 with rank 3, so its offset is 2, while each
      // B has an offset of -1.
      EXPECT_EQ(rank, int64_t(i) + job.video[i].temporalOffset) << i;
    }
  }

  // Our reader gives the same frames back.
  TRVReader* reader = openWithOurReader(file);
  ASSERT_NE(reader, nullptr);
  std::vector<std::string> ours, fed;
  for (size_t f = 0; f < job.video.size(); ++f) {
    TRVSample* s = nullptr;
    ASSERT_EQ(reader->read(int32_t(f), &s, 1), kStatusOk) << f;
    TRVDataSample* video = s->getVideo();
    ASSERT_NE(video, nullptr);
    // The picture is hashed while the sample is still held, because video is used without a
    // reference of its own.
    ours.push_back(md5Hex(static_cast<const uint8_t*>(video->getBuffer(0)), size_t(video->getSize(0))));
    fed.push_back(md5Hex(job.video[f].data));
    trv::safeRelease(&s);
  }
  trv::safeRelease(&reader);
  // These two cases have B-frames, and job.video is in decode order, so index f need not mean the
  // same picture on both sides. Sorting the hashes still shows a lost, repeated or altered
  // picture, but says nothing about order.
  if (c.codec != kCodecH264 && c.codec != kCodecXdcam) {
    EXPECT_EQ(ours, fed);
  } else {
    std::sort(ours.begin(), ours.end());
    std::sort(fed.begin(), fed.end());
    EXPECT_EQ(ours, fed);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, WrittenMovie, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CodecCase>& p) { return std::string(p.param.name); });

// Offsets as a MOV or MP4 with B-frames carries them when it is read back:
// every one shifted forward by the source's edit (two frames here). The
// written edit follows, so every frame is still presented.
TEST(WrittenMovieEdits, ShiftedCompositionOffsetsPresentEveryFrame) {
  const CodecCase& c = kCases[10];
  // Guards the fixed index above: a row inserted earlier in the table would otherwise run this
  // test on another codec.
  ASSERT_STREQ(c.name, "h264_bframes");
  EncodedVideo encoded = encodeVideo(c.spec);
  toLengthPrefixed(encoded);
  // Offsets of 0, 2, -1, -1 for I P B B become 2, 4, 1, 1. The display order stays the same, but
  // the earliest picture now comes two frames late, which the edit has to make up for.
  for (Packet& p : encoded.packets) p.temporalOffset += 2;
  MovieJob job = jobFor(c, encoded);
  vorlan::test::TempDir dir;
  const auto file = dir / "shifted.mov";
  ASSERT_EQ(writeMovie(file, job).firstFailure, kStatusOk);
  EXPECT_EQ(vorlan::test::ffprobe(file, {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                         "stream=nb_read_frames", "-of", "default=nw=1:nk=1"}),
            std::to_string(job.video.size()) + "\n");
  EXPECT_EQ(strictDecodeErrors(file), "");
}

}  // namespace
}  // namespace movwritertest
