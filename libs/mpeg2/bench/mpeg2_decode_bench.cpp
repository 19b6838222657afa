// MPEG-2 decoding speed against libavcodec's mpeg2video on the same coded
// frames held in memory, in one run: XDCAM HD422 1080i (easy and noisy)
// decoded serially and packed to 2vuy against libavcodec on one thread, in
// four slice ranges on four threads against libavcodec with four slice
// threads, and IMX 50 through the intra variant against libavcodec on one
// thread. The default run decodes 25 frames of each; VORLAN_BENCH_FULL=1
// the 250 frames of the full run.
#include <condition_variable>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <utility>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "mpeg2_streams.h"
#include "vorlan/testsupport/bench_figure.h"

namespace {

using mpeg2test::Bytes;
using namespace xdcam_decoder;

// Four workers that decode one shared range each of a picture's slices, as
// the old XDCAM decoder plug-in does on the engine's pool.
class RangeWorkers {
 public:
  RangeWorkers() {
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this, i] { work(i); });
  }
  ~RangeWorkers() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
      ++generation_;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  static void dispatch(void* owner, XDCAMDecoder* d) { static_cast<RangeWorkers*>(owner)->run(d); }

 private:
  void run(XDCAMDecoder* d) {
    mpeg2ShareSlices(d, &shared_, 4);
    std::unique_lock<std::mutex> lock(m_);
    decoder_ = d;
    pending_ = 4;
    ++generation_;
    wake_.notify_all();
    done_.wait(lock, [this] { return pending_ == 0; });
  }
  void work(int index) {
    uint64_t seen = 0;
    for (;;) {
      XDCAMDecoder* d;
      {
        std::unique_lock<std::mutex> lock(m_);
        wake_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
        if (stop_) return;
        d = decoder_;
      }
      mpeg2DecodeSharedRange(d, &shared_, index);
      std::lock_guard<std::mutex> g(m_);
      if (--pending_ == 0) done_.notify_one();
    }
  }
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable wake_, done_;
  XDCAMDecoder* decoder_ = nullptr;
  SharedSliceRanges shared_;
  int pending_ = 0;
  uint64_t generation_ = 0;
  bool stop_ = false;
};

// Each side is set up once; a run starts from a reset (a flush of libavcodec).
// Our pictures go to one buffer, the target the slice workers pack into.
class OurLongGop {
 public:
  OurLongGop(const std::vector<Bytes>& frames, bool ranged) : frames_(frames), d_(std::make_unique<XDCAMDecoder>()) {
    mpeg2SetSliceCallback(d_.get(), ranged ? &workers_ : nullptr, ranged ? RangeWorkers::dispatch : nullptr);
    mpeg2InitDecoder(d_.get(), frames[0].data(), uint32_t(frames[0].size()));
    rowBytes_ = (2 * d_->context.codedWidth + 63) / 64 * 64;
    picture_.resize(size_t(rowBytes_) * size_t(d_->verticalSize));
    mpeg2SetOutputTarget(d_.get(), picture_.data(), rowBytes_);
  }
  void run() {
    mpeg2ResetDecoder(d_.get());
    for (const Bytes& f : frames_)
      if (mpeg2DecodeFrame(d_.get(), f.data(), uint32_t(f.size()), false) == 0)
        mpeg2OutputUYVY(d_.get(), picture_.data(), rowBytes_);
    if (mpeg2DecodeFrame(d_.get(), nullptr, 0, false) == 0) mpeg2OutputUYVY(d_.get(), picture_.data(), rowBytes_);
  }

 private:
  const std::vector<Bytes>& frames_;
  RangeWorkers workers_;
  std::unique_ptr<XDCAMDecoder> d_;
  int32_t rowBytes_ = 0;
  std::vector<uint8_t> picture_;
};

class OurIntra {
 public:
  explicit OurIntra(const std::vector<Bytes>& frames) : frames_(frames), d_(std::make_unique<XDCAMDecoder>()) {
    mpeg2OpenIntraDecoder(d_.get(), frames[0].data(), uint32_t(frames[0].size()));
    rowBytes_ = (2 * d_->context.codedWidth + 63) / 64 * 64;
    picture_.resize(size_t(rowBytes_) * size_t(d_->verticalSize));
  }
  void run() {
    for (const Bytes& f : frames_)
      if (mpeg2DecodeIntraFrame(d_.get(), f.data(), uint32_t(f.size())) == 0)
        mpeg2OutputFieldsUYVY(d_.get(), picture_.data(), d_->verticalSize, rowBytes_, true);
  }

 private:
  const std::vector<Bytes>& frames_;
  std::unique_ptr<XDCAMDecoder> d_;
  int32_t rowBytes_ = 0;
  std::vector<uint8_t> picture_;
};

