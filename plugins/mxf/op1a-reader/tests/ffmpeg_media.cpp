#include "ffmpeg_media.h"

#include <cstdio>
#include <sstream>

#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::op1a::test {

using vorlan::test::FixtureRecipe;

namespace {
// The output's length in seconds: with sound from lavfi, ffmpeg 5.1's MXF
// muxer writes a single content package for "-frames:v N" (and "-shortest").
std::string seconds(int frames) { return std::to_string(frames / 25) + "." + std::to_string(frames % 25 * 4 / 10) + std::to_string(frames % 25 * 4 % 10); }
}  // namespace

namespace {
// One sine input per track (each its own tone), mapped behind the picture
// input, each track with its channel count; the track layout goes into name.
void addSineTracks(std::vector<std::string>& args, std::string& name, const std::vector<int>& channels) {
  for (size_t t = 0; t < channels.size(); ++t) {
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             "sine=frequency=" + std::to_string(500 + 250 * t) + ":sample_rate=48000"});
    name += "_" + std::to_string(channels[t]);
  }
  args.insert(args.end(), {"-map", "0:v"});
  for (size_t t = 0; t < channels.size(); ++t) args.insert(args.end(), {"-map", std::to_string(t + 1) + ":a"});
  for (size_t t = 0; t < channels.size(); ++t)
    args.insert(args.end(), {"-ac:a:" + std::to_string(t), std::to_string(channels[t])});
}
}  // namespace

FixtureRecipe dnxhdWithTracks(const std::vector<int>& channels, bool interlaced, int frames) {
  std::string name = interlaced ? "op1a_dnxhd_i" : "op1a_dnxhd_p";
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25"};
  addSineTracks(args, name, channels);
  args.insert(args.end(), {"-t", seconds(frames), "-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p"});
  if (interlaced) args.insert(args.end(), {"-flags", "+ildct+ilme", "-top", "1"});
  args.insert(args.end(), {"-c:a", "pcm_s24le", "-timecode", "10:00:00:00", "-f", "mxf"});
  return {name + ".mxf", args};
}

FixtureRecipe ntscWithTracks(bool longGop, const std::vector<int>& channels) {
  std::string name = longGop ? "op1a_ntsc_mpeg2" : "op1a_ntsc_dnxhd";
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30000/1001"};
  addSineTracks(args, name, channels);
  args.insert(args.end(), {"-t", "0.4", "-pix_fmt", "yuv422p"});
  if (longGop)
    args.insert(args.end(), {"-c:v", "mpeg2video", "-b:v", "50M", "-minrate", "50M", "-maxrate", "50M", "-bufsize",
                             "17825792", "-g", "12", "-bf", "2", "-flags", "+ildct+ilme", "-top", "1"});
  else
    args.insert(args.end(), {"-c:v", "dnxhd", "-b:v", "145M"});
  args.insert(args.end(), {"-c:a", "pcm_s24le", "-f", "mxf"});
  return {name + ".mxf", args};
}

FixtureRecipe xdcamLongGop(bool closedGop, int frames) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i",
                                   "sine=sample_rate=48000", "-map", "0:v", "-map", "1:a", "-map", "1:a",
                                   "-t", seconds(frames), "-c:v", "mpeg2video", "-pix_fmt", "yuv422p",
                                   "-b:v", "50M", "-minrate", "50M", "-maxrate", "50M", "-bufsize", "17825792",
                                   "-g", "12", "-bf", "2", "-top", "1", "-flags"};
  if (closedGop)
    args.insert(args.end(), {"+ildct+ilme+cgop", "-sc_threshold", "1000000000"});
  else
    args.push_back("+ildct+ilme");
  args.insert(args.end(), {"-c:a", "pcm_s24le", "-ac", "1", "-timecode", "01:00:00:00", "-f", "mxf"});
  return {closedGop ? "op1a_xdcam_closed.mxf" : "op1a_xdcam_open.mxf", args};
}

FixtureRecipe avcIntra(int avcClass, int frames) {
  const bool fifty = avcClass == 50;
  return {"op1a_avci" + std::to_string(avcClass) + ".mxf",
          {"-f", "lavfi", "-i", std::string("testsrc2=size=") + (fifty ? "1440x1080" : "1920x1080") + ":rate=25",
           "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", seconds(frames), "-c:v", "libx264", "-avcintra-class",
           std::to_string(avcClass), "-pix_fmt", fifty ? "yuv420p10le" : "yuv422p10le", "-flags", "+ildct+ilme",
           "-x264opts", "tff=1", "-c:a", "pcm_s24le", "-ac", "2", "-f", "mxf"}};
}

FixtureRecipe d10(int megabits, int frames, int channelCount) {
  const std::string rate = std::to_string(megabits) + "M";
  FixtureRecipe recipe{
      "op1a_d10_" + std::to_string(megabits) + (channelCount ? "_" + std::to_string(channelCount) + "ch" : "") + ".mxf",
          {"-f", "lavfi", "-i", "testsrc2=size=720x608:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000",
           "-t", seconds(frames), "-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-g", "1", "-b:v", rate,
           "-minrate", rate, "-maxrate", rate, "-bufsize", std::to_string(megabits * 40000), "-rc_init_occupancy",
           std::to_string(megabits * 40000), "-flags", "+ildct+ilme", "-top", "1", "-dc", "10", "-intra_vlc", "1",
           "-non_linear_quant", "1", "-qmax", "12", "-ps", "1", "-c:a", "pcm_s16le", "-ar", "48000", "-ac", "2",
           "-f", "mxf_d10"}};
  if (channelCount != 0) {
    recipe.ffmpegArgs.push_back("-d10_channelcount");
    recipe.ffmpegArgs.push_back(std::to_string(channelCount));
  }
  return recipe;
}

std::vector<Packet> ffprobePackets(const std::filesystem::path& file) {
  std::istringstream in(vorlan::test::ffprobe(
      file, {"-show_packets", "-show_entries", "packet=stream_index,pos,size", "-of", "csv=p=0"}));
  std::vector<Packet> out;
  for (std::string line; std::getline(in, line);) {
    Packet p{};
    if (std::sscanf(line.c_str(), "%d,%lu,%lu", &p.stream, &p.size, &p.pos) == 3) out.push_back(p);
  }
  return out;
}

std::string ffmpegOutput(const std::filesystem::path& file, const std::vector<std::string>& args) {
  vorlan::test::TempDir dir;
  const auto out = dir / "out.bin";
  std::vector<std::string> all = {"-v", "error", "-y", "-i", file.string()};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(out.string());
  const auto r = vorlan::test::runProgram("/usr/bin/ffmpeg", all);
  if (r.rawStatus != 0) throw std::runtime_error("ffmpeg: " + r.err);
  return vorlan::test::readFile(out);
}

}  // namespace vorlan::op1a::test
