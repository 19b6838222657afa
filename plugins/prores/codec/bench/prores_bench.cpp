// Decode and encode speed of our ProRes codec next to FFmpeg's prores
// decoder and its prores_ks and prores_aw encoders, on the same 1080p 4:2:2
// frames in the same run: fps, ratios, bit rates, frame sizes and PSNR.
// Arguments: [frames] [seconds per measurement]
#include <prores/prores.h>
#include "vorlan/testsupport/bench_figure.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ffmpeg_peer.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace prores::test;

namespace {

// Runs two contents through runContent, which encodes a batch of pictures with our codec, then
// with the FFmpeg encoders, and last decodes the prores_ks frames with both decoders. The speeds
// come from measure, which gets a closure over a whole batch and turns its run time into frames
// per second. The order of the encoders matters: our row must be rows[0], because its total size
// steers the size-matched prores_ks run and printEncoders takes it as the base of the ratios.
constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kRate = 29.97;

// Runs a whole-batch function repeatedly for about `seconds` (at least
// once) and returns the frames per second.
double measure(int framesPerRun, double seconds, const std::function<void()>& run) {
  using clock = std::chrono::steady_clock;
  const auto first = clock::now();
  run();  // warm-up, or the measurement itself when one run is long
  const double once = std::chrono::duration<double>(clock::now() - first).count();
  // With 2 frames and 1 second asked for, a first run of 1.6 s is the result itself, 2 / 1.6 =
  // 1.25 fps. A first run of 0.3 s only warms up: the loop then makes four runs, 1.2 s, and
  // returns 8 / 1.2 = 6.67 fps.
  if (once >= seconds) return framesPerRun / once;
  int runs = 0;
  const auto start = clock::now();
  double elapsed = 0;
  do {
    run();
    ++runs;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < seconds);
  return runs * framesPerRun / elapsed;
}

// FFmpeg decode of a batch of frames on one context.
struct FfDecodeLoop {
  AVCodecContext* ctx;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  explicit FfDecodeLoop(int threads) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PRORES);
    ctx = avcodec_alloc_context3(codec);
    // Both thread fields must be set before avcodec_open2, which starts the threads. Slice
    // threading adds no frame delay, so the frame of each packet can be received right after it is
    // sent.
    ctx->thread_count = threads;
    ctx->thread_type = FF_THREAD_SLICE;
    avcodec_open2(ctx, codec, nullptr);
  }
  ~FfDecodeLoop() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
  }
  void decode(const std::vector<Bytes>& frames) {
    for (const Bytes& f : frames) {
      // av_new_packet adds the input padding that FFmpeg's bitstream readers need past the
      // payload, which the plain byte vector does not promise. The allocation and the copy count
      // in FFmpeg's measured time.
      av_new_packet(pkt, int(f.size()));
      std::copy(f.begin(), f.end(), pkt->data);
      avcodec_send_packet(ctx, pkt);
      av_packet_unref(pkt);
      while (avcodec_receive_frame(ctx, frame) == 0) av_frame_unref(frame);
    }
  }
};

// Results of one encoder. The sizes are summed over the batch, while psnr gathers each picture's
// share already divided by the frame count, so it ends as the mean.
struct EncoderRow {
  std::string name;
  double fps1 = 0, fpsAll = 0;
  size_t maxBytes = 0, totalBytes = 0;
  double psnr = 0;
};

// Luma weighs 4 and each chroma plane 1: 48, 42 and 42 dB give (192 + 42 + 42) / 6 = 46 dB.
double meanPsnr(const Planes& a, const Planes& b) { return (4 * psnr(a, b, 0) + psnr(a, b, 1) + psnr(a, b, 2)) / 6; }

