// The transcoder tool of the runnable tree over the real engine: a quality
// name means the target codec's own quality, checked by what ffprobe shows
// of the target and a decode FFmpeg finds no fault in; an H.264 + AAC MP4
// holds just its samples in the media data and its sound in step with the
// source, as in FFmpeg's own MP4; JPEG 2000 targets in OP1a, lossless or
// at a frame budget, and their rewrap through the bit-rate stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

fx::RunResult transcode(const fs::path& source, const fs::path& dir, const std::vector<std::string>& options) {
  const fs::path out = dir / "out", home = dir / "home";
  fs::create_directories(out);
  fs::create_directories(home);
  std::vector<std::string> args = {"--source=" + source.string(), "--targetDirectory=" + out.string(),
                                   "--filenamePattern=[filename]_out", "--root=" + source.parent_path().string(),
                                   "--tapeName=tape", "--resolution=as source"};
  args.insert(args.end(), options.begin(), options.end());
  return fx::runProgram(fx::distDir() / "plugins" / "vorlan_transcoder", args, {.home = home});
}

// FFmpeg's PSNR of the target's pictures against the source's (its input
// options), both taken as format: the figure after key ("average:" or
// "min:"), or -1 when FFmpeg gives none.
double psnrOf(const fs::path& target, std::vector<std::string> source, const std::string& format,
              const std::string& key = "average:") {
  std::vector<std::string> args = {"-i", target.string()};
  args.insert(args.end(), source.begin(), source.end());
  args.insert(args.end(), {"-lavfi", "[0:v]format=" + format + "[a];[1:v]format=" + format + "[b];[a][b]psnr", "-f",
                           "null", "-"});
  const fx::RunResult psnr = fx::runProgram("/usr/bin/ffmpeg", args);
  const size_t at = psnr.err.find(key);
  return at == std::string::npos ? -1 : std::stod(psnr.err.substr(at + key.size()));
}

// One second of ProRes HQ with a rising tone in each channel.
fs::path proresSource() {
  return fx::fixture(
      {"transcoder_prores_chirp.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i",
        "aevalsrc=0.4*sin(2*PI*(200+3000*t)*t)|0.3*sin(2*PI*(300+2000*t)*t):s=48000:d=1", "-t", "1", "-c:v", "prores_ks",
        "-profile:v", "3", "-c:a", "pcm_s24le"}});
}

TEST(TranscoderReal, QualityNamesMeanTheTargetCodecsOwn) {
  const fs::path source = proresSource();
  const struct {
    const char* codec;
    const char* quality;
    const char* probe;  // ffprobe's codec and profile of the picture
  } cases[] = {
      {"DNxHR", "HQ", "codec_name=dnxhd\nprofile=DNXHR HQ\n"},
      {"DNxHR", "SQ", "codec_name=dnxhd\nprofile=DNXHR SQ\n"},
      {"ProRes", "HQ", "codec_name=prores\nprofile=HQ\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + c.quality);
    fx::TempDir dir("transcoder-real");
    const fx::RunResult r = transcode(
        source, dir.path(), {std::string("--codec=") + c.codec, std::string("--quality=") + c.quality, "--wrapper=MOV"});
    ASSERT_EQ(r.rawStatus, 0) << r.out << r.err;
    const fs::path target = dir.path() / "out" / (source.stem().string() + "_out.mov");
    ASSERT_TRUE(fs::exists(target)) << r.err;
    EXPECT_EQ(fx::ffprobe(target, {"-v", "error", "-select_streams", "v", "-show_entries", "stream=codec_name,profile",
                                   "-of", "default=nw=1"}),
              c.probe);
    const fx::RunResult decode = fx::runProgram(
        "/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-err_detect", "explode", "-i", target.string(), "-f", "null", "-"});
    EXPECT_EQ(decode.rawStatus, 0);
    EXPECT_EQ(decode.err, "");
  }
}

