/*
 * Gives the MOV reader tests one shared engine, readers made straight from the plug-in, recipes
 * for ffmpeg-made movies and ffprobe's account of those movies to compare with. The engine and the
 * plug-in are loaded on first use and kept in function statics until the process exits. Failures
 * to load or open come back as null, so a test has to check the pointer before using it. Recipes
 * are plain argument lists, which the fixture helpers turn into files.
 */
#include "engine.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>

#include "vorlan/core/dynamic_library.h"
#include "vorlan/testsupport/temp_dir.h"

namespace movtest {

namespace {

struct Engine {
  vorlan::core::DynamicLibrary library{std::string(MOV_TEST_TREE) + "/libtrvcore.so"};
  TRVCore* core = nullptr;
  Engine() {
    // When the export is not found, core stays null, and core() hands that null to its callers.
    auto create = library.function<TRVCreateCoreFunction>(kCreateCoreExport);
    if (create != nullptr) create(&core, (std::filesystem::temp_directory_path() / "movtree_engine.log").wstring().c_str());
  }
  // The engine's threads end before its library is unloaded.
  ~Engine() {
    // Members are destroyed after this body, so the library is still loaded while destroy runs.
    auto destroy = library.function<TRVDestroyCoreFunction>(kDestroyCoreExport);
    if (destroy != nullptr && core != nullptr) destroy(core);
  }
};

}  // namespace

TRVCore* core() {
  static Engine engine;
  return engine.core;
}

TRVFileInfo* fileInfo(const std::filesystem::path& path) {
  TRVFileInfo* info = nullptr;
  if (core() == nullptr || core()->createFileInfo(&info, path.wstring().c_str()) != kStatusOk) return nullptr;
  return info;
}

// The engine makes readers by file kind only for the jobs it runs itself;
// a test calls the plug-in's reader export as the engine's loader does.
TRVReader* reader(const std::filesystem::path& path) {
  // The library is static like the function pointer taken from it, because that pointer and the
  // code of each reader made through it lie inside the library.
  static vorlan::core::DynamicLibrary plugin(std::string(MOV_TEST_TREE) + "/plugin/trvmovreader.so");
  static auto create = plugin.function<TRVCreateReaderFunction>("CreateReader");
  TRVReader* r = nullptr;
  if (create == nullptr || create(&r, path.wstring().c_str()) != kStatusOk) return nullptr;
  return r;
}

fx::FixtureRecipe movRecipe(const std::string& name, const std::string& size, const std::string& rate, int frames,
                            const std::vector<std::string>& codecArgs, const std::string& audio) {
  // ffmpeg ties options to the input or output that follows them, so both inputs come first and
  // the codec options after them.
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + rate};
  if (!audio.empty()) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000"});
  }
  args.insert(args.end(), {"-frames:v", std::to_string(frames)});
  args.insert(args.end(), codecArgs.begin(), codecArgs.end());
  // The audio options are split at white space, so none of them can contain a space; codecArgs
  // entries are passed on whole.
  if (!audio.empty()) {
    std::istringstream in(audio);
    for (std::string word; in >> word;) args.push_back(word);
    const auto slash = rate.find('/');
    const double fps = slash == std::string::npos ? std::stod(rate)
                                                   : std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
    // The sine source has no end and -frames:v limits only the picture, so the output is also cut
    // by time. Six frames at 30000/1001 give 6 / 29.97, about 0.2002 seconds.
    args.insert(args.end(), {"-t", std::to_string(frames / fps)});
  }
  return {name, args};
}

std::filesystem::path captionMovie(const std::string& name, const std::string& size, int frames,
                                   const std::string& scc, const std::vector<std::string>& extra) {
  const auto picture = fx::fixture(movRecipe("picture_" + name, size, "30000/1001", frames, {"-c:v", "prores_ks"}));
  // The SCC file lives beside the fixtures, named by its content.
  const auto text = fx::fixtureDir() / ("captions_" + std::to_string(std::hash<std::string>{}(scc)) + ".scc");
  // The text is written under a name holding the process id and then renamed in the same
  // directory, so a test process running in parallel never finds a half-written file under the
  // final name.
  if (!std::filesystem::exists(text)) {
    const auto partial = text.string() + "." + std::to_string(::getpid());
    fx::writeFile(partial, scc);
    std::filesystem::rename(partial, text);
  }
  std::vector<std::string> args = {"-i", picture.string(), "-i", text.string(), "-map", "0:v", "-map", "1:s",
                                   "-c", "copy"};
  // The extra options come after "-c copy" and before the output, so they act as output options.
  args.insert(args.end(), extra.begin(), extra.end());
  return fx::fixture({name, args});
}