void printEncoders(const std::string& source, const std::vector<EncoderRow>& rows, int frames, int32_t budget) {
  const EncoderRow& ours = rows[0];
  for (const auto& r : rows) {
    // Mean frame size times the frame rate: 1,000,000 bytes over 2 frames are 500,000 x 8 x 29.97
    // = 119.88 Mbit/s.
    const double mbps = double(r.totalBytes) / frames * 8 * kRate / 1e6;
    std::printf("  encode %-22s %7.2f fps (1 thread) %7.2f fps (all)  x%.2f / x%.2f of ours  %7.1f Mbit/s  max frame %8zu "
                "(%.2f x budget)  PSNR %6.2f dB\n",
                r.name.c_str(), r.fps1, r.fpsAll, ours.fps1 / r.fps1, ours.fpsAll / r.fpsAll, mbps, r.maxBytes,
                double(r.maxBytes) / budget, r.psnr);
    // Our own row is told apart by its address, the size-steered row by its name. Neither gives a
    // figure, so each peer is compared once, at its own size.
    if (&r != &ours && r.name.find("our size") == std::string::npos)
      vorlan::test::printFigure("ProRes HQ 1080 encode, all threads, " + source, ours.fpsAll, r.fpsAll, "fps", r.name,
                                ours.fpsAll / r.fpsAll, ">= 1.0");
  }
}

