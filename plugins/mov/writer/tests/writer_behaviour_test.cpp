// MP4 and AAC, captions, growing files, 64-bit offsets and write failures.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "movie_job.h"
#include "peer_checks.h"
#include "structure_check.h"
#include "trv/glue/file_writer.h"
#include "trv/status.h"
#include "vorlan/movbox/moov.h"
#include "vorlan/movbox/writers.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace movwritertest {
namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& p) { return vorlan::test::readFile(p); }

// Small 2vuy frames: every frame its own chunk, cheap to write by the hundred.
MovieJob uncompressedJob(int frames, int pcmChannels) {
  MovieJob job;
  job.codec = kCodecUncompressed;
  job.quality = 0;
  job.pixelFormat = 0;
  job.width = 64;
  job.height = 32;
  for (int f = 0; f < frames; ++f) {
    Packet p;
    p.data = makePcm(1, 1, 64 * 32 * 2, f);
    job.video.push_back(p);
  }
  if (pcmChannels > 0) {
    int audioFrames = 0;
    for (int f = 0; f < frames; ++f) audioFrames += audioFramesIn(f, 25, 1);
    job.pcm.push_back(PcmTrack{.channels = pcmChannels, .bits = 16, .pcm = makePcm(pcmChannels, 2, audioFrames, 9)});
  }
  return job;
}

// AAC for the audio of `frames` video frames at 25 fps: the access units
// that start within it, as the job hands them over.
AacTrack aacFor(int channels, int frames, int bitRate) {
  const int samples = 48000 * frames / 25;
  AacTrack track{.channels = channels, .audio = encodeAac(channels, samples, bitRate)};
  track.audio.units.resize(size_t((samples + 1023) / 1024));
  return track;
}

std::vector<std::string> hashesOf(const std::vector<Packet>& packets) {
  std::vector<std::string> h;
  for (const Packet& p : packets) h.push_back(md5Hex(p.data));
  return h;
}

std::vector<std::string> hashesOf(const std::vector<Bytes>& units) {
  std::vector<std::string> h;
  for (const Bytes& u : units) h.push_back(md5Hex(u));
  return h;
}

// libx264 pictures with B-frames, length-prefixed as a movie holds them.
EncodedVideo x264Pictures(int32_t frames, int32_t gop) {
  VideoSpec spec;
  spec.encoder = "libx264";
  spec.pixelFormat = "yuv420p";
  spec.frames = frames;
  spec.gop = gop;
  spec.maxBFrames = 2;
  EncodedVideo video = encodeVideo(spec);
  toLengthPrefixed(video);
  return video;
}

TEST(Mp4Movie, H264AndAacWithoutTimecodeOrCaptions) {
  const EncodedVideo video = x264Pictures(20, 10);
  MovieJob job;
  job.mp4 = true;
  job.captions = true;  // ignored for MP4
  job.codec = kCodecH264;
  job.quality = 0;
  job.video = video.packets;
  job.privateData = video.extradata;
  job.bitRate = 2000;
  job.aac.push_back(aacFor(2, 20, 128000));
  vorlan::test::TempDir dir;
  const auto file = dir / "out.mp4";
  const JobResult r = writeMovie(file, job);
  ASSERT_EQ(r.firstFailure, kStatusOk) << (r.errors.empty() ? "" : r.errors.front());
  ASSERT_EQ(r.endOfStream, kStatusOk);
  const std::string bytes = fileText(file);
  EXPECT_EQ(bytes.substr(4, 8), "ftypmp42");
  const auto streams = probeStreams(file);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[1].at("codec_name"), "aac");
  EXPECT_EQ(streams[1].at("codec_tag_string"), "mp4a");
  EXPECT_EQ(streams[1].at("channels"), "2");
  EXPECT_EQ(copiedPacketHashes(file, "v:0"), hashesOf(job.video));
  EXPECT_EQ(copiedPacketHashes(file, "a:0"), hashesOf(job.aac[0].audio.units));
  EXPECT_EQ(strictDecodeErrors(file), "");
  EXPECT_EQ(mediainfo(file, "Audio;%Format%|%Format_AdditionalFeatures%"), "AAC|LC");
  EXPECT_EQ(checkMovie(file).problems, std::vector<std::string>{});
}