const std::vector<fx::FixtureRecipe>& peerRecipes() {
  static const std::vector<fx::FixtureRecipe> recipes = {
      fx::recipes::proresMovWithTimecode(),
      movRecipe("mov_prores_2997.mov", "320x180", "30000/1001", 6,
                {"-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le", "-timecode", "01:00:00;00",
                 "-metadata:s:v:0", "reel_name=REEL01"},
                "-c:a pcm_s16le -ac 2"),
      movRecipe("mov_dnxhd.mov", "1920x1080", "25", 3, {"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p"},
                "-c:a pcm_s16be -ac 1"),
      movRecipe("mov_dnxhr.mov", "640x360", "24", 3, {"-c:v", "dnxhd", "-profile:v", "dnxhr_hq", "-pix_fmt", "yuv422p"},
                "-c:a pcm_s24be -ac 6"),
      movRecipe("mov_xdcam.mov", "1920x1080", "25", 4,
                {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-flags", "+ilme+ildct", "-top", "1", "-b:v", "50M",
                 "-g", "3", "-tag:v", "xd5c", "-use_editlist", "0"},
                "-c:a pcm_s24le -ac 2"),
      movRecipe("mov_aac.mp4", "320x180", "25", 10, {"-c:v", "libx264", "-bf", "2", "-g", "4", "-pix_fmt", "yuv420p", "-use_editlist", "0"},
                "-c:a aac -ac 2 -b:a 128k"),
  };
  return recipes;
}

const std::string& Stream::operator[](const std::string& key) const {
  // The result is a reference, so a missing key needs a string that outlives the call. Tags are
  // not searched.
  static const std::string empty;
  const auto it = values.find(key);
  return it == values.end() ? empty : it->second;
}

std::vector<Stream> probeStreams(const std::filesystem::path& file) {
  const std::string out = fx::ffprobe(file, {"-v", "error", "-show_streams", "-of", "flat"});
  // Keyed by stream index, so the list built from it is in index order.
  std::map<int, Stream> streams;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // streams.stream.0.codec_name="prores"
    const auto eq = line.find('=');
    if (line.rfind("streams.stream.", 0) != 0 || eq == std::string::npos) continue;
    // 15 is the length of "streams.stream.". The sample line leaves "0.codec_name", which splits
    // at its first dot into index 0 and name "codec_name".
    const std::string key = line.substr(15, eq - 15);
    const auto dot = key.find('.');
    const int index = std::stoi(key.substr(0, dot));
    std::string name = key.substr(dot + 1);
    std::string value = line.substr(eq + 1);
    // Only the outer quotes are removed; escapes inside the text stay as ffprobe wrote them, and
    // unquoted numbers pass unchanged.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    if (name.rfind("tags.", 0) == 0) streams[index].tags[name.substr(5)] = value;
    else streams[index].values[name] = value;
  }
  std::vector<Stream> list;
  for (auto& [i, s] : streams) list.push_back(std::move(s));
  return list;
}

std::vector<int64_t> packetSizes(const std::filesystem::path& file, const std::string& stream) {
  const std::string out = fx::ffprobe(
      file, {"-v", "error", "-select_streams", stream, "-show_entries", "packet=size", "-of", "csv=p=0"});
  std::vector<int64_t> sizes;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) sizes.push_back(std::stoll(line));
  return sizes;
}

int32_t timecodeFrames(const std::string& text, int32_t rate) {
  int h = 0, m = 0, s = 0, f = 0;
  char sep = 0;
  std::sscanf(text.c_str(), "%d:%d:%d%c%d", &h, &m, &s, &sep, &f);
  const int32_t minutes = h * 60 + m;
  // Drop frame skips two frame numbers per 30 of rate in every minute except each tenth one.
  // "01:00:00;00" at rate 30 has 60 minutes, 54 of them dropping, so 108 is taken from 108000 and
  // the result is 107892.
  const int32_t dropped = sep == ';' ? 2 * (rate / 30) * (minutes - minutes / 10) : 0;
  return (minutes * 60 + s) * rate + f - dropped;
}

}  // namespace movtest
