// The DPX reader and writer plug-ins on a 1080p 10-bit sequence from the page
// cache, next to `ffmpeg -threads 1 -i f_%05d.dpx -f null -`, `cat` and `cp`
// of the same files; the WAV insert reader delivering 8 channels of 24-bit
// audio frame by frame, next to `dd conv=notrunc` of those bytes into a
// longer file.
//
// By default 20 frames and 10 s of audio into a 1 min file;
// VORLAN_BENCH_FULL=1 takes 500 frames and 1 min of audio into a 1 h file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "trv/pixel_format.h"
#include "trv/property_payloads.h"
#include "trv/sdk.h"
#include "vorlan/core/dynamic_library.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }
int shell(const std::string& command) { return std::system(command.c_str()); }

// Looks up one exported function by name in a plug-in under the build directory, or under the
// current directory when VORLAN_BUILD_DIR is unset. F is the function pointer type and must match
// the export's real signature. Callers test the result for nullptr before using it.
template <typename F>
F pluginExport(const std::string& name, const char* function) {
  const char* build = std::getenv("VORLAN_BUILD_DIR");
  // Kept mapped to the end of the process, as the engine does.
  auto* library = new vorlan::core::DynamicLibrary(std::string(build ? build : ".") + "/dist/plugins/plugin/" + name);
  return library->function<F>(function);
}

int64_t folderBytes(const fs::path& folder) {
  int64_t n = 0;
  for (const auto& e : fs::directory_iterator(folder)) n += int64_t(e.file_size());
  return n;
}

// Reads every frame of the sequence; each sample goes to `use`.
template <typename Use>
int readSequence(TRVCreateReaderFunction create, const fs::path& folder, Use&& use) {
  TRVReader* r = nullptr;
  if (create(&r, folder.wstring().c_str()) != kStatusOk) return 0;
  int f = 0;
  // There is no frame count to ask for: the first read that fails or yields no sample ends the
  // loop, so f is then the number of frames delivered. With 20 files, reads 0 to 19 succeed, read
  // 20 stops and 20 is returned.
  for (;; ++f) {
    TRVSample* s = nullptr;
    if (r->read(f, &s, 1) != kStatusOk || s == nullptr) break;
    // The reference is dropped right after the callback, so a callback that keeps the sample has
    // to call addRef itself.
    use(f, s);
    s->release();
  }
  r->release();
  return f;
}

void dpxFigures(bool full) {
  const int frames = full ? 500 : 20;
  const fs::path folder = fx::fixtureSequence(
      {"f_%05d.dpx", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", std::to_string(frames),
                      "-pix_fmt", "gbrp10be"}});
  const auto createReader = pluginExport<TRVCreateReaderFunction>("trvdpxreader.so", "CreateReader");
  const auto createWriter = pluginExport<TRVCreateWithPathFunction>("trvdpxwriter.so", "CreateWriter");
  if (createReader == nullptr || createWriter == nullptr) {
    std::fprintf(stderr, "no DPX plug-ins\n");
    std::exit(1);
  }
  const double megabytes = double(folderBytes(folder)) / 1e6;
  const std::string files = quoted(folder) + "/*.dpx";
  // An untimed pass first, so that the timed runs find the files in the page cache.
  shell("cat " + files + " > /dev/null");
  const double cat = fx::bestSeconds(5, [&] { shell("cat " + files + " > /dev/null"); });
  const double ffmpeg = fx::bestSeconds(2, [&] {
    shell("ffmpeg -v error -nostdin -threads 1 -i " + quoted(folder / "f_%05d.dpx") + " -f null - > /dev/null");
  });
  int read = 0;
  // The callback is empty, so only the plug-in's reading is timed. Each pass sets read anew, and
  // the label below shows the last pass's count.
  const double ours = fx::bestSeconds(5, [&] { read = readSequence(createReader, folder, [](int, TRVSample*) {}); });
  const std::string work = "read " + std::to_string(read) + " 1080p 10-bit DPX files (" +
                           std::to_string(int(megabytes)) + " MB)";
  // The ratio is the other tool's seconds over ours, so above 1 the plug-in is faster: 1.0 s
  // against 0.5 s gives 2.0.
  fx::printFigure(work + " vs ffmpeg", megabytes / ours, megabytes / ffmpeg, "MB/s", "ffmpeg -threads 1 -f null",
                  ffmpeg / ours, ">= 1.0");
  fx::printFigure(work + " vs cat", megabytes / ours, megabytes / cat, "MB/s", "cat > /dev/null", cat / ours,
                  ">= 0.60");

  // Writing the frames read (each under its own time code) against cp.
  const fx::TempDir dir("dpxbench");
  const double cp = fx::bestSeconds(5, [&] {
    // Clearing the folder is part of the timing here and in the writer's run below, so both sides
    // carry that cost.
    fs::remove_all(dir / "cp");
    fs::create_directory(dir / "cp");
    shell("cp " + files + " " + quoted(dir / "cp"));
  });
  std::vector<TRVSample*> samples;
  readSequence(createReader, folder, [&](int, TRVSample* s) {
    // Keeps the frame alive past readSequence's own release. All frames stay in memory until the
    // loop after the write timing, which keeps reading out of that figure.
    s->addRef();
    samples.push_back(s);
  });
  const double write = fx::bestSeconds(5, [&] {
    fs::remove_all(dir / "seq");
    fs::create_directory(dir / "seq");
    TRVFilter* w = nullptr;
    if (createWriter(&w, (dir / "seq").wstring().c_str()) != kStatusOk) return;
    TRVProperty p;
    // Format, geometry and rate are all set before the first process call. p is reused, so each
    // put is followed by its setProperty before the next put.
    p.put(trv::prop::PixelFormat{kPropPixelFormat, kPixelFormatRgb10Dpx});
    w->setProperty(&p);
    p.put(trv::prop::FrameGeometry{kPropFrameGeometry, 1920, 1080, 0});
    w->setProperty(&p);
    p.put(trv::prop::FrameRate{kPropFrameRate, 25, 1});
    w->setProperty(&p);
    for (size_t i = 0; i < samples.size(); ++i) {
      TRVSample* s = nullptr;
      // A fresh sample around the video already read, numbered by its position: the eighth frame
      // gets 7 in both last arguments. The originals stay untouched for the next timed pass.
      trv::createSample(&s, samples[i]->getVideo(), nullptr, nullptr, nullptr, 0, 0, 1, int32_t(i), int32_t(i));
      w->process(s);
      s->release();
    }
    // Released inside the timed section, so work the writer does on release counts too.
    w->release();
  });
  for (TRVSample* s : samples) s->release();
  // These are seconds, so lower is better and the ratio is ours over cp, the reverse of the read
  // figures.
  fx::printFigure("write " + std::to_string(samples.size()) + " 1080p 10-bit DPX files (" +
                      std::to_string(int(megabytes)) + " MB) vs cp",
                  write, cp, "s", "cp of the files", write / cp,
                  // The goal is for the 500 frames of the full run; 20 frames
                  // are too few against the page cache's swings.
                  full ? "<= 1.10" : "none at this size (<= 1.10 at 500 frames)");
}