// The track headers as the file format of each brand defines them. No track
// reference names a track that is not there (an MP4 has no time-code track).
// An MP4 carries the ISO forms: tkhd flag 8 means there that width and
// height are only an aspect ratio, the data reference is a "url " entry,
// the handler name a string that ends with a zero, fields ISO keeps at 0
// are 0, and B-frames' negative composition offsets need a version 1 ctts.
// A QuickTime movie keeps the QuickTime forms, its time-code media
// information inside the base media header.
struct HeaderCase {
  const char* name;
  bool mp4;
  bool h264;
  int tracks;
  const char* posterFlag;  // MediaInfo's "Track in Poster" of every track
  const char* dataReference;
  std::vector<std::string> cttsVersions;
  // MediaInfo's values, in file order (the last language is the reel
  // name's, in the time-code sample entry).
  std::vector<std::string> volumes, graphicModes, componentTypes, languages, compressorNameSizes;
  std::string handlerName;  // FFmpeg's, of every track
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class TrackHeaders : public testing::TestWithParam<HeaderCase> {};

TEST_P(TrackHeaders, AsTheFileFormatOfTheBrandDefinesThem) {
  const HeaderCase& c = GetParam();
  MovieJob job = uncompressedJob(c.h264 ? 20 : 5, 2);
  if (c.h264) {
    const EncodedVideo video = x264Pictures(20, 10);
    job.codec = kCodecH264;
    job.video = video.packets;
    job.privateData = video.extradata;
    job.width = VideoSpec{}.width;
    job.height = VideoSpec{}.height;
  }
  job.mp4 = c.mp4;
  vorlan::test::TempDir dir;
  const auto file = dir / (c.mp4 ? "out.mp4" : "out.mov");
  const JobResult r = writeMovie(file, job);
  ASSERT_EQ(r.firstFailure, kStatusOk) << (r.errors.empty() ? "" : r.errors.front());
  ASSERT_EQ(r.endOfStream, kStatusOk);
  EXPECT_EQ(probeStreams(file).size(), size_t(c.tracks));
  EXPECT_EQ(checkMovie(file).problems, std::vector<std::string>{});

  const auto fields = mediainfoBoxFields(file);
  for (const std::string& id : valuesOf(fields, "track-ID")) EXPECT_NE(id, "0 (0x00000000)");
  EXPECT_EQ(valuesOf(fields, "Track in Poster"), std::vector<std::string>(size_t(c.tracks), c.posterFlag));
  std::vector<std::string> references;
  for (const std::string& name : valuesOf(fields, "Name")) {
    if (name == "alis" || name == "url" || name == "urn") references.push_back(name);
  }
  EXPECT_EQ(references, std::vector<std::string>(size_t(c.tracks), c.dataReference));
  std::vector<std::string> cttsVersions;
  for (size_t i = 0; i + 1 < fields.size(); ++i) {
    if (fields[i].first == "Name" && fields[i].second == "ctts") cttsVersions.push_back(fields[i + 1].second);
  }
  EXPECT_EQ(cttsVersions, c.cttsVersions);
  if (c.h264) {
    EXPECT_EQ(vorlan::test::ffprobe(file, {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                           "stream=nb_read_frames", "-of", "default=nw=1:nk=1"}),
              "20\n");
    EXPECT_EQ(strictDecodeErrors(file), "");
  }
  EXPECT_EQ(valuesOf(fields, "Volume"), c.volumes);
  EXPECT_EQ(valuesOf(fields, "Graphic mode"), c.graphicModes);
  EXPECT_EQ(valuesOf(fields, "Component type"), c.componentTypes);
  EXPECT_EQ(valuesOf(fields, "Language"), c.languages);
  EXPECT_EQ(valuesOf(fields, "Compressor name size"), c.compressorNameSizes);
  for (const Fields& stream : probeStreams(file)) EXPECT_EQ(stream.at("tags.handler_name"), c.handlerName);
  const std::vector<std::string> timecodeInfo = valuesOf(fields, "IsVisual");
  EXPECT_EQ(timecodeInfo.size(), c.mp4 ? 0u : 1u);  // a field of the parsed "tcmi"
  // FFmpeg's walk meets a track reference only where there is a track to name.
  const auto trace = vorlan::test::runProgram("/usr/bin/ffprobe", {"-v", "trace", file.string()});
  EXPECT_EQ(trace.err.find("type:'tmcd' parent:'tref'") != std::string::npos, !c.mp4);
}

const std::string kUnity = "256 (0x0100) - 1.000";
const std::string kNoVolume = "0 (0x0000) - 0.000";
const std::string kUnspecified = "32767 (0x7FFF) -";
const std::string kUndetermined = "21956 (0x55C4) - und";
const std::string kMacEnglish = "0 (0x0000) - en";

INSTANTIATE_TEST_SUITE_P(
    Brands, TrackHeaders,
    testing::Values(
        HeaderCase{"mp4", true, false, 2, "No", "url", {}, {kNoVolume, kUnity}, {"0 (0x0000)"}, {"", ""},
                   {kUndetermined, kMacEnglish}, {"12 (0x0C)"}, "Media Handler"},
        HeaderCase{"quicktime", false, false, 3, "Yes", "alis", {}, {kUnity, kUnity, kUnity},
                   {"64 (0x0040)"}, {"mhlr", "dhlr", "mhlr", "dhlr", "mhlr", "dhlr"},
                   {kUnspecified, kMacEnglish, kUnspecified, kMacEnglish}, {"31 (0x1F)"}, "Media Handler"},
        HeaderCase{"mp4_h264", true, true, 2, "No", "url", {"1 (0x01)"}, {kNoVolume, kUnity}, {"0 (0x0000)"},
                   {"", ""}, {kUndetermined, kMacEnglish}, {"4 (0x04)"}, "Media Handler"},
        HeaderCase{"quicktime_h264", false, true, 3, "Yes", "alis", {"0 (0x00)"}, {kUnity, kUnity, kUnity},
                   {"64 (0x0040)"}, {"mhlr", "dhlr", "mhlr", "dhlr", "mhlr", "dhlr"},
                   {kUnspecified, kMacEnglish, kUnspecified, kMacEnglish}, {"31 (0x1F)"}, "Media Handler"}),
    [](const testing::TestParamInfo<HeaderCase>& p) { return std::string(p.param.name); });

// Chunks of six GOPs that hold just their samples: no room is kept after
// them, so the media data is the packets one after the other.
TEST(QuickTimeMovie, H264OfThisSystemAtAConstantRateTakesGopChunksOfJustItsSamples) {
  VideoSpec spec;
  spec.encoder = "libx264";
  spec.pixelFormat = "yuv420p";
  spec.frames = 30;
  spec.gop = 6;
  spec.maxBFrames = 2;
  spec.options = {{"x264-params", "nal-hrd=cbr"}, {"b", "1000k"}, {"maxrate", "1000k"}, {"bufsize", "500k"}};
  EncodedVideo video = encodeVideo(spec);
  toLengthPrefixed(video);
  MovieJob job;
  job.codec = kCodecH264;
  job.quality = 0;
  job.constantBitRate = 1;
  job.writtenBySelf = true;
  job.gopLength = 1;  // six frames a chunk
  job.bitRate = 2000;  // kbit/s
  job.video = video.packets;
  job.privateData = video.extradata;
  vorlan::test::TempDir dir;
  const auto file = dir / "fixed.mov";
  const JobResult r = writeMovie(file, job);
  ASSERT_EQ(r.firstFailure, kStatusOk) << (r.errors.empty() ? "" : r.errors.front());
  ASSERT_EQ(r.endOfStream, kStatusOk);
  const MovieLayout layout = checkMovie(file);
  EXPECT_EQ(layout.problems, std::vector<std::string>{});
  const TrackTables& t = layout.tracks[0];
  ASSERT_EQ(t.offsets.size(), 5u);
  for (size_t c = 1; c < t.offsets.size(); ++c) EXPECT_EQ(t.offsets[c], t.offsets[c - 1] + t.chunkBytes[c - 1]) << c;
  EXPECT_EQ(copiedPacketHashes(file, "v:0"), hashesOf(job.video));
  EXPECT_EQ(strictDecodeErrors(file), "");
  EXPECT_NE(fileText(file).find(std::string("\0\0\0\x08mrlw", 8)), std::string::npos);
}

TEST(QuickTimeMovie, AacTracksInTheWaveForm) {
  VideoSpec spec;
  spec.encoder = "prores_ks";
  spec.pixelFormat = "yuv422p10le";
  spec.frames = 40;
  const EncodedVideo video = encodeVideo(spec);
  MovieJob job;
  job.video = video.packets;
  job.bitRate = 20000000;
  job.aac.push_back(aacFor(2, 40, 128000));
  job.aac.push_back(aacFor(6, 40, 256000));
  vorlan::test::TempDir dir;
  const auto file = dir / "aac.mov";
  const JobResult r = writeMovie(file, job);
  ASSERT_EQ(r.firstFailure, kStatusOk) << (r.errors.empty() ? "" : r.errors.front());
  ASSERT_EQ(r.endOfStream, kStatusOk);
  const auto streams = probeStreams(file);
  ASSERT_EQ(streams.size(), 4u);
  EXPECT_EQ(streams[1].at("codec_name"), "aac");
  EXPECT_EQ(streams[2].at("channels"), "6");
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(copiedPacketHashes(file, "a:" + std::to_string(t)), hashesOf(job.aac[size_t(t)].audio.units)) << t;
  }
  EXPECT_EQ(strictDecodeErrors(file), "");
  EXPECT_EQ(checkMovie(file).problems, std::vector<std::string>{});
}