class Libavcodec {
 public:
  Libavcodec(const std::vector<Bytes>& frames, int threads) {
    for (const Bytes& f : frames) {
      AVPacket* p = av_packet_alloc();
      av_new_packet(p, int(f.size()));
      std::copy(f.begin(), f.end(), p->data);
      packets_.push_back(p);
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    c_ = avcodec_alloc_context3(codec);
    c_->thread_count = threads;
    c_->thread_type = FF_THREAD_SLICE;
    avcodec_open2(c_, codec, nullptr);
    frame_ = av_frame_alloc();
  }
  ~Libavcodec() {
    av_frame_free(&frame_);
    avcodec_free_context(&c_);
    for (AVPacket* p : packets_) av_packet_free(&p);
  }
  void run() {
    avcodec_flush_buffers(c_);
    for (AVPacket* p : packets_) {
      avcodec_send_packet(c_, p);
      while (avcodec_receive_frame(c_, frame_) == 0) av_frame_unref(frame_);
    }
    // Draining ends the stream; the flush of the next run starts it again.
    avcodec_send_packet(c_, nullptr);
    while (avcodec_receive_frame(c_, frame_) == 0) av_frame_unref(frame_);
  }

 private:
  std::vector<AVPacket*> packets_;
  AVCodecContext* c_ = nullptr;
  AVFrame* frame_ = nullptr;
};

// The best of several runs of each side, taken in turn so that a busy
// machine slows both alike.
template <typename Ours, typename Peer>
std::pair<double, double> bestSecondsInTurn(Ours& ours, Peer& peer) {
  double bestOurs = 1e300, bestPeer = 1e300;
  for (int round = 0; round < 5; ++round) {
    bestOurs = std::min(bestOurs, vorlan::test::bestSeconds(1, [&] { ours.run(); }));
    bestPeer = std::min(bestPeer, vorlan::test::bestSeconds(1, [&] { peer.run(); }));
  }
  return {bestOurs, bestPeer};
}

double averagePsnr(const std::vector<Bytes>& frames, const std::filesystem::path& stream,
                   const mpeg2test::StreamCase& c) {
  const auto ours = mpeg2test::decodeAll(frames);
  const auto expected = mpeg2test::ffmpegPictures(stream, c, false);
  double sum = 0;
  int n = 0;
  for (size_t i = 0; i < ours.size() && i < expected.size(); ++i, ++n) sum += mpeg2test::psnrOf(ours[i], expected[i]).psnr[0];
  return n > 0 ? sum / n : 0;
}

void figure(const std::string& work, int frames, double ours, double peer, const std::string& peerName,
            const std::string& goal) {
  vorlan::test::printFigure(work, frames / ours, frames / peer, "fps", peerName, peer / ours, goal);
}

}  // namespace

int main() {
  av_log_set_level(AV_LOG_QUIET);
  const int frames = vorlan::test::fullBenchmark() ? 250 : 25;
  const std::vector<std::string> xdcam = {"-g", "12", "-bf", "2", "-flags", "+ildct+ilme", "-top", "1",
                                          "-b:v", "50M", "-minrate", "50M", "-maxrate", "50M", "-bufsize", "17825792"};
  const mpeg2test::StreamCase cases[] = {
      {"bench_hd422_easy_" + std::to_string(frames), "1920x1080", "testsrc2", frames, xdcam, "yuv422p"},
      {"bench_hd422_noisy_" + std::to_string(frames), "1920x1080", "testsrc2,noise=alls=20:allf=t", frames, xdcam,
       "yuv422p"},
  };
  for (const auto& c : cases) {
    const auto path = mpeg2test::streamOf(c);
    const auto coded = mpeg2test::splitFrames(mpeg2test::readFile(path));
    const double psnr = averagePsnr(coded, path, c);
    char label[160];
    OurLongGop serialDecoder(coded, false), rangedDecoder(coded, true);
    Libavcodec one(coded, 1), four(coded, 4);
    const auto [serial, peerOne] = bestSecondsInTurn(serialDecoder, one);
    const auto [ranged, peerFour] = bestSecondsInTurn(rangedDecoder, four);
    std::snprintf(label, sizeof label, "%s, %d frames, serial decode + 2vuy (PSNR Y %.1f dB)", c.name.c_str(),
                  frames, psnr);
    figure(label, frames, serial, peerOne, "libavcodec mpeg2video, 1 thread", ">= 1.0");
    std::snprintf(label, sizeof label, "%s, %d frames, four slice ranges + 2vuy (PSNR Y %.1f dB)", c.name.c_str(),
                  frames, psnr);
    figure(label, frames, ranged, peerFour, "libavcodec mpeg2video, 4 slice threads", ">= 1.0");
    std::snprintf(label, sizeof label, "%s, four slice ranges against our serial decode", c.name.c_str());
    // The goal is for the 250 frames of the full run: on 25 the decoder's
    // reset and the threads' start weigh too much against the slices.
    vorlan::test::printFigure(label, frames / ranged, frames / serial, "fps", "our serial decode", serial / ranged,
                              vorlan::test::fullBenchmark() ? ">= 3.0" : "none at this size (>= 3.0 at 250 frames)");
  }
  const mpeg2test::StreamCase imx{"bench_imx50_" + std::to_string(frames), "720x608", "testsrc2,noise=alls=12:allf=t",
                                  frames,
                                  {"-g", "1", "-flags", "+ildct+low_delay", "-intra_vlc", "1", "-non_linear_quant",
                                   "1", "-dc", "10", "-top", "1", "-qmax", "12", "-b:v", "50M", "-minrate", "50M",
                                   "-maxrate", "50M", "-bufsize", "2000000"},
                                  "yuv422p"};
  const auto path = mpeg2test::streamOf(imx);
  const auto coded = mpeg2test::splitFrames(mpeg2test::readFile(path));
  char label[160];
  std::snprintf(label, sizeof label, "%s, %d frames, intra decode + 2vuy (PSNR Y %.1f dB)", imx.name.c_str(), frames,
                averagePsnr(coded, path, imx));
  OurIntra intra(coded);
  Libavcodec one(coded, 1);
  const auto [ours, peer] = bestSecondsInTurn(intra, one);
  figure(label, frames, ours, peer, "libavcodec mpeg2video, 1 thread", ">= 1.0");
  return 0;
}
