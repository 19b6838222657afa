// JPEG 2000 at 1080p25 4:2:2 10-bit, easy (a test pattern) and noisy
// pictures: our encoder (lossless and 100 Mbit/s) beside opj_compress with
// all cores and FFmpeg's libopenjpeg encoder, our decoder beside
// opj_decompress with all cores, FFmpeg's native decoder with frame threads
// and its libopenjpeg decoder and grk_decompress with all cores, all in the
// same run. The peers code folders of pictures in one run, so their start-up
// does not count. Every figure is the best of three runs of each side. The
// default run codes a few frames; VORLAN_BENCH_FULL=1 fifty.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <trv/glue/ref_counted.h>
#include <trv/glue/sample.h>
#include <trv/pixel_format.h>
#include <trv/property.h>

#include "frame_budget.h"
#include "j2k_decoder.h"
#include "j2k_encoder.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/coded_frames.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vorlan::test;
using Bytes = std::vector<uint8_t>;
// The picture size is repeated as literal text in the ffmpeg source filter and in the opj_compress
// -F argument in main, so a change here must be made there too.
constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int kRuns = 3;

Bytes readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Encodes every picture through our encoder; the codestreams are kept.
double ourEncode(const std::vector<TRVSample*>& pictures, int32_t quality, KeptFrames* keep) {
  // Building the encoder, its setup on the first picture and the final drain all lie inside the
  // timed body. endOfStream returns only when every frame has been passed on, so the clock cannot
  // stop with pictures still in the codec.
  return bestSeconds(kRuns, [&] {
    // Each run starts from an empty list, so that keep ends up with the streams of the last run
    // only.
    keep->frames.clear();
    TRVFilter* encoder = new trv::codecs::J2KEncoder();
    encoder->append(keep);
    // The properties go in before the first picture, because the encoder configures itself once,
    // on the first process call that carries video.
    setIntegers(encoder, kPropPixelFormat, kPixelFormatYuv10);
    setIntegers(encoder, kPropFrameGeometry, kWidth, kHeight, 0);
    setIntegers(encoder, kPropCodecQuality, quality);
    setIntegers(encoder, kPropFrameRate, 25, 1);
    for (TRVSample* s : pictures) encoder->process(s);
    encoder->endOfStream(0, 0);
    encoder->release();
  });
}

// Wraps the codestreams in samples once, outside the timed body, and decodes the same samples in
// every run with a fresh decoder, so building the inputs is not measured.
double ourDecode(const std::vector<Bytes>& codestreams) {
  std::vector<TRVSample*> samples;
  for (const Bytes& c : codestreams) samples.push_back(pictureSample(c.data(), c.size(), int32_t(c.size())));
  KeptFrames* pictures = new KeptFrames;
  const double seconds = bestSeconds(kRuns, [&] {
    TRVFilter* decoder = new trv::codecs::J2KDecoder();
    decoder->append(pictures);
    setIntegers(decoder, kPropPixelFormat, kPixelFormatYuv10);
    setIntegers(decoder, kPropFrameGeometry, kWidth, kHeight, 0);
    for (TRVSample* s : samples) decoder->process(s);
    decoder->endOfStream(0, 0);
    decoder->release();
  });
  for (TRVSample* s : samples) s->release();
  pictures->release();
  return seconds;
}

// Times the whole program run, file reading and writing included, whereas our own codecs work from
// memory to memory.
double timed(const fs::path& program, const std::vector<std::string>& args) {
  return bestSeconds(kRuns, [&] { runProgram(program, args); });
}

void figure(const std::string& work, int frames, double ours, double peer, const std::string& peerName,
            const std::string& goal) {
  printFigure(work, frames / ours, frames / peer, "fps", peerName, peer / ours, goal);
}

}  // namespace