TEST(QuickTimeMovie, ConstantSizeProResPadsChunkStartsAndDecodesTheSame) {
  VideoSpec spec;
  spec.encoder = "prores_ks";
  spec.pixelFormat = "yuv422p10le";
  spec.width = 1920;
  spec.height = 1080;
  spec.frames = 3;
  spec.options = {{"profile", "3"}};
  MovieJob job;
  job.video = encodeVideo(spec).packets;
  job.width = 1920;
  job.height = 1080;
  job.repeatTo = 20;
  job.frameCount = 20;
  job.bitRate = 200000000;
  vorlan::test::TempDir dir;
  const JobResult variable = writeMovie(dir / "vbr.mov", job);
  job.constantBitRate = 1;
  const JobResult constant = writeMovie(dir / "cbr.mov", job);
  ASSERT_EQ(variable.endOfStream, kStatusOk);
  ASSERT_EQ(constant.endOfStream, kStatusOk);
  for (const char* name : {"vbr.mov", "cbr.mov"}) {
    const MovieLayout layout = checkMovie(dir / name);
    EXPECT_EQ(layout.problems, std::vector<std::string>{}) << name;
    ASSERT_GE(layout.tracks.size(), 1u);
    ASSERT_GE(layout.tracks[0].offsets.size(), 3u) << name;
    for (const uint64_t offset : layout.tracks[0].offsets) EXPECT_EQ(offset % 512, 0u) << name;
  }
  // Chunk k >= 2 starts with (k - 2) x 512 zero bytes counted in its first sample.
  const auto sizes = probePackets(dir / "cbr.mov", "v:0");
  const auto plain = probePackets(dir / "vbr.mov", "v:0");
  ASSERT_EQ(sizes.size(), 20u);
  int64_t padding = 0;
  for (size_t i = 0; i < sizes.size(); ++i) padding += std::stoll(sizes[i].at("size")) - std::stoll(plain[i].at("size"));
  EXPECT_GT(padding, 0);
  EXPECT_EQ(padding % 512, 0);
  EXPECT_EQ(decodedFrameHashes(dir / "cbr.mov", "v:0"), decodedFrameHashes(dir / "vbr.mov", "v:0"));
  EXPECT_EQ(strictDecodeErrors(dir / "cbr.mov"), "");
}

TEST(QuickTimeMovie, ColourPixelAspectAndDropFrameTimecode) {
  VideoSpec spec;
  spec.encoder = "prores_ks";
  spec.pixelFormat = "yuv422p10le";
  spec.frames = 3;
  spec.rateNumerator = 30000;
  spec.rateDenominator = 1001;
  // The frame headers carry the colour the container describes, as the
  // engine's encoder gives both.
  spec.options = {{"color_primaries", "bt2020"}, {"color_trc", "arib-std-b67"}, {"colorspace", "bt2020nc"}};
  MovieJob job;
  job.video = encodeVideo(spec).packets;
  job.bitRate = 20000000;
  job.rateNumerator = 30000;
  job.rateDenominator = 1001;
  job.timecodeRate = 30;
  job.dropFrame = 1;
  job.startTimecode = 107892;  // 01:00:00;00 in drop-frame counting
  job.colour = true;
  job.primaries = 5;  // BT.2020
  job.transfer = 12;  // HLG
  job.matrix = 7;     // BT.2020 non-constant
  job.pixelAspect = 9;
  job.masteringPreset = 3;  // BT.2020 colour volume
  job.maxCll = 1000;
  job.maxFall = 400;
  vorlan::test::TempDir dir;
  const auto file = dir / "colour.mov";
  const JobResult r = writeMovie(file, job);
  ASSERT_EQ(r.firstFailure, kStatusOk);
  ASSERT_EQ(r.endOfStream, kStatusOk);
  const auto streams = probeStreams(file);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].at("color_primaries"), "bt2020");
  EXPECT_EQ(streams[0].at("color_transfer"), "arib-std-b67");
  EXPECT_EQ(streams[0].at("color_space"), "bt2020nc");
  EXPECT_EQ(streams[0].at("sample_aspect_ratio"), "3:2");
  EXPECT_EQ(streams[0].at("r_frame_rate"), "30000/1001");
  EXPECT_EQ(streams[1].at("tags.timecode"), "01:00:00;00");
  EXPECT_EQ(streams[0].at("side_data_list.side_data.0.side_data_type"), "Mastering display metadata");
  EXPECT_EQ(streams[0].at("side_data_list.side_data.0.red_x"), "35400/50000");
  EXPECT_EQ(streams[0].at("side_data_list.side_data.0.max_luminance"), "10000000/10000");
  EXPECT_EQ(streams[0].at("side_data_list.side_data.1.side_data_type"), "Content light level metadata");
  EXPECT_EQ(streams[0].at("side_data_list.side_data.1.max_content"), "1000");
  EXPECT_EQ(mediainfo(file, "Video;%colour_primaries%|%colour_primaries_Source%"), "BT.2020|Container / Stream");
}

TEST(QuickTimeMovie, CaptionTrackHoldsOneCdpAtomPerFrame) {
  MovieJob job = uncompressedJob(25, 0);
  job.captions = true;
  job.writtenBySelf = true;
  vorlan::test::TempDir dir;
  const auto file = dir / "cc.mov";
  const JobResult r = writeMovie(file, job);
  ASSERT_EQ(r.firstFailure, kStatusOk) << (r.errors.empty() ? "" : r.errors.front());
  ASSERT_EQ(r.endOfStream, kStatusOk);
  const std::string bytes = fileText(file);
  EXPECT_NE(bytes.find(std::string("\0\0\0\x10udta\0\0\0\x08mrlw", 16)), std::string::npos);
  const MovieLayout layout = checkMovie(file);
  EXPECT_EQ(layout.problems, std::vector<std::string>{});
  ASSERT_EQ(layout.tracks.size(), 3u);
  const TrackTables& cc = layout.tracks[2];
  EXPECT_EQ(cc.handler, "clcp");
  EXPECT_EQ(cc.samples, 25u);
  ASSERT_EQ(cc.offsets.size(), 3u);
  EXPECT_EQ(cc.chunkBytes[2], cc.chunkBytes[0] / 2);
  // Every sample is a "ccdp" atom around one caption distribution packet.
  uint64_t at = cc.offsets[0];
  for (int s = 0; s < 10; ++s) {
    const uint32_t size = (uint8_t(bytes[at]) << 24) | (uint8_t(bytes[at + 1]) << 16) | (uint8_t(bytes[at + 2]) << 8) |
                          uint8_t(bytes[at + 3]);
    EXPECT_EQ(bytes.substr(at + 4, 4), "ccdp") << s;
    EXPECT_EQ(uint8_t(bytes[at + 8]), 0x96) << s;  // CDP identifier
    EXPECT_EQ(uint8_t(bytes[at + 9]), 0x69) << s;
    at += size;
  }
  const auto streams = probeStreams(file);
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[2].at("codec_tag_string"), "c708");
  EXPECT_EQ(strictDecodeErrors(file), "");
}

