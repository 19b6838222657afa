/*
 * Gives the tests a live engine, the reader and writer plug-ins, and WAV files with known content.
 * The engine is started on the first call of core(), and the plug-in factories make that call
 * before loading their own library. Inputs come either from ffmpeg or from bytes laid out by hand,
 * and ffmpeg's own decoding serves as the reference. The factories answer null and the decoder an
 * empty string on failure, so callers check the result before using it.
 */
#include "wav_engine.h"

#include <sstream>

#include "vorlan/core/dynamic_library.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace wavtest {

namespace {

// The engine's threads run until the process ends, so its library and the
// plug-ins stay mapped to the end: the loaded libraries are never closed.
struct Engine {
  vorlan::core::DynamicLibrary& library = *new vorlan::core::DynamicLibrary(std::string(WAV_TEST_TREE) + "/libtrvcore.so");
  TRVCore* core = nullptr;
  Engine() {
    // If the export is not found, core stays null and fileInfo() answers null.
    auto create = library.function<TRVCreateCoreFunction>(kCreateCoreExport);
    if (create != nullptr) create(&core, (std::filesystem::temp_directory_path() / "wavtree_engine.log").wstring().c_str());
  }
};

}  // namespace

TRVCore* core() {
  static Engine& engine = *new Engine;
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
  // Called only for its effect: the engine is up before the plug-in library is loaded.
  core();
  static vorlan::core::DynamicLibrary& plugin = *new vorlan::core::DynamicLibrary(std::string(WAV_TEST_TREE) + "/plugin/trvwavreader.so");
  static auto create = plugin.function<TRVCreateReaderFunction>("CreateReader");
  TRVReader* r = nullptr;
  if (create == nullptr || create(&r, path.wstring().c_str()) != kStatusOk) return nullptr;
  return r;
}

TRVFilter* writer(const std::filesystem::path& path) {
  core();
  static vorlan::core::DynamicLibrary& plugin = *new vorlan::core::DynamicLibrary(std::string(WAV_TEST_TREE) + "/plugin/trvwavwriter.so");
  static auto create = plugin.function<TRVCreateWithPathFunction>("CreateWriter");
  TRVFilter* w = nullptr;
  if (create == nullptr || create(&w, path.wstring().c_str()) != kStatusOk) return nullptr;
  return w;
}

std::filesystem::path wavFixture(const std::string& codec, int channels, double seconds,
                                 const std::vector<std::string>& muxerArgs, int rate) {
  std::string name = "wav_" + codec + "_" + std::to_string(channels) + "ch_" + std::to_string(rate);
  for (const auto& a : muxerArgs) name += "_" + a;
  // A tone of its own per channel, so that a wrong channel shows.
  std::string exprs;
  for (int k = 0; k < channels; ++k) {
    if (k > 0) exprs += '|';
    // Channel k sounds at 300 + 170k Hz: 300, 470, 640 and so on. The '|' separates the channel
    // expressions for aevalsrc.
    exprs.append("0.7*sin(").append(std::to_string(300 + 170 * k)).append("*2*PI*t)");
  }
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "aevalsrc=" + exprs + ":c=" + std::to_string(channels) + "c:s=" + std::to_string(rate),
                                   "-t", std::to_string(seconds), "-c:a", codec};
  // Placed after the input, so that ffmpeg takes them as options of the output file.
  args.insert(args.end(), muxerArgs.begin(), muxerArgs.end());
  // Options become part of the file name: "-rf64" and "always" on 48 kHz stereo pcm_s16le give
  // "wav_pcm_s16le_2ch_48000__rf64_always".
  for (char& c : name)
    if (c == '-' || c == ' ') c = '_';
  return fx::fixture({name + ".wav", args});
}

std::string decodedPcm(const std::filesystem::path& file, const std::string& rawFormat) {
  // One name selects both the raw container and the codec: "s24le" becomes "-f s24le -c:a
  // pcm_s24le". The final "-" sends the samples to standard output.
  const auto r = vorlan::test::runProgram("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", file.string(), "-f",
                                                             rawFormat, "-c:a", "pcm_" + rawFormat, "-"});
  return r.rawStatus == 0 ? r.out : std::string();
}

void writeHandBuiltWav(const std::filesystem::path& file, uint16_t channels, uint16_t bits, uint16_t blockAlignment,
                       uint32_t rate, uint32_t frames) {
  // Lowest byte first, as RIFF stores numbers: 48000 in 4 bytes is 80 BB 00 00.
  const auto le = [](uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
  };
  std::string data(static_cast<size_t>(frames) * blockAlignment, '\0');
  // The bytes run 3, 10, 17 and on, modulo 256. As 7 is odd, the pattern repeats only after 256
  // bytes, so a read from a slightly wrong position shows.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  // The byte rate follows from the block alignment, not from the bits, so it agrees with the data
  // even when samples are padded.
  const std::string fmt = le(1, 2) + le(channels, 2) + le(rate, 4) + le(rate * blockAlignment, 4) +
                          le(blockAlignment, 2) + le(bits, 2);
  std::string body = "WAVEfmt " + le(16, 4) + fmt + "data" + le(static_cast<uint32_t>(data.size()), 4) + data;
  // RIFF chunks start at even offsets. The pad byte counts in the RIFF size but not in the data
  // size: 101 frames of 3 bytes give a data size of 303 and one pad byte.
  if (data.size() % 2) body += '\0';
  vorlan::test::writeFile(file, "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body);
}

std::string probeAudio(const std::filesystem::path& file, const std::string& entry) {
  // The output format drops the section wrapper and the key, leaving the bare value; the line end
  // is then cut so that it compares equal to text such as "5000".
  std::string out = fx::ffprobe(file, {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=" + entry,
                                       "-of", "default=nw=1:nk=1"});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace wavtest