int main() {
  const int frames = fullBenchmark() ? 50 : 4;
  // Grok's compressor takes no subsampled raw pictures (10.0.5: "Subsampled
  // raw images are not currently supported"), so it is a peer of the decode
  // only.
  const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  for (const bool noisy : {false, true}) {
    const std::string kind = noisy ? "noisy" : "easy";
    // The leading comma chains the noise filter onto testsrc2 in the same lavfi graph; the easy
    // kind adds nothing.
    const std::string filter = noisy ? ",noise=alls=40:allf=t" : "";
    // The kind and the frame count are part of the name, so the fixtures of a short and a full
    // run, or of the two kinds, are never mistaken for one another.
    const std::string name = "bench_j2k_" + kind + "_" + std::to_string(frames);
    const std::vector<std::string> source = {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25" + filter,
                                             "-frames:v", std::to_string(frames)};
    // Appends the output options to the shared input options, so every fixture below is made from
    // the same source and frame count.
    auto with = [&](std::vector<std::string> tail) {
      std::vector<std::string> a = source;
      a.insert(a.end(), tail.begin(), tail.end());
      return a;
    };
    // The same pictures in three layouts: packed v210 for our encoder, bare planar samples for
    // opj_compress, and a NUT file for ffmpeg, which needs a container to know the geometry and
    // format.
    const fs::path v210 = fixture({name + ".v210", with({"-c:v", "v210", "-f", "rawvideo"})});
    const fs::path planar = fixture({name + ".yuv", with({"-pix_fmt", "yuv422p10le", "-f", "rawvideo"})});
    const fs::path y4m = fixture({name + ".nut", with({"-pix_fmt", "yuv422p10le", "-c:v", "rawvideo"})});
    const Bytes raw = readAll(v210), planes = readAll(planar);
    // Both files are frames of equal size laid end to end, so a division gives the size of one. At
    // 1920x1080 a planar 4:2:2 picture of 16-bit words takes 1920 * 1080 * 2 * 2 = 8294400 bytes.
    const size_t picture = raw.size() / size_t(frames), planeBytes = planes.size() / size_t(frames);
    std::vector<TRVSample*> pictures;
    for (int i = 0; i < frames; ++i)
      pictures.push_back(pictureSample(&raw[size_t(i) * picture], picture, trv::rowBytes(kWidth, kPixelFormatYuv10)));

    TempDir dir;
    const fs::path images = dir.path() / "images";
    fs::create_directories(images);
    // Numbering from 100 keeps the names equally long, f100 to f149 at most, so that name order is
    // frame order. The extension rawl tells OpenJPEG that the samples are little-endian, as
    // yuv422p10le writes them.
    for (int i = 0; i < frames; ++i)
      std::ofstream(images / ("f" + std::to_string(100 + i) + ".rawl"), std::ios::binary)
          .write(reinterpret_cast<const char*>(&planes[size_t(i) * planeBytes]), std::streamsize(planeBytes));
    // The -F value describes the raw files: three unsigned 10-bit components, the two chroma ones
    // halved in width. Code blocks of 32x32 and precincts of 256x256 match what J2KEncoder::setUp
    // asks for, to keep the work comparable.
    const std::vector<std::string> opjCoding = {"-OutFor", "J2K", "-F", "1920,1080,3,10,u@1x1:2x1:2x1", "-n", "5",
                                                "-b", "32,32", "-c", "[256,256]", "-threads", "ALL_CPUS"};

    KeptFrames* coded = new KeptFrames;
    // Lossless.
    const double ours = ourEncode(pictures, trv::codecs::kQualityLossless, coded);
    std::vector<std::string> opjArgs = {"-ImgDir", images.string()};
    opjArgs.insert(opjArgs.end(), opjCoding.begin(), opjCoding.end());
    const double opj = timed("/usr/bin/opj_compress", opjArgs);
    size_t codedFiles = 0;
    // A peer that skipped pictures would look faster than it is, so the outputs are counted and a
    // shortfall is printed next to the figures.
    for (const auto& e : fs::directory_iterator(images)) codedFiles += e.path().extension() == ".J2K" ? 1 : 0;
    if (codedFiles != size_t(frames)) std::printf("opj_compress coded %zu of %d pictures\n", codedFiles, frames);
    const double ff = timed("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", y4m.string(), "-c:v", "libopenjpeg",
                                                "-f", "null", "-"});
    const std::string work = "encode " + kind + " 1080p25 4:2:2 10-bit, " + std::to_string(frames) + " frames";
    figure(work + " lossless", frames, ours, opj, "opj_compress -threads ALL_CPUS", ">= 1.5");
    figure(work + " lossless", frames, ours, ff, "ffmpeg -c:v libopenjpeg", ">= 1.0");
    // A copy is needed here: the rate-limited encode below clears the same list, and the decode
    // part wants the lossless streams.
    const std::vector<Bytes> lossless = coded->frames;

    // 100 Mbit/s: opj_compress at the ratio of our budget.
    const double oursRate = ourEncode(pictures, 701, coded);
    // Raw bits of three full-size 10-bit components over our image limit. Quality 701 at 25 fps
    // has a budget of 500000 bytes and a limit of 489760, so the ratio is 7776000 / 489760, about
    // 15.9.
    const double ratio = 3.0 * 10 * kWidth * kHeight / 8.0 / trv::codecs::imageLimit(trv::codecs::frameBudget(701, 25, 1, 0), 0);
    std::vector<std::string> opjRate = opjArgs;
    opjRate.insert(opjRate.end(), {"-I", "-p", "CPRL", "-r", std::to_string(ratio)});
    // The lossless outputs lie in the input folder, so they are removed to leave only the raw
    // pictures for the second coding.
    for (const auto& e : fs::directory_iterator(images))
      if (e.path().extension() == ".J2K") fs::remove(e.path());
    const double opjRateTime = timed("/usr/bin/opj_compress", opjRate);
    figure(work + " 100 Mbit/s", frames, oursRate, opjRateTime, "opj_compress -threads ALL_CPUS", ">= 1.5");

    // Decode of the lossless codestreams.
    const fs::path streams = dir.path() / "streams";
    fs::create_directories(streams);
    Bytes all;
    for (size_t i = 0; i < lossless.size(); ++i) {
      std::ofstream(streams / ("f" + std::to_string(100 + i) + ".j2k"), std::ios::binary)
          .write(reinterpret_cast<const char*>(lossless[i].data()), std::streamsize(lossless[i].size()));
      // The folder-based peers read one file per picture, while ffmpeg's j2k_pipe input takes the
      // same codestreams end to end from a single file.
      all.insert(all.end(), lossless[i].begin(), lossless[i].end());
    }
    const fs::path joined = dir.path() / "all.j2k";
    std::ofstream(joined, std::ios::binary).write(reinterpret_cast<const char*>(all.data()), std::streamsize(all.size()));
    const double ourDec = ourDecode(lossless);
    // Grok into a folder of its own, before opj_decompress writes its
    // pictures beside the codestreams.
    const fs::path grokOut = dir.path() / "grok";
    fs::create_directories(grokOut);
    const double grokDec = timed("/usr/bin/grk_decompress",
                                 {"-y", streams.string(), "-a", grokOut.string(), "-O", "rawl", "-H", cores});
    size_t grokFiles = 0;
    for (const auto& e : fs::directory_iterator(grokOut)) grokFiles += e.path().extension() == ".rawl" ? 1 : 0;
    if (grokFiles != lossless.size()) std::printf("grk_decompress decoded %zu of %zu pictures\n", grokFiles, lossless.size());
    const double opjDec = timed("/usr/bin/opj_decompress",
                                {"-ImgDir", streams.string(), "-OutFor", "rawl", "-threads", "ALL_CPUS"});
    // opj_decompress is given no output folder, so its pictures are counted among the codestreams
    // and told apart by extension.
    size_t decodedFiles = 0;
    for (const auto& e : fs::directory_iterator(streams)) decodedFiles += e.path().extension() == ".rawl" ? 1 : 0;
    if (decodedFiles != lossless.size()) std::printf("opj_decompress decoded %zu of %zu pictures\n", decodedFiles, lossless.size());
    // Without a named decoder ffmpeg picks its native one; the run after it names libopenjpeg. In
    // both, -threads 0 leaves the thread count to ffmpeg and the null output discards the
    // pictures.
    const double ffNative = timed("/usr/bin/ffmpeg", {"-v", "error", "-threads", "0", "-f", "j2k_pipe", "-i",
                                                      joined.string(), "-f", "null", "-"});
    const double ffOpj = timed("/usr/bin/ffmpeg", {"-v", "error", "-threads", "0", "-c:v", "libopenjpeg", "-f", "j2k_pipe",
                                                   "-i", joined.string(), "-f", "null", "-"});
    const std::string dwork = "decode " + kind + " 1080p25 4:2:2 10-bit lossless, " + std::to_string(frames) + " frames";
    figure(dwork, frames, ourDec, opjDec, "opj_decompress -threads ALL_CPUS", ">= 1.0");
    figure(dwork, frames, ourDec, grokDec, "grk_decompress -H " + cores, ">= 1.0");
    figure(dwork, frames, ourDec, ffNative, "ffmpeg jpeg2000 frame threads", ">= 1.0");
    figure(dwork, frames, ourDec, ffOpj, "ffmpeg libopenjpeg decoder", ">= 1.0");
    // The input samples served both encodes, so they are released only at the end of the pass.
    for (TRVSample* s : pictures) s->release();
    coded->release();
  }
  return 0;
}