// Frames that bring no ancillary data (captions that start later than the
// pictures, after a lead-in or not) get padding packets in the caption
// track instead of failing the run.
TEST(QuickTimeMovie, CaptionsThatStartLaterThanThePicturesArePadded) {
  for (const int lead : {0, 2}) {
    SCOPED_TRACE(lead);
    MovieJob job = uncompressedJob(lead + 12, 0);
    for (int f = 0; f < lead; ++f) job.video[size_t(f)].data.clear();
    job.captions = true;
    job.captionsFrom = lead + 4;
    vorlan::test::TempDir dir;
    const auto file = dir / "late.mov";
    const JobResult r = writeMovie(file, job);
    ASSERT_EQ(r.firstFailure, kStatusOk) << (r.errors.empty() ? "" : r.errors.front());
    ASSERT_EQ(r.endOfStream, kStatusOk);
    const MovieLayout layout = checkMovie(file);
    EXPECT_EQ(layout.problems, std::vector<std::string>{});
    ASSERT_EQ(layout.tracks.size(), 3u);
    EXPECT_EQ(layout.tracks[2].handler, "clcp");
    EXPECT_EQ(layout.tracks[2].samples, uint64_t(lead + 12));
    const auto streams = probeStreams(file);
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[2].at("codec_tag_string"), "c708");
    EXPECT_EQ(strictDecodeErrors(file), "");
    EXPECT_EQ(mediainfo(file, "Text;%FrameCount%"), std::to_string(lead + 12));
  }
}

// A growing movie of each track kind: the codecs that gather frames into
// chunks and the uncompressed one that writes each frame as it comes.
struct GrowingCase {
  const char* name;
  int32_t codec;
  int32_t quality;
  VideoSpec spec;  // encoder "" : small 2vuy frames made up
  bool padToLargest = false;
};

void PrintTo(const GrowingCase& c, std::ostream* os) { *os << c.name; }

VideoSpec withRate(VideoSpec s, int64_t bitRate) {
  s.bitRate = bitRate;
  return s;
}

VideoSpec longGop(VideoSpec s, int gop, int bFrames, bool interlaced) {
  s.gop = gop;
  s.maxBFrames = bFrames;
  s.interlaced = interlaced;
  return s;
}

const GrowingCase kGrowingCases[] = {
    {"uncompressed", kCodecUncompressed, 0, VideoSpec{}},
    {"prores_hq", kCodecProRes, 3, videoSpec("prores_ks", "yuv422p10le", 320, 180, 7, {{"profile", "3"}})},
    {"dnxhr_hq", kCodecDnxhr, 0, videoSpec("dnxhd", "yuv422p", 640, 360, 3, {{"profile", "dnxhr_hq"}})},
    {"imx50", kCodecImx, 802, longGop(withRate(videoSpec("mpeg2video", "yuv422p", 720, 576, 3, {{"intra_vlc", "1"}}), 50000000), 1, 0, true), true},
    {"xdcam_hd422", kCodecXdcam, 500, longGop(withRate(videoSpec("mpeg2video", "yuv422p", 1920, 1080, 12), 10000000), 12, 2, true)},
    {"h264_bframes", kCodecH264, 0, longGop(videoSpec("libx264", "yuv420p", 320, 180, 24), 12, 2, false)},
};

class GrowingMovie : public testing::TestWithParam<GrowingCase> {};

MovieJob encodedJob(const GrowingCase& c, int frames) {
  EncodedVideo encoded = encodeVideo(c.spec);
  if (c.codec == kCodecH264) toLengthPrefixed(encoded);
  MovieJob job = encodedVideoJob(c.codec, c.quality, c.codec == kCodecProRes ? 2 : 0, c.spec, encoded, c.padToLargest);
  job.repeatTo = frames;
  return job;
}

MovieJob growingJob(const GrowingCase& c, int frames) {
  MovieJob job = c.spec.encoder.empty() ? uncompressedJob(frames, 0) : encodedJob(c, frames);
  job.pcm.push_back(PcmTrack{.channels = 2, .bits = 24, .pcm = makePcm(2, 3, 1920 * frames, 4)});
  return job;
}