// The offset and size of the file's top-level mdat payload.
struct Payload {
  uint64_t offset = 0, size = 0;
};
Payload mediaData(const fs::path& file) {
  const std::string bytes = fx::readFile(file);
  const auto be = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | uint8_t(bytes[at + size_t(i)]);
    return v;
  };
  for (size_t at = 0; at + 8 <= bytes.size();) {
    uint64_t size = be(at, 4), header = 8;
    if (size == 1) size = be(at + 8, 8), header = 16;
    if (size == 0) size = bytes.size() - at;
    if (size < header) break;
    if (bytes.compare(at + 4, 4, "mdat") == 0) return {at + header, size - header};
    at += size;
  }
  return {};
}

// Sample positions and sizes of every packet, in file order.
std::vector<std::pair<uint64_t, uint64_t>> packets(const fs::path& file) {
  std::istringstream lines(fx::ffprobe(file, {"-v", "error", "-show_entries", "packet=pos,size", "-of", "csv=p=0"}));
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    if (comma != std::string::npos) out.emplace_back(std::stoull(line.substr(comma + 1)), std::stoull(line.substr(0, comma)));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The left channel as FFmpeg decodes it, presented samples only.
std::vector<int16_t> leftChannel(const fs::path& file) {
  const fx::RunResult r = fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:a", "-af",
                                                             "pan=mono|c0=c0", "-f", "s16le", "-"});
  std::vector<int16_t> out(r.out.size() / 2);
  std::memcpy(out.data(), r.out.data(), out.size() * 2);
  return out;
}

// The shift (in samples) of decoded against source that matches best.
int bestLag(const std::vector<int16_t>& decoded, const std::vector<int16_t>& source) {
  int best = 0;
  double bestScore = -1e300;
  for (int lag = -2048; lag <= 2048; ++lag) {
    double score = 0;
    for (size_t i = 4096; i + 4096 < source.size() && i + 4096 < decoded.size(); ++i)
      score += double(decoded[size_t(int64_t(i) + lag)]) * source[i];
    if (score > bestScore) bestScore = score, best = lag;
  }
  return best;
}

// ProRes with a chirp to H.264 + AAC in MP4: the media data holds the
// packets one after the other and nothing else, and the sound decodes in
// step with the source's and lasts as long, as in FFmpeg's own -c:a aac MP4
// of the source.
TEST(TranscoderReal, H264AacMp4HoldsJustItsSamplesAndSoundInStep) {
  const fs::path source = proresSource();
  const fs::path peer = fx::fixture(
      {"transcoder_peer_aac.mp4",
       {"-i", source.string(), "-c:v", "libx264", "-b:v", "2000k", "-c:a", "aac"}});
  fx::TempDir dir("transcoder-real");
  const fx::RunResult r = transcode(source, dir.path(), {"--codec=H264", "--quality=HQ", "--wrapper=MP4", "--profile=high",
                                                        "--bitrate=2000", "--audioCodec=AAC", "--audioTrackType=stereo"});
  ASSERT_EQ(r.rawStatus, 0) << r.out << r.err;
  const fs::path target = dir.path() / "out" / (source.stem().string() + "_out.mp4");
  ASSERT_TRUE(fs::exists(target)) << r.err;

  const Payload mdat = mediaData(target);
  uint64_t at = mdat.offset;
  for (const auto& [pos, size] : packets(target)) {
    EXPECT_EQ(pos, at) << "a gap before the packet at " << pos;
    at = pos + size;
  }
  EXPECT_EQ(at, mdat.offset + mdat.size) << "bytes after the last packet";

  const auto startTimes = [](const fs::path& file) {
    return fx::ffprobe(file, {"-v", "error", "-select_streams", "a", "-show_entries", "stream=start_time", "-of",
                              "default=nw=1"});
  };
  EXPECT_EQ(startTimes(target), startTimes(peer));
  // The sound ends with the source's, not with the padding of its last unit.
  const auto durations = [](const fs::path& file, const char* stream) {
    return fx::ffprobe(file, {"-v", "error", "-select_streams", stream, "-show_entries", "stream=duration", "-of",
                              "default=nw=1"});
  };
  EXPECT_EQ(durations(target, "a"), durations(peer, "a"));
  EXPECT_EQ(durations(target, "a"), durations(target, "v"));
  const std::vector<int16_t> original = leftChannel(source);
  EXPECT_EQ(bestLag(leftChannel(peer), original), 0);
  EXPECT_EQ(bestLag(leftChannel(target), original), 0);
}

