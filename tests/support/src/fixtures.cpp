#include "vorlan/testsupport/fixtures.h"

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "vorlan/testsupport/run_program.h"

namespace vorlan::test {
namespace {

std::string cacheKey(const FixtureRecipe& recipe) {
  std::string joined = recipe.fileName;
  for (const auto& a : recipe.ffmpegArgs) joined += '\x1f' + a;
  std::ostringstream hex;
  hex << std::hex << std::hash<std::string>{}(joined);
  return hex.str();
}

std::filesystem::path ffmpegPath() { return "/usr/bin/ffmpeg"; }

void runFfmpeg(const FixtureRecipe& recipe, const std::filesystem::path& output) {
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  args.insert(args.end(), recipe.ffmpegArgs.begin(), recipe.ffmpegArgs.end());
  args.push_back(output.string());
  RunResult r = runProgram(ffmpegPath(), args);
  if (r.signaled || r.rawStatus != 0)
    throw std::runtime_error("ffmpeg failed for " + recipe.fileName + ": " + r.err);
}

std::string tempSuffix() { return ".tmp" + std::to_string(getpid()) + "-" + std::to_string(std::rand()); }

}  // namespace

std::filesystem::path fixtureDir() {
  std::filesystem::path dir;
  if (const char* env = std::getenv("VORLAN_FIXTURE_DIR"); env && *env) dir = env;
  else dir = VORLAN_DEFAULT_FIXTURE_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path fixture(const FixtureRecipe& recipe) {
  const auto folder = fixtureDir() / cacheKey(recipe);
  const auto target = folder / recipe.fileName;
  if (std::filesystem::exists(target)) return target;
  std::filesystem::create_directories(folder);
  const auto ext = std::filesystem::path(recipe.fileName).extension().string();
  const auto temp = folder / (std::filesystem::path(recipe.fileName).stem().string() + tempSuffix() + ext);
  runFfmpeg(recipe, temp);
  // The first one made stays: a test that already read it must find the
  // same bytes later (ffmpeg writes some files differently on every run).
  std::error_code ec;
  std::filesystem::create_hard_link(temp, target, ec);
  std::filesystem::remove(temp);
  if (ec && !std::filesystem::exists(target)) throw std::runtime_error("cannot put " + target.string() + " in place");
  return target;
}

std::filesystem::path fixtureSequence(const FixtureRecipe& recipe) {
  const auto folder = fixtureDir() / cacheKey(recipe) / "seq";
  if (std::filesystem::exists(folder)) return folder;
  const auto temp = fixtureDir() / cacheKey(recipe) / ("seq" + tempSuffix());
  std::filesystem::create_directories(temp);
  runFfmpeg(recipe, temp / recipe.fileName);
  std::error_code ec;
  std::filesystem::rename(temp, folder, ec);
  if (ec) std::filesystem::remove_all(temp);  // another test made it first
  return folder;
}

std::string ffprobe(const std::filesystem::path& file, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-v", "error"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(file.string());
  RunResult r = runProgram("/usr/bin/ffprobe", all);
  if (r.signaled || r.rawStatus != 0) throw std::runtime_error("ffprobe failed on " + file.string() + ": " + r.err);
  return r.out;
}

namespace recipes {

FixtureRecipe proresMovWithTimecode(int frames, const std::string& size, const std::string& rate,
                                    const std::string& timecode) {
  return {"prores_tc.mov",
          {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + rate, "-f", "lavfi", "-i",
           "sine=frequency=1000:sample_rate=48000", "-frames:v", std::to_string(frames), "-c:v", "prores_ks",
           "-profile:v", "3", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s24le", "-ac", "2", "-shortest",
           "-timecode", timecode}};
}

FixtureRecipe proresMovEightTones(const std::string& seconds) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=" + seconds};
  std::string inputs;
  for (int i = 0; i < 8; ++i) {
    args.insert(args.end(),
                {"-f", "lavfi", "-i", "sine=f=" + std::to_string(300 + 100 * i) + ":r=48000:d=" + seconds});
    inputs += "[" + std::to_string(i + 1) + "]";
  }
  args.insert(args.end(), {"-filter_complex", inputs + "amerge=inputs=8[a]", "-map", "0:v", "-map", "[a]", "-c:v",
                           "prores_ks", "-c:a", "pcm_s24le", "-timecode", "10:00:00:00"});
  return {"prores_8_tones.mov", args};
}

FixtureRecipe dnxhdMxf(int frames) {
  return {"dnxhd.mxf",
          {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i",
           "sine=frequency=1000:sample_rate=48000", "-frames:v", std::to_string(frames), "-c:v", "dnxhd", "-b:v",
           "120M", "-pix_fmt", "yuv422p", "-c:a", "pcm_s16le", "-shortest", "-f", "mxf"}};
}

FixtureRecipe mpeg2Mxf(int frames) {
  return {"mpeg2.mxf",
          {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i",
           "sine=frequency=1000:sample_rate=48000", "-frames:v", std::to_string(frames), "-c:v", "mpeg2video",
           "-pix_fmt", "yuv422p", "-b:v", "50M", "-g", "12", "-flags", "+ildct+ilme", "-c:a", "pcm_s24le",
           "-shortest", "-f", "mxf"}};
}

FixtureRecipe dnxhdOpAtom(int frames) {
  return {"dnxhd_opatom.mxf",
          {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", std::to_string(frames), "-c:v",
           "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-f", "mxf_opatom"}};
}

FixtureRecipe wav(double seconds, int channels, const std::string& codec, int rate) {
  return {"tone.wav",
          {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=" + std::to_string(rate), "-t",
           std::to_string(seconds), "-ac", std::to_string(channels), "-c:a", codec}};
}

FixtureRecipe testPattern(const std::string& file, const std::string& size, int frames,
                          std::vector<std::string> codecArgs) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v",
                                   std::to_string(frames)};
  args.insert(args.end(), codecArgs.begin(), codecArgs.end());
  return {file, args};
}

FixtureRecipe imageSequence(const std::string& ext, int frames, const std::string& size) {
  std::vector<std::string> pixels;
  if (ext == "dpx") pixels = {"-pix_fmt", "rgb48be"};
  if (ext == "tiff" || ext == "tif") pixels = {"-pix_fmt", "rgb24"};
  return testPattern("frame_%05d." + ext, size, frames, pixels);
}

}  // namespace recipes
}  // namespace vorlan::test