TEST_P(GrowingMovie, ACopyAfterEvery128FramesOpensWithThoseFrames) {
  const GrowingCase& c = GetParam();
  constexpr int kFrames = 300;
  MovieJob job = growingJob(c, kFrames);
  job.frameCount = kFrames;
  vorlan::test::TempDir dir;
  const auto file = dir / "grow.mov";
  job.afterFrame = [&](int f) {
    if ((f + 1) % 128 != 0) return;
    const auto copy = dir / ("copy" + std::to_string(f + 1) + ".mov");
    fs::copy_file(partialPathOf(file), copy);
  };
  const JobResult r = writeMovie(file, job);
  ASSERT_EQ(r.firstFailure, kStatusOk) << (r.errors.empty() ? "" : r.errors.front());
  ASSERT_EQ(r.endOfStream, kStatusOk);
  std::vector<std::string> fed;
  for (int f = 0; f < kFrames; ++f) fed.push_back(md5Hex(job.video[size_t(f) % job.video.size()].data));
  const Bytes& pcm = job.pcm[0].pcm;
  for (int frames : {128, 256}) {
    const auto copy = dir / ("copy" + std::to_string(frames) + ".mov");
    SCOPED_TRACE(copy.string());
    const auto streams = probeStreams(copy);
    ASSERT_GE(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("nb_frames"), std::to_string(frames));
    const std::vector<std::string> expected(fed.begin(), fed.begin() + frames);
    EXPECT_EQ(copiedPacketHashes(copy, "v:0"), expected);
    // The sound of those frames is there too, every sample of it.
    const std::string sound = decodedAudio(copy, "a:0", "s24le");
    EXPECT_TRUE(sound == std::string(pcm.begin(), pcm.begin() + 1920 * 6 * frames)) << sound.size() << " bytes";
    EXPECT_EQ(checkMovie(copy).problems, std::vector<std::string>{});
  }
  EXPECT_EQ(probeStreams(file)[0].at("nb_frames"), std::to_string(kFrames));
  EXPECT_EQ(copiedPacketHashes(file, "v:0"), fed);
  EXPECT_EQ(checkMovie(file).problems, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Codecs, GrowingMovie, testing::ValuesIn(kGrowingCases),
                         [](const testing::TestParamInfo<GrowingCase>& i) { return std::string(i.param.name); });

// Media data past 4 GiB without writing 4 GiB: a hole in a sparse file.
TEST(LargeMovie, ChunkOffsetsPastFourGiBAre64Bit) {
  using namespace vorlan::movbox;
  vorlan::test::TempDir dir;
  const auto file = dir / "large.mov";
  const std::vector<Packet> frames = uncompressedJob(6, 0).video;
  {
    trv::FileWriter out;
    ASSERT_TRUE(out.open(file.wstring().c_str(), "wb+"));
    CachedFileWriter writer(out);
    Moov moov(writer, MoovInfo{.timescale = 25, .frameDuration = 1});
    TrakInfo info;
    info.format = fourCC("2vuy");
    info.expectedSamples = 6;
    info.timescale = 25;
    info.sampleDuration = 1;
    info.width = 64;
    info.height = 32;
    info.sampleSize = uint32_t(frames[0].data.size());
    ASSERT_TRUE(moov.addTrack(info));
    ASSERT_TRUE(moov.begin(fourCC("qt  ")));
    for (int f = 0; f < 6; ++f) {
      if (f == 3) writer.setEnd(writer.end() + (int64_t(9) << 29));  // 4.5 GiB of hole
      ASSERT_TRUE(moov.writeVideo(frames[size_t(f)].data.data(), uint32_t(frames[size_t(f)].data.size()), true, 0, 0));
      ASSERT_TRUE(moov.update(0, false));
    }
    ASSERT_TRUE(moov.complete(0));
    ASSERT_TRUE(writer.flush());
    ASSERT_TRUE(out.close());
  }
  const MovieLayout layout = checkMovie(file);
  EXPECT_EQ(layout.problems, std::vector<std::string>{});
  ASSERT_EQ(layout.tracks.size(), 1u);
  ASSERT_EQ(layout.tracks[0].offsets.size(), 6u);
  EXPECT_TRUE(layout.tracks[0].wideOffsets);
  EXPECT_GT(layout.tracks[0].offsets[3], uint64_t(1) << 32);
  EXPECT_EQ(copiedPacketHashes(file, "v:0"), hashesOf(frames));
}

TEST(WriteFailure, ATableOutgrowingItsReserveFailsTheJobAndKeepsTheTarget) {
  MovieJob job = uncompressedJob(200, 0);
  job.frameCount = 10;
  vorlan::test::TempDir dir;
  const auto file = dir / "small.mov";
  vorlan::test::writeFile(file, "old content");
  const JobResult r = writeMovie(file, job);
  EXPECT_EQ(r.firstFailure, kStatusWriteError);
  EXPECT_EQ(r.failedFrame, 127);
  EXPECT_EQ(r.endOfStream, kStatusWriteError);
  EXPECT_EQ(r.passedOn, int32_t(kStatusWriteError));
  EXPECT_EQ(fileText(file), "old content");
  EXPECT_FALSE(fs::exists(partialPathOf(file)));
  ASSERT_FALSE(r.errors.empty());
}

// A small tmpfs that the test fills; skipped where mounting is not allowed.
struct SmallFilesystem {
  vorlan::test::TempDir dir{"movwriter-tmpfs"};
  bool mounted = false;
  explicit SmallFilesystem(const char* size) {
    mounted = ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallFilesystem() {
    if (mounted) ::umount(dir.path().c_str());
  }
  // Takes every free byte.
  void fill() {
    std::ofstream out(dir / "filler", std::ios::binary);
    const std::string block(65536, 'f');
    while (out.write(block.data(), std::streamsize(block.size()))) {
    }
  }
};

TEST(WriteFailure, AFailedChunkAppendOnAFullFilesystemEndsTheJob) {
  SmallFilesystem small("1m");
  if (!small.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
  MovieJob job = uncompressedJob(300, 2);  // about 2.6 MB
  job.frameCount = 300;
  const auto file = small.dir / "full.mov";
  const JobResult r = writeMovie(file, job);
  EXPECT_EQ(r.firstFailure, kStatusWriteError);
  EXPECT_GT(r.failedFrame, 0);
  EXPECT_EQ(r.endOfStream, kStatusWriteError);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(partialPathOf(file)));
}

TEST(WriteFailure, AFailedCompletionEndsTheJobWithAWriteError) {
  SmallFilesystem small("4m");
  if (!small.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
  MovieJob job = uncompressedJob(40, 2);
  job.frameCount = 40;
  job.afterFrame = [&](int f) {
    if (f == 39) small.fill();  // the last chunks and the final tables have no room
  };
  const auto file = small.dir / "end.mov";
  const JobResult r = writeMovie(file, job);
  EXPECT_EQ(r.firstFailure, kStatusOk);
  EXPECT_EQ(r.endOfStream, kStatusWriteError);
  // The target's finisher and the job's sink learn it too.
  EXPECT_EQ(r.passedOn, int32_t(kStatusWriteError));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(partialPathOf(file)));
}

// A run that was stopped (26) or that a filter before the writer failed
// (a decoder's 6) ends with only part of its frames: the target keeps what
// it held, nothing is left beside it, and the status reaches the filters
// behind. The lead-in case ends before any movie was set up.
TEST(WriteFailure, AStoppedOrFailedRunNeverTakesTheTargetsName) {
  struct Case {
    int32_t status;
    int leadFrames;
  };
  for (const Case c : {Case{26, 0}, Case{6, 0}, Case{26, 2}}) {
    SCOPED_TRACE(std::to_string(c.status) + " after a lead-in of " + std::to_string(c.leadFrames));
    MovieJob job = uncompressedJob(c.leadFrames + 5, 2);
    for (int f = 0; f < c.leadFrames; ++f) job.video[size_t(f)].data.clear();
    job.endStatus = c.status;
    vorlan::test::TempDir dir;
    const auto file = dir / "stopped.mov";
    vorlan::test::writeFile(file, "old content");
    const JobResult r = writeMovie(file, job);
    EXPECT_EQ(r.firstFailure, kStatusOk);
    EXPECT_NE(r.endOfStream, kStatusOk);
    EXPECT_EQ(r.passedOn, c.status);
    EXPECT_TRUE(fileText(file) == "old content");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// A track the movie cannot hold fails the first frame with a status no tool
// counts as success, and leaves nothing on disk.
TEST(SetUp, ATrackTheMovieCannotHoldFailsTheRun) {
  struct Case {
    const char* label;
    int32_t codec;
    int pcmChannels;
  };
  for (const Case c : {Case{"codec without a sample entry", 99, 2}, Case{"H.264 without its configuration", kCodecH264, 2},
                       Case{"33 channels in one sound track", kCodecUncompressed, 33}}) {
    SCOPED_TRACE(c.label);
    MovieJob job = uncompressedJob(3, c.pcmChannels);
    job.codec = c.codec;
    vorlan::test::TempDir dir;
    const auto file = dir / "refused.mov";
    const JobResult r = writeMovie(file, job);
    EXPECT_EQ(r.failedFrame, 0);
    EXPECT_FALSE(trv::isSuccessStatus(r.firstFailure)) << r.firstFailure;
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

// Targets with names up to the file system's 255 bytes are written: the
// partial file beside them cuts the name to fit, at a whole character.
TEST(SetUp, TargetsWithLongNamesAreWritten) {
  std::string japanese;
  for (int i = 0; i < 80; ++i) japanese += "\xe5\x90\x8d";  // 名: 240 bytes
  for (const std::string& name : {std::string("short.mov"), std::string(251, 'a') + ".mov", japanese + ".mov"}) {
    SCOPED_TRACE(name.size());
    vorlan::test::TempDir dir;
    const auto file = dir / name;
    const JobResult r = writeMovie(file, uncompressedJob(3, 2));
    ASSERT_EQ(r.firstFailure, kStatusOk) << (r.errors.empty() ? "" : r.errors.front());
    ASSERT_EQ(r.endOfStream, kStatusOk);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{name});
    const auto streams = probeStreams(file);
    ASSERT_EQ(streams.size(), 3u);  // picture, sound and time code
    EXPECT_EQ(streams[0].at("nb_frames"), "3");
  }
}

TEST(SetUp, PicturesThatNeverComeLeaveNothingOnDisk) {
  MovieJob job = uncompressedJob(2, 0);
  job.codec = kCodecProRes;
  job.quality = 3;
  for (Packet& p : job.video) p.data.clear();
  vorlan::test::TempDir dir;
  const auto file = dir / "none.mov";
  const JobResult r = writeMovie(file, job);
  EXPECT_EQ(r.endOfStream, kStatusWrongData);
  EXPECT_EQ(r.passedOn, int32_t(kStatusWrongData));
  ASSERT_FALSE(r.errors.empty());
  EXPECT_EQ(r.errors.front(), "MovWriter::process: sample has no video data, frame number - 0");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(partialPathOf(file)));
}

// Frames before the first picture (a stream copy of a picture that starts
// later than its sound) become an empty edit of the picture track: FFmpeg
// starts the picture that much later with the same packets, and the sound,
// time code and movie at 0. A lead-in of any length: its frames are not
// held until the picture comes.
class LeadIn : public testing::TestWithParam<int> {};

TEST_P(LeadIn, FramesBeforeTheFirstPictureBecomeThePicturesEmptyEdit) {
  const int lead = GetParam();
  MovieJob job = uncompressedJob(lead + 7, 2);
  const std::vector<Packet> pictures(job.video.begin() + lead, job.video.end());
  for (int f = 0; f < lead; ++f) job.video[size_t(f)].data.clear();
  vorlan::test::TempDir dir;
  const auto file = dir / "lead.mov";
  const JobResult r = writeMovie(file, job);
  ASSERT_EQ(r.firstFailure, kStatusOk);
  ASSERT_EQ(r.endOfStream, kStatusOk);
  const auto streams = probeStreams(file);
  ASSERT_EQ(streams.size(), 3u);
  const auto seconds = [](int frames) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", frames / 25.0);
    return std::string(text);
  };
  EXPECT_EQ(streams[0].at("codec_type"), "video");
  EXPECT_EQ(streams[0].at("start_time"), seconds(lead));
  EXPECT_EQ(streams[0].at("duration"), seconds(7));  // as FFmpeg counts its own -itsoffset copies
  EXPECT_EQ(streams[1].at("start_time"), "0.000000");
  EXPECT_EQ(streams[1].at("duration"), seconds(lead + 7));
  EXPECT_EQ(streams[2].at("codec_tag_string"), "tmcd");
  EXPECT_EQ(streams[2].at("start_time"), "0.000000");
  EXPECT_EQ(copiedPacketHashes(file, "v:0"), hashesOf(pictures));
  const Bytes& pcm = job.pcm[0].pcm;
  EXPECT_TRUE(decodedAudio(file, "a:0", "s16le") == std::string(pcm.begin(), pcm.end()));
  EXPECT_EQ(strictDecodeErrors(file), "");
  // Nothing is left beside the movie.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LeadIn, testing::Values(3, 2000));

// Sound handed over in buffers that do not end with whole sample frames:
// the part frame at a buffer's end is completed by the next buffer's first
// bytes, so every track decodes to the very samples fed, none lost and none
// shifted. A part frame still left at the very end is left out.
struct CutSoundCase {
  const char* label;
  int cut;           // bytes past each frame's sound its buffer ends
  size_t tail;       // bytes of a part sample frame after the sound
  bool secondTrack;  // a mono 16-bit track beside the stereo 24-bit one
};
void PrintTo(const CutSoundCase& c, std::ostream* os) { *os << c.label; }

class CutSound : public testing::TestWithParam<CutSoundCase> {};

TEST_P(CutSound, DecodesToTheSamplesFed) {
  const CutSoundCase& c = GetParam();
  constexpr int kFrames = 6;
  MovieJob job = uncompressedJob(kFrames, 0);
  const int samples = 1920 * kFrames;
  job.pcm.push_back(PcmTrack{.channels = 2, .bits = 24, .pcm = makePcm(2, 3, samples, 5)});
  if (c.secondTrack) job.pcm.push_back(PcmTrack{.channels = 1, .bits = 16, .pcm = makePcm(1, 2, samples, 6)});
  job.pcmCut = c.cut;
  job.pcmTail.assign(c.tail, 0x7F);
  vorlan::test::TempDir dir;
  const auto file = dir / "cut.mov";
  const JobResult r = writeMovie(file, job);
  ASSERT_EQ(r.firstFailure, kStatusOk) << (r.errors.empty() ? "" : r.errors.front());
  ASSERT_EQ(r.endOfStream, kStatusOk);
  EXPECT_EQ(r.errors, std::vector<std::string>{});
  const char* formats[] = {"s24le", "s16le"};
  for (size_t t = 0; t < job.pcm.size(); ++t) {
    const Bytes& pcm = job.pcm[t].pcm;
    const std::string sound = decodedAudio(file, "a:" + std::to_string(t), formats[t]);
    EXPECT_TRUE(sound == std::string(pcm.begin(), pcm.end())) << "track " << t << ": " << sound.size() << " bytes";
  }
  EXPECT_EQ(strictDecodeErrors(file), "");
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, CutSound,
    testing::Values(CutSoundCase{"one_byte_past_each_frame", 1, 0, false},
                    CutSoundCase{"five_bytes_past_each_frame", 5, 0, false},
                    CutSoundCase{"two_bytes_short_of_each_frame", -2, 0, false},
                    CutSoundCase{"inside_the_second_track", 7, 0, true},
                    CutSoundCase{"a_part_frame_at_the_end", 1, 4, false}),
    [](const testing::TestParamInfo<CutSoundCase>& i) { return std::string(i.param.label); });

// Big-endian sound tracks of every sample width decode to the samples fed
// (the writer turns the chain's little-endian samples round whole).
TEST(QuickTimeMovie, BigEndianSoundOfEveryWidthDecodesToTheSamplesFed) {
  constexpr int kFrames = 3;
  MovieJob job = uncompressedJob(kFrames, 0);
  const int samples = 1920 * kFrames;
  const struct {
    int bits;
    const char* format;
  } widths[] = {{16, "s16le"}, {24, "s24le"}, {32, "s32le"}};
  for (const auto& w : widths)
    job.pcm.push_back(PcmTrack{.channels = 2, .bits = w.bits, .bigEndian = true,
                               .pcm = makePcm(2, w.bits / 8, samples, w.bits)});
  vorlan::test::TempDir dir;
  const auto file = dir / "big_endian.mov";
  const JobResult r = writeMovie(file, job);
  ASSERT_EQ(r.firstFailure, kStatusOk) << (r.errors.empty() ? "" : r.errors.front());
  ASSERT_EQ(r.endOfStream, kStatusOk);
  for (size_t t = 0; t < job.pcm.size(); ++t) {
    SCOPED_TRACE(widths[t].bits);
    const Bytes& pcm = job.pcm[t].pcm;
    EXPECT_TRUE(decodedAudio(file, "a:" + std::to_string(t), widths[t].format) == std::string(pcm.begin(), pcm.end()));
  }
  EXPECT_EQ(strictDecodeErrors(file), "");
}

// 8-bit sound travels unsigned (silence is 128): the sample entry says so,
// and FFmpeg, MediaInfo and our reader take the bytes fed as they are.
TEST(QuickTimeMovie, EightBitSoundIsUnsigned) {
  constexpr int kFrames = 3;
  MovieJob job = uncompressedJob(kFrames, 0);
  const int samples = 1920 * kFrames;
  for (bool bigEndian : {false, true})
    job.pcm.push_back(PcmTrack{.channels = 2, .bits = 8, .bigEndian = bigEndian,
                               .pcm = makePcm(2, 1, samples, bigEndian ? 3 : 2)});
  vorlan::test::TempDir dir;
  const auto file = dir / "eight_bits.mov";
  const JobResult r = writeMovie(file, job);
  ASSERT_EQ(r.firstFailure, kStatusOk) << (r.errors.empty() ? "" : r.errors.front());
  ASSERT_EQ(r.endOfStream, kStatusOk);
  const auto streams = probeStreams(file);
  ASSERT_EQ(streams.size(), 4u);  // video, two sound tracks, time code
  for (size_t t = 0; t < job.pcm.size(); ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(streams[1 + t].at("codec_name"), "pcm_u8");
    const Bytes& pcm = job.pcm[t].pcm;
    EXPECT_TRUE(decodedAudio(file, "a:" + std::to_string(t), "u8") == std::string(pcm.begin(), pcm.end()));
  }
  EXPECT_EQ(mediainfo(file, "Audio;%Format_Settings_Sign%,"), "Unsigned,Unsigned,");
  EXPECT_EQ(strictDecodeErrors(file), "");
  TRVReader* reader = openWithOurReader(file);
  ASSERT_NE(reader, nullptr);
  TRVSample* s = nullptr;
  ASSERT_EQ(reader->read(1, &s, 2), kStatusOk);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->getAudio(), nullptr);
  // Frame 1's sound, both tracks' channels side by side.
  Bytes expected;
  for (int i = 1920; i < 2 * 1920; ++i)
    for (const PcmTrack& t : job.pcm) expected.insert(expected.end(), &t.pcm[size_t(i) * 2], &t.pcm[size_t(i) * 2 + 2]);
  const auto* got = static_cast<const uint8_t*>(s->getAudio()->getBuffer(0));
  ASSERT_EQ(s->getAudio()->getSize(0), int32_t(expected.size()));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got));
  s->release();
  reader->release();
}

// Sound coded by the chain's AAC encoder from PCM buffers that do not end
// with whole sample frames: the coded track's edit covers every whole
// sample frame fed (a part frame at a buffer's end is completed by the
// next buffer), and ends within one movie tick of the last.
struct CodedCutSoundCase {
  const char* label;
  int rateNumerator, rateDenominator;
  std::vector<int> cuts;  // bytes past each frame's sound its buffer ends, in turn
  size_t tail;            // bytes of a part sample frame after the sound
};
void PrintTo(const CodedCutSoundCase& c, std::ostream* os) { *os << c.label; }

class CodedCutSound : public testing::TestWithParam<CodedCutSoundCase> {};

TEST_P(CodedCutSound, EditCoversEveryWholeSampleFed) {
  const CodedCutSoundCase& c = GetParam();
  constexpr int kFrames = 30;
  MovieJob job = uncompressedJob(kFrames, 0);
  job.rateNumerator = c.rateNumerator;
  job.rateDenominator = c.rateDenominator;
  job.timecodeRate = (c.rateNumerator + c.rateDenominator - 1) / c.rateDenominator;
  int samples = 0;
  for (int f = 0; f < kFrames; ++f) samples += audioFramesIn(f, c.rateNumerator, c.rateDenominator);
  job.pcm.push_back(PcmTrack{.channels = 2, .bits = 24, .pcm = makePcm(2, 3, samples, 5)});
  job.pcmCuts = c.cuts;
  job.pcmTail.assign(c.tail, 0x11);
  job.aacEncoderBitRate = 192000;
  vorlan::test::TempDir dir;
  const auto file = dir / "coded.mov";
  const JobResult r = writeMovie(file, job);
  ASSERT_EQ(r.firstFailure, kStatusOk) << (r.errors.empty() ? "" : r.errors.front());
  ASSERT_EQ(r.endOfStream, kStatusOk);
  const std::vector<Fields> streams = probeStreams(file);
  const auto sound = std::find_if(streams.begin(), streams.end(), [](const Fields& s) {
    return s.count("codec_type") != 0 && s.at("codec_type") == "audio";
  });
  ASSERT_NE(sound, streams.end());
  EXPECT_EQ(sound->at("codec_name"), "aac");
  // The edit's length in 48 kHz samples, a whole number of movie ticks.
  const double presented = std::stod(sound->at("duration_ts"));
  const double tick = 48000.0 / c.rateNumerator;
  EXPECT_GE(presented, samples) << samples << " samples fed";
  EXPECT_LT(presented, samples + tick + 1) << samples << " samples fed";
  EXPECT_EQ(strictDecodeErrors(file), "");
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, CodedCutSound,
    testing::Values(CodedCutSoundCase{"whole_sample_frames", 30000, 1001, {0}, 0},
                    CodedCutSoundCase{"one_byte_past_every_other_frame", 30000, 1001, {1, 0}, 0},
                    CodedCutSoundCase{"two_bytes_short_every_third_frame", 30000, 1001, {-2, 0, 0}, 0},
                    CodedCutSoundCase{"five_bytes_past_at_23_976", 24000, 1001, {5, 0}, 0},
                    CodedCutSoundCase{"one_byte_past_at_25", 25, 1, {1, 0}, 0},
                    CodedCutSoundCase{"a_part_frame_at_the_end", 30000, 1001, {1, 0}, 4}),
    [](const testing::TestParamInfo<CodedCutSoundCase>& i) { return std::string(i.param.label); });

// An uncompressed picture is stored as it comes, so one of another size
// than its geometry and layout give is refused, with the movie: its rows,
// and every later picture's, would be out of place for every reader.
struct PictureSizeCase {
  const char* label;
  int32_t pixelFormat;
  int width, height;
  size_t rowBytes;   // of the sample's rows
  int badFrame;      // -1: every picture of the right size
  int difference;    // bytes more (or less) than the right size
  bool everyFrame;   // every picture from badFrame on is of that size
};
void PrintTo(const PictureSizeCase& c, std::ostream* os) { *os << c.label; }

class UncompressedPictureSize : public testing::TestWithParam<PictureSizeCase> {};

TEST_P(UncompressedPictureSize, OfAnotherSizeIsRefused) {
  const PictureSizeCase& c = GetParam();
  MovieJob job = uncompressedJob(4, 2);
  job.pixelFormat = c.pixelFormat;
  job.width = c.width;
  job.height = c.height;
  for (size_t f = 0; f < job.video.size(); ++f) {
    size_t size = c.rowBytes * size_t(c.height);
    if (c.badFrame >= 0 && (int(f) == c.badFrame || (c.everyFrame && int(f) > c.badFrame))) size += c.difference;
    job.video[f].data = makePcm(1, 1, int(size), int(f));
  }
  vorlan::test::TempDir dir;
  const auto file = dir / "pictures.mov";
  const JobResult r = writeMovie(file, job);
  if (c.badFrame < 0) {
    ASSERT_EQ(r.firstFailure, kStatusOk) << (r.errors.empty() ? "" : r.errors.front());
    ASSERT_EQ(r.endOfStream, kStatusOk);
    EXPECT_EQ(copiedPacketHashes(file, "v:0"), hashesOf(job.video));
    EXPECT_EQ(strictDecodeErrors(file), "");
    return;
  }
  EXPECT_EQ(r.firstFailure, kStatusWrongData);
  EXPECT_EQ(r.failedFrame, c.badFrame);
  EXPECT_EQ(r.endOfStream, kStatusWriteError);
  EXPECT_EQ(r.passedOn, int32_t(kStatusWriteError));
  ASSERT_FALSE(r.errors.empty());
  EXPECT_NE(r.errors.front().find("uncompressed picture of "), std::string::npos) << r.errors.front();
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, UncompressedPictureSize,
    testing::Values(PictureSizeCase{"2vuy_right", 0, 720, 16, 1440, -1, 0, false},
                    PictureSizeCase{"v210_right", 2, 720, 16, 1920, -1, 0, false},
                    PictureSizeCase{"r210_right", 3, 100, 16, 512, -1, 0, false},
                    PictureSizeCase{"2vuy_every_picture_short", 0, 720, 16, 1440, 0, -2, true},
                    PictureSizeCase{"2vuy_engine_rows_of_64_bytes", 0, 720, 16, 1440, 0, 32 * 16, true},
                    PictureSizeCase{"v210_first_picture_a_row_long", 2, 720, 16, 1920, 0, 1920, false},
                    PictureSizeCase{"r210_every_picture_long", 3, 100, 16, 512, 0, 4, true},
                    PictureSizeCase{"2vuy_a_later_picture_short", 0, 720, 16, 1440, 2, -1, false}),
    [](const testing::TestParamInfo<PictureSizeCase>& i) { return std::string(i.param.label); });

// A sample description holds 16-bit sizes: a picture wider or higher than
// 65535 (a TIFF or DPX sequence can be) is refused before any file exists,
// never described as a smaller one.
TEST(SetUp, PicturesLargerThanASampleDescriptionHoldsAreRefused) {
  const struct {
    int width, height;
    bool written;
  } cases[] = {{65536, 2, false}, {2, 65536, false}, {65534, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    MovieJob job = uncompressedJob(2, 0);
    job.width = c.width;
    job.height = c.height;
    for (size_t f = 0; f < job.video.size(); ++f) job.video[f].data = makePcm(1, 1, c.width * c.height * 2, int(f));
    vorlan::test::TempDir dir;
    const auto file = dir / "large.mov";
    const JobResult r = writeMovie(file, job);
    if (c.written) {
      ASSERT_EQ(r.firstFailure, kStatusOk) << (r.errors.empty() ? "" : r.errors.front());
      const auto streams = probeStreams(file);
      ASSERT_FALSE(streams.empty());
      EXPECT_EQ(streams[0].at("width"), std::to_string(c.width));
      EXPECT_EQ(streams[0].at("height"), std::to_string(c.height));
      continue;
    }
    EXPECT_EQ(r.firstFailure, kStatusNotSupportedByWrapping);
    EXPECT_EQ(r.failedFrame, 0);
    EXPECT_NE(r.passedOn, int32_t(kStatusOk));
    ASSERT_FALSE(r.errors.empty());
    EXPECT_NE(r.errors.front().find("at most 65535 pixels a side"), std::string::npos) << r.errors.front();
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

}  // namespace
}  // namespace movwritertest

namespace movwritertest {
namespace {

TEST(SetUp, AProResFrameWithoutPictureFailsTheJobInsteadOfVanishing) {
  VideoSpec spec;
  spec.encoder = "prores_ks";
  spec.pixelFormat = "yuv422p10le";
  spec.frames = 4;
  MovieJob job;
  job.video = encodeVideo(spec).packets;
  job.bitRate = 20000000;
  job.video[2].data.clear();
  vorlan::test::TempDir dir;
  const auto file = dir / "gap.mov";
  const JobResult r = writeMovie(file, job);
  EXPECT_EQ(r.firstFailure, kStatusWriteError);
  EXPECT_EQ(r.failedFrame, 2);
  EXPECT_EQ(r.endOfStream, kStatusWriteError);
  EXPECT_FALSE(fs::exists(file));
}

// The reel name field keeps at most 31 bytes; a character the limit would
// split is left out whole.
struct ReelCase {
  const char* label;
  std::string tape;
  std::string reel;
};
void PrintTo(const ReelCase& c, std::ostream* os) { *os << c.label; }

class ReelName : public testing::TestWithParam<ReelCase> {};

TEST_P(ReelName, ReadsBackAsTheTapeNameCutAtACharacterBoundary) {
  const ReelCase& c = GetParam();
  MovieJob job = uncompressedJob(2, 0);
  job.tapeName = c.tape;
  vorlan::test::TempDir dir;
  const auto file = dir / "reel.mov";
  const JobResult r = writeMovie(file, job);
  ASSERT_EQ(r.firstFailure, kStatusOk);
  ASSERT_EQ(r.endOfStream, kStatusOk);
  const auto streams = probeStreams(file);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[1].at("codec_tag_string"), "tmcd");
  EXPECT_EQ(streams[1].at("tags.reel_name"), c.reel);
}

const std::string k28 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01";  // 28 bytes

INSTANTIATE_TEST_SUITE_P(
    Texts, ReelName,
    testing::Values(ReelCase{"ascii_of_40", std::string(40, 'R'), std::string(31, 'R')},
                    ReelCase{"euro_ending_at_31", k28 + "\xE2\x82\xAC", k28 + "\xE2\x82\xAC"},
                    ReelCase{"euro_across_31", k28 + "0\xE2\x82\xAC", k28 + "0"},
                    ReelCase{"emoji_across_31", k28 + "\xF0\x9F\x8E\xAC" "B", k28},
                    ReelCase{"two_byte_across_31", k28 + "00\xC3\xA9", k28 + "00"}),
    [](const testing::TestParamInfo<ReelCase>& i) { return std::string(i.param.label); });

}  // namespace
}  // namespace movwritertest
