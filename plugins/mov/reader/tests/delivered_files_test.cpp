// Movies as common tools deliver them, made by ffmpeg with its defaults and
// its usual options, read through the engine's file info and reader and
// compared with ffprobe's and ffmpeg's reading of the same file: frame count
// and rate, the packets of every frame in decode order with their key flags
// and presentation order, the time code of the first and every frame, the
// sound tracks with their channels, rate and width, the AAC units of every
// frame past the encoder's priming, and the samples of PCM sound. Codings
// the reader does not read (in32, fl32) are listed and left out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "engine.h"
#include "trv/glue/aac_units.h"
#include "trv/glue/timecode.h"
#include "trv/property_payloads.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace movtest {
namespace {

using Args = std::vector<std::string>;

Args operator+(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Args picture(const std::string& rate, int frames, const std::string& size = "64x64") {
  // The frame count goes after the inputs (see make()).
  return {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + rate, "FRAMES", std::to_string(frames)};
}
Args sound(double seconds) {
  return {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=" + std::to_string(seconds)};
}
// A picture and a sound of the same length, both ended by their sources: a
// frame count would end the file before the sound encoder's queue is out.
Args pictureAndSound(double seconds) {
  return Args{"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=" + std::to_string(seconds)} + sound(seconds);
}
const Args kX264 = {"-c:v", "libx264", "-pix_fmt", "yuv420p"};
const Args kProRes = {"-c:v", "prores_ks"};

struct Case {
  std::string name;
  const char* encoder;  // the recipe needs it, or null
  Args args;            // between "ffmpeg -y" and the file
  bool pcm = false;     // compare the sound's samples with ffmpeg's decoding
  bool leftOut = false;  // a coding the reader does not read: its track is left out
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"dl_x264_default.mp4", "libx264", picture("25", 15) + kX264},
      {"dl_x264_default.mov", "libx264", picture("25", 15) + kX264},
      {"dl_x264_negcts.mp4", "libx264", picture("25", 15) + kX264 + Args{"-movflags", "+negative_cts_offsets"}},
      {"dl_x264_negcts.mov", "libx264", picture("25", 15) + kX264 + Args{"-movflags", "+negative_cts_offsets"}},
      {"dl_x264_aac.mp4", "libx264", pictureAndSound(1) + kX264 + Args{"-c:a", "aac"}},
      {"dl_x264_aac_faststart.mp4", "libx264",
       pictureAndSound(1) + kX264 + Args{"-c:a", "aac", "-movflags", "+faststart"}},
      {"dl_x264_two_aac.mp4", "libx264",
       pictureAndSound(1) + Args{"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=48000:duration=1", "-map", "0:v",
                                 "-map", "1:a", "-map", "2:a"} +
           kX264 + Args{"-c:a", "aac", "-ac:a:1", "2"}},
      {"dl_x264_aac_2997.mp4", "libx264",
       Args{"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=30000/1001:duration=1"} + sound(1) + kX264 +
           Args{"-c:a", "aac"}},
      // Sound before the picture in the track order.
      {"dl_sound_first.mov", nullptr,
       Args{"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=0.4"} + sound(0.4) +
           Args{"-map", "1:a", "-map", "0:v"} + kProRes + Args{"-c:a", "pcm_s24le"},
       true},
      {"dl_x264_aac.mov", "libx264", pictureAndSound(1) + kX264 + Args{"-c:a", "aac", "-ac", "2"}},
      {"dl_frag.mp4", "libx264",
       pictureAndSound(1) + kX264 + Args{"-g", "5", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"}},
      {"dl_frag_moof.mp4", "libx264",
       pictureAndSound(1) + kX264 +
           Args{"-g", "5", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov+default_base_moof"}},
      {"dl_frag_every_frame.mp4", "libx264",
       pictureAndSound(1) + kX264 + Args{"-c:a", "aac", "-movflags", "frag_every_frame+empty_moov+default_base_moof"}},
      {"dl_frag_sidx.mp4", "libx264",
       pictureAndSound(1) + kX264 +
           Args{"-g", "5", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov+default_base_moof+global_sidx"}},
      {"dl_frag_hevc.mov", "libx265",
       picture("25", 12) + Args{"-c:v", "libx265", "-tag:v", "hvc1", "-pix_fmt", "yuv420p", "-x265-params",
                                "log-level=error:keyint=4", "-movflags", "frag_keyframe+empty_moov"}},
      {"dl_pcm_s16le.mov", nullptr, picture("25", 10) + sound(0.4) + kProRes + Args{"-c:a", "pcm_s16le"}, true},
      {"dl_pcm_s16be.mov", nullptr, picture("25", 10) + sound(0.4) + kProRes + Args{"-c:a", "pcm_s16be"}, true},
      {"dl_pcm_s24le.mov", nullptr, picture("25", 10) + sound(0.4) + kProRes + Args{"-c:a", "pcm_s24le"}, true},
      {"dl_pcm_s32le.mov", nullptr, picture("25", 10) + sound(0.4) + kProRes + Args{"-c:a", "pcm_s32le"}, false, true},
      {"dl_pcm_f32le.mov", nullptr, picture("25", 10) + sound(0.4) + kProRes + Args{"-c:a", "pcm_f32le"}, false, true},
      // Above 65,535 Hz ffmpeg writes "lpcm" (a version 2 description).
      {"dl_pcm_lpcm_96k.mov", nullptr,
       picture("25", 10) + sound(0.4) + kProRes + Args{"-c:a", "pcm_s24le", "-ar", "96000", "-ac", "2"}},
      {"dl_pcm_faststart.mov", nullptr,
       picture("25", 10) + sound(0.4) + kProRes + Args{"-c:a", "pcm_s16le", "-ac", "2", "-movflags", "+faststart"}, true},
      {"dl_pcm_frag_moof.mov", nullptr,
       picture("25", 10) + sound(0.4) + kProRes +
           Args{"-c:a", "pcm_s24be", "-ac", "2", "-movflags", "frag_keyframe+empty_moov+default_base_moof"},
       true},
      {"dl_pcm_s24le_51.mov", nullptr,
       picture("25", 10) + sound(0.4) + kProRes + Args{"-c:a", "pcm_s24le", "-ac", "6"}, true},
      {"dl_tc_2997_df.mov", nullptr,
       picture("30000/1001", 10) + kProRes + Args{"-timecode", "00:59:59;28"}},
      {"dl_tc_5994_df.mov", nullptr, picture("60000/1001", 10) + kProRes + Args{"-timecode", "00:01:00;04"}},
      {"dl_tc_23976.mov", nullptr, picture("24000/1001", 10) + kProRes + Args{"-timecode", "01:00:00:00"}},
      {"dl_tc_2997_ndf.mp4", "libx264", picture("30000/1001", 10) + kX264 + Args{"-timecode", "00:00:10:00"}},
      {"dl_tc_frag.mov", nullptr,
       picture("25", 10) + sound(0.4) + kProRes +
           Args{"-timecode", "10:00:00:00", "-c:a", "pcm_s16le", "-movflags", "frag_keyframe+empty_moov"},
       true},
      {"dl_tc_frag.mp4", "libx264",
       picture("30000/1001", 10) + kX264 + Args{"-timecode", "00:01:00;02", "-movflags", "frag_keyframe+empty_moov+default_base_moof"}},
      {"dl_one_frame.mp4", "libx264", picture("25", 1) + kX264},
      {"dl_two_sound_tracks.mov", nullptr,
       picture("25", 10) + sound(0.4) + Args{"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=48000:duration=0.4"} +
           Args{"-map", "0:v", "-map", "1:a", "-map", "2:a"} + kProRes + Args{"-c:a", "pcm_s24le", "-ac:a:1", "2"},
       true},
      {"dl_rate_24000_1001.mov", nullptr, picture("24000/1001", 12) + sound(0.5) + kProRes + Args{"-c:a", "pcm_s16le"},
       true},
      {"dl_rate_30000_1001.mov", nullptr, picture("30000/1001", 12) + sound(0.4) + kProRes + Args{"-c:a", "pcm_s16le"},
       true},
      {"dl_rate_50.mov", nullptr, picture("50", 12) + sound(0.24) + kProRes + Args{"-c:a", "pcm_s16le"}, true},
      {"dl_rate_60000_1001.mov", nullptr, picture("60000/1001", 12) + sound(0.2) + kProRes + Args{"-c:a", "pcm_s16le"},
       true},
      {"dl_rate_60000_1001.mp4", "libx264", picture("60000/1001", 12) + kX264},
      // Pictures 0.2 s apart after the fifth: frames at the first rate, with a gap.
      {"dl_vfr.mp4", "libx264",
       Args{"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-vf", "setpts='N/25/TB+gte(N,5)*0.2/TB'", "-vsync",
            "vfr", "FRAMES", "12"} +
           kX264},
      // The display matrix is not part of the description: the rest reads as usual.
      {"dl_rotate.mp4", "libx264", picture("25", 8) + kX264 + Args{"-metadata:s:v", "rotate=90"}},
      // A chapter ("text") track is neither a sound nor a caption track.
      {"dl_chapters.mp4", "libx264",
       pictureAndSound(1) + Args{"-f", "ffmetadata", "-i", "CHAPTERS"} +
           Args{"-map", "0:v", "-map", "1:a", "-map_chapters", "2"} + kX264 + Args{"-c:a", "aac"}},
      // ffmpeg keeps a track without samples only in a fragmented movie.
      {"dl_empty_sound.mov", nullptr,
       picture("25", 10) + Args{"-f", "lavfi", "-i", "anullsrc=sample_rate=48000:duration=0.4", "-map", "0:v", "-map",
                                "1:a", "-af", "atrim=start_sample=100000", "-c:a", "pcm_s16le", "-movflags",
                                "frag_keyframe+empty_moov"} +
           kProRes,
       true},
      // DNxHR and DNxHD pictures; a time code given with its track turned off.
      {"dl_dnxhr.mov", nullptr,
       picture("25", 8, "256x144") + Args{"-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-pix_fmt", "yuv422p"}},
      {"dl_dnxhd.mov", nullptr,
       picture("25", 8, "1920x1080") + Args{"-c:v", "dnxhd", "-b:v", "36M", "-pix_fmt", "yuv422p"}},
      {"dl_notmcd.mov", nullptr, picture("25", 10) + kProRes + Args{"-timecode", "01:00:00:00", "-write_tmcd", "0"}},
      // Long GOP with sound at the NTSC rates, one with negative composition offsets.
      {"dl_x264_aac_23976.mov", "libx264",
       Args{"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=24000/1001:duration=1"} + sound(1) + kX264 +
           Args{"-c:a", "aac"}},
      {"dl_x264_pcm_2997.mov", "libx264",
       Args{"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=30000/1001:duration=1"} + sound(1) + kX264 +
           Args{"-c:a", "pcm_s16le"},
       true},
      {"dl_x264_pcm_5994_neg.mov", "libx264",
       Args{"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=60000/1001:duration=0.5"} + sound(0.5) + kX264 +
           Args{"-c:a", "pcm_s24le", "-movflags", "+negative_cts_offsets"},
       true},
      // Sound shorter and longer than the picture; big-endian sound in fragments;
      // three sound tracks, one ending early; three B-frames; big-endian 24-bit mono.
      {"dl_short_sound.mov", nullptr, picture("25", 20) + sound(0.3) + kProRes + Args{"-c:a", "pcm_s16le"}, true},
      {"dl_long_sound.mov", nullptr, picture("25", 5) + sound(1.0) + kProRes + Args{"-c:a", "pcm_s16le"}, true},
      {"dl_frag_pcm_twos.mov", nullptr,
       picture("25", 10) + sound(0.4) + kProRes +
           Args{"-c:a", "pcm_s16be", "-ac", "2", "-movflags", "frag_keyframe+empty_moov"},
       true},
      {"dl_three_sound.mov", nullptr,
       picture("25", 10) + sound(0.4) + Args{"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=48000:duration=0.4"} +
           Args{"-f", "lavfi", "-i", "sine=frequency=700:sample_rate=48000:duration=0.2"} +
           Args{"-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:a"} + kProRes +
           Args{"-c:a", "pcm_s24le", "-ac:a:1", "2"},
       true},
      {"dl_x264_bf3.mov", "libx264", picture("25", 30) + kX264 + Args{"-bf", "3", "-g", "12", "-b_strategy", "0"}},
      {"dl_pcm_s24be_mono.mov", nullptr, picture("25", 10) + sound(0.4) + kProRes + Args{"-c:a", "pcm_s24be"}, true},
      // Fragments after a movie box that holds the first samples, or the
      // one edit of unknown length (0) that a movie box written after the
      // first fragment gives; negative offsets in fragments; fragments by
      // duration; a time code before the media; no edit lists at all.
      {"dl_frag_noempty.mp4", "libx264",
       pictureAndSound(1) + kX264 + Args{"-g", "5", "-c:a", "aac", "-movflags", "frag_keyframe"}},
      {"dl_frag_negcts.mp4", "libx264",
       pictureAndSound(1) + kX264 +
           Args{"-g", "5", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov+negative_cts_offsets"}},
      {"dl_frag_delay.mp4", "libx264",
       pictureAndSound(1) + kX264 + Args{"-g", "5", "-c:a", "aac", "-movflags", "frag_keyframe+delay_moov"}},
      {"dl_frag_dur.mov", nullptr,
       picture("25", 10) + sound(0.4) + kProRes +
           Args{"-c:a", "pcm_s16le", "-frag_duration", "100000", "-movflags", "empty_moov"},
       true},
      {"dl_tc_faststart.mov", nullptr,
       picture("25", 10) + sound(0.4) + kProRes +
           Args{"-c:a", "pcm_s24le", "-timecode", "12:34:56:07", "-movflags", "+faststart"},
       true},
      {"dl_noedit.mp4", "libx264", pictureAndSound(1) + kX264 + Args{"-c:a", "aac", "-use_editlist", "0"}},
      {"dl_noedit.mov", "libx264", picture("25", 15) + kX264 + Args{"-use_editlist", "0"}},
      // Uncompressed, DV at 29.97, long-GOP MPEG-2, a time code at 50.
      {"dl_v210.mov", nullptr, picture("25", 5, "96x64") + Args{"-c:v", "v210"}},
      {"dl_dv_ntsc.mov", nullptr, picture("30000/1001", 5, "720x480") + Args{"-c:v", "dvvideo", "-pix_fmt", "yuv411p"}},
      {"dl_mpeg2.mov", nullptr,
       picture("25", 12, "1920x1080") +
           Args{"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "50M", "-g", "12", "-bf", "2"}},
      {"dl_tc_50.mov", nullptr, picture("50", 10) + kProRes + Args{"-timecode", "00:00:01:49"}},
      // Fragments as DASH and CMAF segments carry them; a movie box after
      // the first fragment with PCM sound and a time code.
      {"dl_dash.mp4", "libx264",
       pictureAndSound(1) + kX264 +
           Args{"-g", "5", "-c:a", "aac", "-movflags", "dash+frag_keyframe+empty_moov+default_base_moof"}},
      {"dl_cmaf.mp4", "libx264",
       pictureAndSound(1) + kX264 + Args{"-g", "5", "-c:a", "aac", "-movflags", "cmaf+frag_keyframe"}},
      {"dl_frag_delay_tc.mov", nullptr,
       picture("25", 10) + sound(0.4) + kProRes +
           Args{"-c:a", "pcm_s16le", "-timecode", "01:00:00:00", "-movflags", "frag_keyframe+delay_moov"},
       true},
      {"dl_hevc.mov", "libx265",
       picture("25", 12) + Args{"-c:v", "libx265", "-tag:v", "hvc1", "-pix_fmt", "yuv420p", "-x265-params",
                                "log-level=error"}},
      // Sound that starts later than the picture (-itsoffset: a leading
      // empty edit on the sound); HEVC in MP4 as ffmpeg tags it (hev1);
      // three AAC tracks, mono, stereo, mono; H.264 and AAC at 23.976 and
      // 29.97 with time codes in MP4.
      {"dl_x264_aac_sound_lead.mp4", "libx264",
       Args{"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=1.2", "-itsoffset", "0.48"} + sound(0.6) +
           kX264 + Args{"-c:a", "aac"}},
      {"dl_pcm_sound_lead.mov", nullptr,
       Args{"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=0.8", "-itsoffset", "0.3"} + sound(0.4) +
           kProRes + Args{"-c:a", "pcm_s16le"},
       true},
      {"dl_hevc_aac.mp4", "libx265",
       pictureAndSound(1) + Args{"-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error", "-c:a",
                                 "aac"}},
      {"dl_x264_three_aac.mp4", "libx264",
       pictureAndSound(1) + Args{"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=48000:duration=1"} +
           Args{"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=1"} +
           Args{"-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:a"} + kX264 +
           Args{"-c:a", "aac", "-ac:a:1", "2"}},
      {"dl_x264_aac_23976_tc.mp4", "libx264",
       Args{"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=24000/1001:duration=1"} + sound(1) + kX264 +
           Args{"-c:a", "aac", "-timecode", "00:59:59:20"}},
      {"dl_x264_aac_2997_df_tc.mp4", "libx264",
       Args{"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=30000/1001:duration=1"} + sound(1) + kX264 +
           Args{"-c:a", "aac", "-timecode", "01:00:00;00"}},
  };
  return all;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, ',');) out.push_back(f);
  return out;
}

double ratio(const std::string& text) {
  const auto slash = text.find('/');
  return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

struct Packet {
  int64_t size = 0;
  bool key = false;
  int64_t pts = 0, dts = 0, duration = 0;
};

std::vector<Packet> videoPackets(const std::filesystem::path& file) {
  std::vector<Packet> out;
  for (const auto& line : lines(fx::ffprobe(
           file, {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size,flags,pts,dts,duration", "-of",
                  "csv=p=0"}))) {
    const auto f = fields(line);  // pts, dts, duration, size, flags; "N/A" where it has none
    const auto number = [](const std::string& t) { return t == "N/A" ? int64_t{0} : std::stoll(t); };
    if (f.size() >= 5)
      out.push_back({number(f[3]), f[4].find('K') != std::string::npos, number(f[0]), number(f[1]), number(f[2])});
  }
  return out;
}

int32_t decodedFrames(const std::filesystem::path& file) {
  const auto out = lines(fx::ffprobe(file, {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                            "stream=nb_read_frames", "-of", "csv=p=0"}));
  return out.empty() ? -1 : std::stoi(out.front());
}

// One sound stream decoded by ffmpeg to little-endian PCM.
std::string decoded(const std::filesystem::path& file, const std::string& stream, const std::string& format) {
  fx::TempDir dir;
  const auto out = dir / "pcm.raw";
  const auto r = fx::runProgram("/usr/bin/ffmpeg",
                                {"-v", "error", "-i", file.string(), "-map", stream, "-f", format, out.string()});
  EXPECT_EQ(r.rawStatus, 0) << r.err;
  return fx::readFile(out);
}

const char* pcmFormat(int bits) {
  switch (bits) {
    case 16: return "s16le";
    case 24: return "s24le";
    case 32: return "s32le";
    default: return "";
  }
}

std::filesystem::path make(const Case& c) {
  Args args, count;
  for (size_t i = 0; i < c.args.size(); ++i) {
    if (c.args[i] == "FRAMES") count = {"-frames:v", c.args[++i]};
    else args.push_back(c.args[i]);
  }
  args.insert(args.end(), count.begin(), count.end());
  for (auto& a : args) {
    if (a != "CHAPTERS") continue;
    const auto text = fx::fixtureDir() / "dl_chapters.txt";
    if (!std::filesystem::exists(text)) {
      const auto partial = text.string() + "." + std::to_string(::getpid());
      fx::writeFile(partial,
                    ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=400\ntitle=One\n"
                    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=400\nEND=1000\ntitle=Two\n");
      std::filesystem::rename(partial, text);
    }
    a = text.string();
  }
  return fx::fixture({c.name, args});
}

class DeliveredFiles : public ::testing::TestWithParam<size_t> {};

TEST_P(DeliveredFiles, ReadAsFfmpegReadsThem) {
  const Case& c = cases()[GetParam()];
  SCOPED_TRACE(c.name);
  if (c.encoder) {
    const auto list = fx::runProgram("/usr/bin/ffmpeg", {"-hide_banner", "-encoders"});
    if (list.out.find(" " + std::string(c.encoder) + " ") == std::string::npos)
      GTEST_SKIP() << "ffmpeg has no " << c.encoder;
  }
  const auto file = make(c);
  const auto streams = probeStreams(file);
  std::vector<Stream> videos, audios, data;
  for (const auto& s : streams) {
    if (s["codec_type"] == "video") videos.push_back(s);
    if (s["codec_type"] == "audio") audios.push_back(s);
    if (s["codec_type"] == "data") data.push_back(s);
  }
  ASSERT_EQ(videos.size(), 1u);

  TRVFileInfo* info = fileInfo(file);
  ASSERT_NE(info, nullptr);
  const int32_t frames = info->getDuration();
  EXPECT_EQ(info->getCaptions(), 0);  // none of these has a caption track
  const bool variable = c.name.find("vfr") != std::string::npos;
  EXPECT_EQ(info->getVideoTrackFlag(), variable);
  if (variable) {
    // Frames at the rate of the picture's first frames, for the length of its track.
    EXPECT_EQ(frames, std::lround(std::stod(videos[0]["duration"]) * info->getRateNumerator() / info->getRateDenominator()));
  } else {
    EXPECT_EQ(frames, decodedFrames(file));
    EXPECT_NEAR(double(info->getRateNumerator()) / info->getRateDenominator(), ratio(videos[0]["r_frame_rate"]), 1e-9);
  }
  for (const auto& d : data) {
    if (!d.tags.count("timecode")) continue;
    const std::string& tc = d.tags.at("timecode");
    EXPECT_EQ(info->getDropFlag(), tc.find(';') != std::string::npos ? 1 : 0) << tc;
    EXPECT_EQ(info->getTimecode(), timecodeFrames(tc, info->getTimebase())) << tc;
  }
  // Every sound stream that has samples is a track of ours, with its channels.
  std::vector<const Stream*> sounding;
  // A track left out is listed with its coding and no channels.
  for (const auto& a : audios)
    if (!c.leftOut) sounding.push_back(&a);
  EXPECT_EQ(info->getAudioTracks(), int32_t(audios.size()));
  if (c.leftOut) {
    ASSERT_EQ(audios.size(), 1u);
    const int32_t code = info->getTrackCodec(0);
    EXPECT_EQ(std::string({char(code >> 24), char(code >> 16), char(code >> 8), char(code)}),
              audios[0]["codec_tag_string"]);
    EXPECT_EQ(info->getChannelsInTrack(0), 0);
  }
  int32_t channels = 0;
  for (size_t t = 0; t < sounding.size(); ++t) {
    channels += std::stoi((*sounding[t])["channels"]);
    if (int32_t(t) < info->getAudioTracks())
      EXPECT_EQ(info->getChannelsInTrack(int32_t(t)), std::stoi((*sounding[t])["channels"])) << t;
  }
  EXPECT_EQ(info->getAudioChannels(), channels);
  if (!sounding.empty()) {
    EXPECT_EQ(info->getAudioSampleRate(), std::stoi((*sounding[0])["sample_rate"]));
    int widest = 0;
    for (const Stream* a : sounding)
      if ((*a)["codec_name"].rfind("pcm_", 0) == 0) widest = std::max(widest, std::stoi((*a)["bits_per_sample"]));
    if (widest > 0) EXPECT_EQ(info->getAudioBitsPerSample(), widest);
  }
  const int bits = info->getAudioBitsPerSample();
  const int32_t rateNumerator = info->getRateNumerator(), rateDenominator = info->getRateDenominator();
  const int32_t timecode = info->getTimecode();
  trv::safeRelease(&info);

  TRVReader* reader = movtest::reader(file);
  ASSERT_NE(reader, nullptr);
  // The packets in decode order, from the frame the decoding starts at.
  trv::prop::GopInfo gop;
  TRVProperty query = trv::makeProperty(gop);
  const int32_t decodeStart =
      reader->setProperty(&query) == kStatusOk ? std::min(0, query.get<trv::prop::GopInfo>().decodeStart) : 0;
  const auto packets = videoPackets(file);
  if (variable) {
    // The frames of the gap carry no picture (long GOP: the decoder shows the
    // one before); every packet is handed out once, in decode order.
    std::vector<int64_t> sizes;
    for (int32_t f = decodeStart; f < frames; ++f) {
      TRVSample* s = nullptr;
      ASSERT_EQ(reader->read(f, &s, 1), kStatusOk) << f;
      if (TRVDataSample* video = s->getVideo()) sizes.push_back(video->getSize(0));
      trv::safeRelease(&s);
    }
    ASSERT_EQ(sizes.size(), packets.size());
    for (size_t k = 0; k < sizes.size(); ++k) EXPECT_EQ(sizes[k], packets[k].size) << k;
  } else {
    ASSERT_GE(decodeStart + int32_t(packets.size()), frames);
    int64_t lag = INT64_MIN;
    for (int32_t f = decodeStart; f < decodeStart + int32_t(packets.size()); ++f) {
      TRVSample* s = nullptr;
      ASSERT_EQ(reader->read(f, &s, 1), kStatusOk) << f;
      TRVDataSample* video = s->getVideo();
      ASSERT_NE(video, nullptr) << f;
      EXPECT_EQ(video->getSize(0), packets[size_t(f - decodeStart)].size) << f;
      if (f >= 0) EXPECT_EQ(s->getTimecode(), timecode + f) << f;
      // Long GOP: the key flag, and the composition offset in frames (the
      // file's own) that puts the frames in the order and at the distances
      // ffprobe presents them.
      if (const auto* coded = static_cast<const uint8_t*>(video->getMetadata(0))) {
        const Packet& p = packets[size_t(f - decodeStart)];
        int32_t offset = 0;
        std::memcpy(&offset, coded + 12, 4);
        EXPECT_EQ(coded[0] != 0, p.key) << f;
        if (p.duration > 0) {
          if (lag == INT64_MIN) lag = f + offset - p.pts / p.duration;
          EXPECT_EQ(f + offset - p.pts / p.duration, lag) << f;
        }
      }
      trv::safeRelease(&s);
    }
  }
  // AAC: each frame's units of a track begin with the one before the
  // frame's first sample (from the first unit on), at the offset that skips
  // the encoder's priming as ffmpeg's first packet does (its time before zero).
  // A track whose first packet comes after zero (a leading empty edit) has
  // no units before it, and the frame it begins in has the silence before
  // its first unit.
  if (!sounding.empty() && (*sounding[0])["codec_name"] == "aac") {
    std::vector<int64_t> priming, count;
    for (const Stream* a : sounding) {
      const auto all = lines(fx::ffprobe(file, {"-v", "error", "-select_streams", (*a)["index"], "-show_entries",
                                                "packet=pts", "-of", "csv=p=0"}));
      ASSERT_FALSE(all.empty());
      priming.push_back(-std::stoll(all.front()));
      count.push_back(int64_t(all.size()));
    }
    // The unit a frame's units of a track begin with: the first while the
    // track has not begun, else the one before the frame's first sample.
    const auto firstUnit = [&](size_t t, int64_t samplesBefore) -> int64_t {
      return samplesBefore + std::min<int64_t>(priming[t], 0) <= 0
                 ? 0
                 : std::max<int64_t>(std::max<int64_t>(samplesBefore + priming[t], 0) / 1024 - 1, 0);
    };
    for (int32_t f = 0; f < frames; ++f) {
      TRVSample* s = nullptr;
      ASSERT_EQ(reader->read(f, &s, 2), kStatusOk) << f;
      TRVDataSample* a = s->getAudio();
      ASSERT_NE(a, nullptr) << f;
      const auto* units = static_cast<const int32_t*>(a->getMetadata(kMetaAacUnits));
      const auto* map = static_cast<const int32_t*>(a->getMetadata(kMetaAacBufferMap));
      ASSERT_NE(units, nullptr) << f;
      ASSERT_NE(map, nullptr) << f;
      ASSERT_EQ(units[0], map[0]) << f;
      const trv::AacUnitNumbers numbers = trv::aacUnitNumbers(a);
      const int64_t samplesBefore = trv::audioSamplesBeforeFrame(f, rateNumerator, rateDenominator);
      const int64_t samplesAfter = trv::audioSamplesBeforeFrame(f + 1, rateNumerator, rateDenominator);
      // The tracks with units in the frame: begun, and not past their last unit.
      int32_t begun = 0;
      for (size_t t = 0; t < priming.size(); ++t)
        begun += samplesAfter + std::min<int64_t>(priming[t], 0) > 0 && firstUnit(t, samplesBefore) < count[t];
      std::vector<bool> seen(sounding.size(), false);
      for (int32_t b = 1; b < units[0]; ++b) {
        const int32_t t = map[1 + b];
        ASSERT_GE(t, 0);
        ASSERT_LT(size_t(t), sounding.size());
        if (seen[size_t(t)]) continue;
        seen[size_t(t)] = true;
        const int64_t before = samplesBefore + priming[size_t(t)];
        const int64_t at = std::max<int64_t>(before, 0);
        EXPECT_EQ(int64_t(units[1 + 2 * b]) * 1024 + units[2 + 2 * b], at) << f << " track " << t;
        EXPECT_EQ(units[1 + 2 * b], firstUnit(size_t(t), samplesBefore)) << f << " track " << t;
        EXPECT_EQ(numbers.silenceBefore(b), before < 0 ? -before : 0) << f << " track " << t;
      }
      EXPECT_EQ(int32_t(std::count(seen.begin(), seen.end(), true)), begun) << f;
      trv::safeRelease(&s);
    }
  }
  if (c.pcm && !sounding.empty()) {
    ASSERT_GT(bits, 0);
    const size_t width = size_t(bits) / 8;
    std::string ours;
    for (int32_t f = 0; f < frames; ++f) {
      TRVSample* s = nullptr;
      ASSERT_EQ(reader->read(f, &s, 2), kStatusOk) << f;
      if (TRVDataSample* a = s->getAudio()) ours.append(static_cast<const char*>(a->getBuffer(0)), a->getSize(0));
      trv::safeRelease(&s);
    }
    const size_t row = width * size_t(channels);
    ASSERT_EQ(ours.size() % row, 0u);
    size_t column = 0;
    for (size_t t = 0; t < sounding.size(); ++t) {
      SCOPED_TRACE("sound track " + std::to_string(t));
      const int32_t n = std::stoi((*sounding[t])["channels"]);
      // ffmpeg's decoding from where the track starts (after a leading empty edit).
      const std::string& start = (*sounding[t])["start_time"];
      const double startTime = start.empty() || start == "N/A" ? 0.0 : std::stod(start);
      const long silent = std::max(std::lround(startTime * std::stod((*sounding[t])["sample_rate"])), 0L);
      const std::string pcm = std::string(size_t(silent) * width * size_t(n), '\0') +
                              decoded(file, "0:" + (*sounding[t])["index"], pcmFormat(bits));
      std::string mine;
      for (size_t r = 0; r * row < ours.size(); ++r) mine += ours.substr(r * row + column * width, width * size_t(n));
      column += size_t(n);
      // Every sample ffmpeg decodes, then silence to the end of the picture.
      ASSERT_GE(mine.size(), pcm.size());
      EXPECT_TRUE(mine.substr(0, pcm.size()) == pcm);
      EXPECT_EQ(mine.find_first_not_of('\0', pcm.size()), std::string::npos);
    }
  }
  trv::safeRelease(&reader);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeliveredFiles, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& p) {
                           std::string n = cases()[p.param].name;
                           for (auto& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
}  // namespace movtest