// The frame hashes of FFmpeg's decode of a file's picture as 2vuy.
std::string frameHashes(const fs::path& file) {
  const fx::RunResult r = fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v",
                                                             "-pix_fmt", "uyvy422", "-f", "framemd5", "-"});
  std::string hashes;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') hashes += line.substr(line.rfind(',') + 1) + "\n";
  return hashes;
}

// 2vuy MOV to JPEG 2000 in OP1a: lossless gives back the source's pictures,
// a frame budget gives every packet the budget's size; ffprobe, a strict
// FFmpeg decode and MediaInfo read both as JPEG 2000.
TEST(TranscoderReal, Jpeg2000Op1aLosslessAndFrameBudget) {
  const fs::path source = fx::fixture(
      {"transcoder_2vuy_720p.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-frames:v", "6", "-c:v", "rawvideo", "-pix_fmt",
        "uyvy422", "-tag:v", "2vuy"}});
  const struct {
    const char* quality;
    bool lossless;
  } cases[] = {{"J2K Lossless", true}, {"J2K CBR", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality);
    fx::TempDir dir("transcoder-real");
    const fx::RunResult r = transcode(source, dir.path(), {"--codec=J2K", std::string("--quality=") + c.quality,
                                                          "--wrapper=op1A MXF"});
    ASSERT_EQ(r.rawStatus, 0) << r.out << r.err;
    const fs::path target = dir.path() / "out" / (source.stem().string() + "_out.mxf");
    ASSERT_TRUE(fs::exists(target)) << r.err;
    EXPECT_EQ(fx::ffprobe(target, {"-v", "error", "-select_streams", "v", "-show_entries",
                                   "stream=codec_name,width,height,pix_fmt", "-of", "default=nw=1"}),
              "codec_name=jpeg2000\nwidth=1280\nheight=720\npix_fmt=yuv422p\n");
    const fx::RunResult decode = fx::runProgram(
        "/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-err_detect", "explode", "-i", target.string(), "-f", "null", "-"});
    EXPECT_EQ(decode.rawStatus, 0);
    EXPECT_EQ(decode.err, "");
    const fx::RunResult info =
        fx::runProgram("/usr/bin/mediainfo", {"--Inform=Video;%Format%|%FrameCount%", target.string()});
    EXPECT_EQ(info.out, "JPEG 2000|6\n");
    if (c.lossless) {
      const std::string hashes = frameHashes(source);
      EXPECT_EQ(std::count(hashes.begin(), hashes.end(), '\n'), 6);
      EXPECT_EQ(frameHashes(target), hashes);
    } else {
      // 100 Mbit/s at 25 frames a second.
      const auto sizes = packets(target);
      ASSERT_EQ(sizes.size(), 6u);
      for (const auto& [pos, size] : sizes) EXPECT_EQ(size, 500000u) << pos;
    }
  }
}

// Three frames of 1080i 2vuy, top field first.
fs::path interlacedSource() {
  return fx::fixture({"transcoder_2vuy_1080i.mov",
                      {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "3", "-vf", "setfield=tff",
                       "-c:v", "rawvideo", "-pix_fmt", "uyvy422", "-tag:v", "2vuy", "-field_order", "tt"}});
}