void runContent(const std::string& source, int frames, double seconds, int allThreads) {
  std::vector<Planes> pictures;
  for (int i = 0; i < frames; ++i) pictures.push_back(content(source, kWidth, kHeight, 2, i % 2));
  int32_t budget = 0;
  prFrameSizeBudget(kPrApch, 0, kWidth, kHeight, &budget, nullptr);
  std::printf("\n%s, 1920x1080 4:2:2 HQ, %d frames, budget %d bytes, threads 1 and %d\n", source.c_str(), frames,
              budget, allThreads);

  // Encoders.
  std::vector<EncoderRow> rows;
  {
    EncoderRow r{"ours"};
    std::vector<Bytes> out(static_cast<size_t>(frames));
    Bytes buffer(static_cast<size_t>(budget));
    for (int threads : {1, allThreads}) {
      // Created outside the timed closure, so starting the threads does not count in our speed.
      PrEncoderHandle* e = prEncoderCreate(threads, nullptr);
      const double fps = measure(frames, seconds, [&] {
        for (int i = 0; i < frames; ++i) {
          PrPlanarImage img = pictures[size_t(i)].view();
          PrEncodeRequest req{kPrApch, 0, 0};
          int32_t size = 0;
          prEncoderEncodePlanar(e, &req, &img, buffer.data(), budget, &size, nullptr);
          out[size_t(i)].assign(buffer.begin(), buffer.begin() + size);
        }
      });
      (threads == 1 ? r.fps1 : r.fpsAll) = fps;
      prEncoderDestroy(e);
    }
    // Sizes and PSNR come from the frames the last run left in out. FFmpeg decodes our frames here
    // and the peers' frames below, so the quality figures differ by encoder, not by decoder.
    for (int i = 0; i < frames; ++i) {
      r.maxBytes = std::max(r.maxBytes, out[size_t(i)].size());
      r.totalBytes += out[size_t(i)].size();
      r.psnr += meanPsnr(ffmpegDecode(out[size_t(i)]).planes, pictures[size_t(i)]) / frames;
    }
    rows.push_back(r);
  }
  std::vector<Bytes> decodeInput;
  // Rounded up to whole macroblocks: 120 x 68 = 8160 for 1920x1080.
  const int macroblocks = ((kWidth + 15) / 16) * ((kHeight + 15) / 16);
  // prores_ks steered to our size: one calibration run, then the measured one.
  auto bitsPerMbFor = [&](size_t bytes) { return int(std::min<size_t>(8192, bytes * 8 / size_t(frames) / size_t(macroblocks))); };
  // Example: 2 frames of 1,836,000 bytes together are 7,344,000 bits a frame, and over 8160
  // macroblocks 900 bits each.
  int ourBitsPerMb = bitsPerMbFor(rows[0].totalBytes);
  if (source != "noise") {
    size_t calibration = 0;
    // The encoder need not hit the size asked for, so the setting is scaled by the miss: if 900
    // gave frames 1.1 times as large as ours, the measured run uses 818.
    for (const Bytes& f : ffmpegEncodeBatch("prores_ks", 3, pictures, allThreads, ourBitsPerMb)) calibration += f.size();
    if (calibration > 0)
      ourBitsPerMb = int(std::min<double>(8192, double(ourBitsPerMb) * double(rows[0].totalBytes) / double(calibration)));
  }
  std::vector<std::string> peers = {"prores_ks", "prores_aw"};
  if (source != "noise") peers.push_back("ks@ours");  // on noise prores_ks keeps its own size
  for (const std::string& name : peers) {
    EncoderRow r{name};
    // "ks@ours" is only a label of this loop and must be mapped back to a real encoder name before
    // FFmpeg sees it.
    const std::string codec = name == "ks@ours" ? "prores_ks" : name;
    const int bitsPerMb = name == "ks@ours" ? ourBitsPerMb : 0;
    std::vector<Bytes> out(static_cast<size_t>(frames));
    for (int threads : {1, allThreads}) {
      const double fps = measure(frames, seconds, [&] { out = ffmpegEncodeBatch(codec, 3, pictures, threads, bitsPerMb); });
      (threads == 1 ? r.fps1 : r.fpsAll) = fps;
    }
    for (int i = 0; i < frames; ++i) {
      r.maxBytes = std::max(r.maxBytes, out[size_t(i)].size());
      r.totalBytes += out[size_t(i)].size();
      r.psnr += meanPsnr(ffmpegDecode(out[size_t(i)]).planes, pictures[size_t(i)]) / frames;
    }
    // Both decoders are timed on this one stream, which our encoder did not make.
    if (name == "prores_ks") decodeInput = out;
    if (name == "ks@ours") r.name = "prores_ks at our size";
    rows.push_back(r);
  }
  printEncoders(source, rows, frames, budget);

  // Decoders on the prores_ks frames.
  // Alternating rounds, best of each, so that a busy machine hurts both alike.
  double ours[2] = {}, theirs[2] = {};
  for (int k = 0; k < 2; ++k) {
    const int threads = k == 0 ? 1 : allThreads;
    PrDecoderHandle* d = prDecoderCreate(threads, nullptr);
    FfDecodeLoop loop(threads);
    Planes target(kWidth, kHeight, 2, false);
    for (int round = 0; round < 5; ++round) {
      // Each round gets a fifth of the time, so five rounds cost each decoder about the time of
      // one measurement.
      ours[k] = std::max(ours[k], measure(frames, seconds / 5, [&] {
        for (const Bytes& f : decodeInput) {
          PrPlanarImage img = target.view();
          prDecoderDecodePlanar(d, f.data(), int32_t(f.size()), &img, 0);
        }
      }));
      theirs[k] = std::max(theirs[k], measure(frames, seconds / 5, [&] { loop.decode(decodeInput); }));
    }
    prDecoderDestroy(d);
  }
  std::printf("  decode ours %7.2f fps (1 thread) %7.2f fps (all) | FFmpeg prores %7.2f / %7.2f fps | ratio x%.2f / x%.2f\n",
              ours[0], ours[1], theirs[0], theirs[1], ours[0] / theirs[0], ours[1] / theirs[1]);
  vorlan::test::printFigure("ProRes HQ 1080 decode, 1 thread, " + source, ours[0], theirs[0], "fps", "FFmpeg prores",
                            ours[0] / theirs[0], ">= 1.0");
  vorlan::test::printFigure("ProRes HQ 1080 decode, all threads, " + source, ours[1], theirs[1], "fps", "FFmpeg prores",
                            ours[1] / theirs[1], ">= 1.0");
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  // With 0 seconds, measure returns after its first run, which gives a quick pass.
  const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
  av_log_set_level(AV_LOG_QUIET);
  const int all = prCpuCount();
  std::printf("ProRes benchmark: %d processors; ratios are ours / peer (above 1: ours faster)\n", all);
  for (const char* source : {"testsrc2", "noise"}) runContent(source, frames, seconds, all);
  return 0;
}