void wavFigures(bool full) {
  const int seconds = full ? 60 : 10;
  const int targetSeconds = full ? 3600 : 60;
  const auto source = fx::fixture({"wavbench_8ch_" + std::to_string(seconds) + "s.wav",
                                   {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t",
                                    std::to_string(seconds), "-af", "pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0",
                                    "-c:a", "pcm_s24le"}});
  const auto target = fx::fixture({"wavbench_target_8ch_" + std::to_string(targetSeconds) + "s.wav",
                                   {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=7.1", "-t", std::to_string(targetSeconds),
                                    "-c:a", "pcm_s24le"}});
  const auto createReader = pluginExport<TRVCreateReaderFunction>("trvwavreader.so", "CreateReader");
  const auto createInfo = pluginExport<TRVCreateFileInfoFunction>("trvwavreader.so", "CreateFileInfo");
  TRVFileInfo* info = nullptr;
  // The order matters: createInfo is called only once both exports are known to exist, and info is
  // used only after it was created.
  if (createReader == nullptr || createInfo == nullptr || createInfo(&info, target.wstring().c_str()) != kStatusOk ||
      !info->open(target.wstring().c_str())) {
    std::fprintf(stderr, "no WAV plug-in or target\n");
    std::exit(1);
  }
  // Audio payload alone, without the file header: 10 s x 48000 x 8 channels x 3 bytes = 11,520,000
  // bytes.
  const int64_t bytes = int64_t(seconds) * 48000 * 8 * 3;
  const double megabytes = double(bytes) / 1e6;
  // dd writes the inserted bytes into a copy of the target in place.
  const fx::TempDir dir("wavbench");
  const fs::path copy = dir / "target.wav";
  // dd overwrites its output, so it works on a copy and the fixture stays intact for later runs.
  fs::copy_file(target, copy);
  shell("cat " + quoted(source) + " " + quoted(target) + " > /dev/null");
  const double dd = fx::bestSeconds(5, [&] {
    // seek=1 starts writing 1 MiB into the copy, and notrunc keeps what lies beyond the written
    // range. The + 1 covers the partial last block: 11,520,000 / 1,048,576 gives 10, so 11 blocks
    // are asked for.
    shell("dd if=" + quoted(source) + " of=" + quoted(copy) + " bs=1M skip=0 seek=1 count=" +
          std::to_string(bytes / (1 << 20) + 1) + " conv=notrunc status=none");
  });
  int frames = 0;
  const double ours = fx::bestSeconds(5, [&] {
    TRVReader* r = nullptr;
    if (createReader(&r, source.wstring().c_str()) != kStatusOk) return;
    TRVProperty p;
    p.put(trv::prop::FrameRate{kPropFrameRate, 25, 1});
    r->setProperty(&p);
    // Hands the reader the target's file info. The same info serves every pass, so it is released
    // only after the timing ends.
    p.put(trv::prop::FileInfo{kPropFileInfo, info});
    r->setProperty(&p);
    p.put(trv::prop::AudioChannels{kPropAudioChannels, 0});
    r->setProperty(&p);
    p.put(trv::prop::FirstChannel{kPropFirstChannel, 3});
    r->setProperty(&p);
    // Each pass has to start at frame 0 again; otherwise the second would begin where the first
    // ran out. At 25 frames per second, 10 s of audio is 250 frames of 1920 samples per channel.
    frames = 0;
    for (;; ++frames) {
      TRVSample* s = nullptr;
      if (r->read(frames, &s, 2) != kStatusOk || s == nullptr) break;
      s->release();
    }
    r->release();
  });
  info->release();
  fx::printFigure("insert " + std::to_string(seconds) + " s of 8 x 24-bit audio (" + std::to_string(frames) +
                      " frames) for a " + std::to_string(targetSeconds) + " s file vs dd",
                  megabytes / ours, megabytes / dd, "MB/s", "dd conv=notrunc", dd / ours, ">= 0.85");
}

}  // namespace

int main() {
  // One flag sizes both benchmarks. Either function ends the process with status 1 when its
  // plug-ins cannot be loaded, so the WAV figures appear only after the DPX part got through.
  const bool full = fx::fullBenchmark();
  dpxFigures(full);
  wavFigures(full);
  return 0;
}