// 1080i 2vuy to lossless JPEG 2000 in OP1a: each picture is two half-height
// codestreams, first field first, each giving back its field of the source
// exactly; MediaInfo reads 1080 interlaced lines, top field first. (FFmpeg's
// MXF reader doubles the field height too, but its JPEG 2000 decoder
// decodes one codestream a packet, so ffprobe ends with the first field's
// 540 lines.)
TEST(TranscoderReal, InterlacedJpeg2000Op1aIsTwoFieldsThatDecodeToTheSourcesFields) {
  const fs::path source = interlacedSource();
  fx::TempDir dir("transcoder-real");
  ASSERT_EQ(transcode(source, dir.path(), {"--codec=J2K", "--quality=J2K Lossless", "--wrapper=op1A MXF"}).rawStatus, 0);
  const fs::path target = dir.path() / "out" / (source.stem().string() + "_out.mxf");
  const fx::RunResult info = fx::runProgram(
      "/usr/bin/mediainfo", {"--Inform=Video;%Format%|%Width%x%Height%|%ScanType%|%ScanOrder%|%FrameCount%", target.string()});
  EXPECT_EQ(info.out, "JPEG 2000|1920x1080|Interlaced|TFF|3\n");
  const std::string bytes = fx::readFile(target);
  const auto pictures = packets(target);
  ASSERT_EQ(pictures.size(), 3u);
  for (size_t n = 0; n < pictures.size(); ++n) {
    SCOPED_TRACE("picture " + std::to_string(n));
    // FFmpeg gives a packet's position as its KLV's: the value follows
    // the key and the length's bytes.
    const size_t key = pictures[n].first;
    ASSERT_EQ(bytes.substr(key, 4), std::string("\x06\x0E\x2B\x34", 4));
    const auto first = static_cast<unsigned char>(bytes[key + 16]);
    const size_t value = key + 16 + (first & 0x80 ? 1 + (first & 0x7F) : 1);
    const std::string picture = bytes.substr(value, pictures[n].second);
    ASSERT_EQ(picture.substr(0, 2), std::string("\xFF\x4F", 2));
    // The first field's end marker, then the second field's start marker:
    // coded data holds neither.
    const size_t split = picture.find(std::string("\xFF\xD9\xFF\x4F", 4));
    ASSERT_NE(split, std::string::npos);
    const std::string fields[2] = {picture.substr(0, split + 2), picture.substr(split + 2)};
    for (int f = 0; f < 2; ++f) {
      const fs::path codestream = dir.path() / ("field" + std::to_string(f) + ".j2k");
      fx::writeFile(codestream, fields[f]);
      const fx::RunResult ours = fx::runProgram(
          "/usr/bin/ffmpeg", {"-v", "error", "-i", codestream.string(), "-pix_fmt", "uyvy422", "-f", "rawvideo", "-"});
      const fx::RunResult theirs = fx::runProgram(
          "/usr/bin/ffmpeg", {"-v", "error", "-i", source.string(), "-vf",
                              std::string("select=eq(n\\,") + std::to_string(n) + "),field=" + (f == 0 ? "top" : "bottom"),
                              "-frames:v", "1", "-pix_fmt", "uyvy422", "-f", "rawvideo", "-"});
      ASSERT_EQ(ours.out.size(), size_t(1920) * 540 * 2) << ours.err;
      EXPECT_TRUE(ours.out == theirs.out) << "field " << f;
    }
  }
}

// A frame-budget JPEG 2000 OP1a file rewrapped: with constant bit rate off
// the bit-rate stage ends every picture at its end-of-codestream marker and
// the pictures decode as before; with it on they keep the budget's size.
TEST(TranscoderReal, Jpeg2000RewrapTrimsPaddingUnlessConstant) {
  const fs::path source = fx::fixture(
      {"transcoder_2vuy_720p.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-frames:v", "6", "-c:v", "rawvideo", "-pix_fmt",
        "uyvy422", "-tag:v", "2vuy"}});
  fx::TempDir dir("transcoder-real");
  ASSERT_EQ(transcode(source, dir.path(), {"--codec=J2K", "--quality=J2K CBR", "--wrapper=op1A MXF"}).rawStatus, 0);
  const fs::path padded = dir.path() / "out" / (source.stem().string() + "_out.mxf");
  for (const char* cbr : {"0", "1"}) {
    SCOPED_TRACE(cbr);
    const fs::path folder = dir.path() / (std::string("rewrap") + cbr);
    fs::create_directories(folder);
    const fx::RunResult r = fx::runProgram(
        fx::distDir() / "plugins" / "vorlan_rewrap",
        {"--source=" + padded.string(), "--targetDirectory=" + folder.string(), std::string("--cbr=") + cbr,
         "--dstWrapper=op1A MXF", "--root=" + padded.parent_path().string(), "--filenamePattern=[filename]_rw"},
        {.home = dir.path() / "home"});
    ASSERT_EQ(r.rawStatus, 0) << r.out << r.err;
    const fs::path target = folder / (padded.stem().string() + "_rw.mxf");
    ASSERT_TRUE(fs::exists(target)) << r.out;
    EXPECT_EQ(frameHashes(target), frameHashes(padded));
    const fs::path pictures = folder / "pictures";
    fs::create_directories(pictures);
    fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", target.string(), "-map", "0:v", "-c", "copy", "-f", "image2",
                                       (pictures / "%02d.j2k").string()});
    int count = 0;
    for (const auto& entry : fs::directory_iterator(pictures)) {
      const std::string bytes = fx::readFile(entry.path());
      ++count;
      if (cbr[0] == '1') {
        EXPECT_EQ(bytes.size(), 500000u);
      } else {
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_LT(bytes.size(), 500000u);
        EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9") << entry.path();
      }
    }
    EXPECT_EQ(count, 6);
  }
}

// An FFmpeg-made JPEG 2000 OP1a file (libopenjpeg's defaults, each frame
// a JP2 file) transcoded to ProRes: FFmpeg finds the pictures of the source.
TEST(TranscoderReal, FfmpegJpeg2000MxfToProResKeepsThePictures) {
  const fs::path source = fx::fixture(
      {"transcoder_ffmpeg_j2k.mxf",
       {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-frames:v", "6", "-c:v", "libopenjpeg", "-pix_fmt",
        "yuv422p"}});
  fx::TempDir dir("transcoder-real");
  const fx::RunResult r = transcode(source, dir.path(), {"--codec=ProRes", "--quality=HQ", "--wrapper=MOV"});
  ASSERT_EQ(r.rawStatus, 0) << r.out << r.err;
  const fs::path target = dir.path() / "out" / (source.stem().string() + "_out.mov");
  ASSERT_TRUE(fs::exists(target)) << r.err;
  EXPECT_GE(psnrOf(target, {"-i", source.string()}, "yuv422p"), 45.0);
  EXPECT_EQ(fx::ffprobe(target, {"-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                                 "stream=codec_name,nb_read_frames", "-of", "default=nw=1"}),
            "codec_name=prores\nnb_read_frames=6\n");
}

// H.264 in the 4:2:2 and 4:4:4 profiles at 8 bits (libx264 keeps a 4:2:2 or
// RGB source's chroma): the file tells these profiles as 10-bit pictures,
// so the chain is built for v210 and the decoder hands on v210.
TEST(TranscoderReal, EightBitH264Of422And444ProfilesBecomesProRes) {
  for (const char* pixFmt : {"yuv422p", "yuv444p"}) {
    SCOPED_TRACE(pixFmt);
    const fs::path source = fx::fixture(
        {std::string("transcoder_x264_") + pixFmt + ".mp4",
         {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-frames:v", "6", "-c:v", "libx264", "-pix_fmt", pixFmt}});
    fx::TempDir dir("transcoder-real");
    const fx::RunResult r = transcode(source, dir.path(), {"--codec=ProRes", "--quality=HQ", "--wrapper=MOV"});
    ASSERT_EQ(r.rawStatus, 0) << r.out << r.err;
    const fs::path target = dir.path() / "out" / (source.stem().string() + "_out.mov");
    EXPECT_GE(psnrOf(target, {"-i", source.string()}, "yuv422p"), 40.0);
    EXPECT_EQ(fx::ffprobe(target, {"-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                                   "stream=codec_name,nb_read_frames", "-of", "default=nw=1"}),
              "codec_name=prores\nnb_read_frames=6\n");
  }
}

// An interlaced 2vuy MOV coded lossless into JPEG 2000 OP1a (two field
// codestreams per frame), then read back through the OP1a reader and our
// decoder into ProRes: the fields are woven back into the source's frames.
TEST(TranscoderReal, InterlacedJpeg2000Op1aRoundTrip) {
  const fs::path source = interlacedSource();
  fx::TempDir dir("transcoder-real");
  ASSERT_EQ(transcode(source, dir.path(), {"--codec=J2K", "--quality=J2K Lossless", "--wrapper=op1A MXF"}).rawStatus, 0);
  const fs::path j2k = dir.path() / "out" / (source.stem().string() + "_out.mxf");
  ASSERT_TRUE(fs::exists(j2k));
  EXPECT_EQ(fx::ffprobe(j2k, {"-v", "error", "-select_streams", "v", "-show_entries", "stream=codec_name,field_order",
                              "-of", "default=nw=1"}),
            "codec_name=jpeg2000\nfield_order=tt\n");
  fx::TempDir back("transcoder-real");
  const fx::RunResult r = transcode(j2k, back.path(), {"--codec=ProRes", "--quality=HQ", "--wrapper=MOV"});
  ASSERT_EQ(r.rawStatus, 0) << r.out << r.err;
  const fs::path target = back.path() / "out" / (j2k.stem().string() + "_out.mov");
  ASSERT_TRUE(fs::exists(target));
  // Fields in the wrong rows or order would fall far below this.
  EXPECT_GE(psnrOf(target, {"-i", source.string()}, "yuv422p", "min:"), 50.0);
}

// 10-bit DPX sequences of either byte order, as FFmpeg writes them, become
// ProRes: the little-endian words are swapped into the codec's DPX layout.
// The engine keeps video levels where FFmpeg expands them, so the bound is
// a sanity bound on the colours (a picture read in the wrong byte order is
// far below it).
// DPX sequences as FFmpeg writes them, 10-bit packed, 12-bit and 16-bit,
// either byte order, to ProRes 4:2:2 and 4444: the pictures keep their
// colours. The 16-bit content is not made of repeated bytes, which a byte
// swap would leave as they are.
TEST(TranscoderReal, DpxOfEveryDepthAndByteOrderBecomesProRes) {
  struct Case {
    const char* pixels;
    const char* quality;
    double psnr;
  };
  const Case cases[] = {
      {"gbrp10be", "LT", 28.0},   {"gbrp10le", "LT", 28.0},   {"gbrp10le", "4444", 45.0},
      {"gbrp12be", "4444", 45.0}, {"gbrp12le", "4444", 45.0}, {"rgb48le", "4444", 45.0},
      {"rgba64le", "4444", 45.0}, {"rgba64be", "4444", 45.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pixels) + " " + c.quality);
    const std::string pattern = std::string("dpx_levels_") + c.pixels + "_%05d.dpx";
    const fs::path folder = fx::fixtureSequence(
        {pattern,
         {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-frames:v", "4", "-vf",
          "format=rgba64le,colorlevels=rimax=0.93:gimax=0.91:bimax=0.89", "-pix_fmt", c.pixels}});
    fx::TempDir dir("transcoder-real");
    const fx::RunResult r =
        transcode(folder, dir.path(), {"--codec=ProRes", std::string("--quality=") + c.quality, "--wrapper=MOV"});
    ASSERT_EQ(r.rawStatus, 0) << r.out << r.err;
    std::vector<fs::path> made;
    for (const auto& entry : fs::directory_iterator(dir.path() / "out")) made.push_back(entry.path());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_GE(psnrOf(made[0], {"-f", "image2", "-i", (folder / pattern).string()}, "gbrp10le"), c.psnr);
  }
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The framemd5 lines of a file's decoded pictures, without the header.
std::vector<std::string> decodedPictures(const fs::path& file) {
  const fx::RunResult r =
      fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v", "-f", "framemd5", "-"});
  std::istringstream lines(r.out);
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

// A source transcoded into its own name with override, a DPX sequence into
// its own folder and an OP-Atom clip from its picture file into the clip's
// folder: the job reads the source where the old target is set aside. The
// result decodes as the same transcode of a copy placed elsewhere, and
// nothing of the old target stays beside it.
TEST(TranscoderReal, SourceTranscodedIntoItsOwnNameIsReadWhereTheOldTargetIsSetAside) {
  const fs::path sequence = fx::fixtureSequence(
      {"transcoder_into_itself_%05d.dpx",
       {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-frames:v", "4", "-pix_fmt", "gbrp10be"}});
  const fs::path mov = proresSource();
  const auto run = [](const fs::path& home, const fs::path& source, const fs::path& targetDirectory,
                      const fs::path& root, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--source=" + source.string(), "--targetDirectory=" + targetDirectory.string(),
                                     "--filenamePattern=cut", "--root=" + root.string(), "--tapeName=tape",
                                     "--resolution=as source", "--codec=DNxHR", "--quality=HQ",
                                     "--wrapper=opAtom MXF"};
    args.insert(args.end(), more.begin(), more.end());
    return fx::runProgram(fx::distDir() / "plugins" / "vorlan_transcoder", args, {.home = home});
  };
  const struct {
    const char* name;
    bool clip;  // an OP-Atom clip, kept in its folder; else a DPX sequence
    std::vector<std::string> left;  // what the target directory holds after
  } cases[] = {
      {"a DPX sequence into its own folder", false, {"cut.aaf", "cut_V01.mxf"}},
      {"an OP-Atom clip into its own folder", true, {"cut"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("transcoder-real");
    const fs::path home = dir / "home", media = dir / "media", copy = dir / "copy", elsewhere = dir / "elsewhere";
    for (const fs::path& folder : {home, media, copy, elsewhere}) fs::create_directories(folder);
    const std::vector<std::string> clip = {"--rebuildDirectoryTree"};
    if (c.clip) {
      ASSERT_EQ(run(home, mov, media, elsewhere, clip).rawStatus, 0);
    } else {
      fs::copy(sequence, media / "cut");
    }
    fs::copy(media / "cut", copy / "cut");
    const fs::path source = c.clip ? fs::path("cut") / "cut_V01.mxf" : fs::path("cut");
    const std::vector<std::string> more = c.clip ? clip : std::vector<std::string>{};
    // The same job from a copy elsewhere gives the frames to expect.
    const fs::path reference = dir / "reference";
    ASSERT_EQ(run(home, copy / source, reference, elsewhere, more).rawStatus, 0);

    std::vector<std::string> intoItself = more;
    intoItself.push_back("--override=true");
    const fx::RunResult r = run(home, media / source, media, c.clip ? elsewhere : media, intoItself);
    ASSERT_EQ(r.rawStatus, 0) << r.out << r.err;
    EXPECT_EQ(namesIn(media), c.left);
    const fs::path picture = c.clip ? fs::path("cut") / "cut_V01.mxf" : fs::path("cut_V01.mxf");
    const std::vector<std::string> expected = decodedPictures(reference / picture);
    EXPECT_EQ(expected.size(), c.clip ? 25u : 4u);
    EXPECT_EQ(decodedPictures(media / picture), expected);
  }
}

// An OP-Atom clip whose file names are taken in the target directory: the
// run fails with 11 and keeps the clip whole in its folder, where its
// pictures decode; the file that was there stays. With override the clip's
// files take their names, and the folder goes.
TEST(TranscoderReal, OpAtomClipWhoseNamesAreTakenStaysWholeInItsFolder) {
  const fs::path source = proresSource();
  fx::TempDir dir("transcoder-real");
  const fs::path out = dir / "out", clip = out / (source.stem().string() + "_out");
  const std::string picture = source.stem().string() + "_out_V01.mxf";
  fs::create_directories(out);
  fx::writeFile(out / picture, "previous");
  const std::vector<std::string> options = {"--codec=DNxHR", "--quality=HQ", "--wrapper=opAtom MXF"};
  fx::RunResult r = transcode(source, dir.path(), options);
  EXPECT_EQ(r.code, 11) << r.out << r.err;
  EXPECT_NE(r.err.find("\"errorCode\":11"), std::string::npos) << r.err;
  EXPECT_EQ(fx::readFile(out / picture), "previous");
  EXPECT_EQ(namesIn(out), (std::vector<std::string>{clip.filename().string(), picture}));
  EXPECT_EQ(decodedPictures(clip / picture).size(), 25u);

  std::vector<std::string> replacing = options;
  replacing.push_back("--override=true");
  r = transcode(source, dir.path(), replacing);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(clip));
  EXPECT_EQ(decodedPictures(out / picture).size(), 25u);
  EXPECT_EQ(fx::ffprobe(out / picture, {"-v", "error", "-select_streams", "v", "-show_entries",
                                        "stream=codec_name,width,height", "-of", "default=nw=1"}),
            "codec_name=dnxhd\nwidth=640\nheight=360\n");
}

}  // namespace
