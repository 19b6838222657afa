// Speed of the pixel kernels and the scale filter's 2vuy resize beside
// FFmpeg doing the same work in the same run (its v210/r210 coders and
// swscale, single-threaded), and the bandwidth beside memcpy of the same
// bytes. VORLAN_BENCH_FULL=1 adds 2160p and longer measurements.
#include <pixconv/pixel_converter.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vorlan/filters/resize.h"
#include "vorlan/testsupport/bench_figure.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

struct Codec {
  AVCodecContext* c = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  Codec(const char* name, bool encoder, int w, int h, AVPixelFormat format) {
    const AVCodec* codec = encoder ? avcodec_find_encoder_by_name(name) : avcodec_find_decoder_by_name(name);
    c = avcodec_alloc_context3(codec);
    c->width = w, c->height = h, c->pix_fmt = format, c->time_base = {1, 25}, c->thread_count = 1;
    avcodec_open2(c, codec, nullptr);
  }
  ~Codec() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
  }
  AVFrame* decode(const Bytes& bytes) {
    av_packet_unref(packet);
    av_new_packet(packet, int(bytes.size()));
    std::memcpy(packet->data, bytes.data(), bytes.size());
    avcodec_send_packet(c, packet);
    av_frame_unref(frame);
    avcodec_receive_frame(c, frame);
    return frame;
  }
  void encode(AVFrame* f) {
    avcodec_send_frame(c, f);
    av_packet_unref(packet);
    avcodec_receive_packet(c, packet);
  }
};

struct Picture {
  AVFrame* f = av_frame_alloc();
  Picture(int w, int h, AVPixelFormat format) {
    f->width = w, f->height = h, f->format = format;
    av_frame_get_buffer(f, 64);
  }
  ~Picture() { av_frame_free(&f); }
};

void scaleFrame(SwsContext* s, const uint8_t* const* src, const int* srcStride, int h, AVFrame* to) {
  sws_scale(s, src, srcStride, 0, h, to->data, to->linesize);
}

struct Work {
  std::string name;
  int32_t source, target;
};

void kernels(int w, int h, double seconds) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const size_t v210Stride = size_t(w + 47) / 48 * 128, uyvyStride = size_t(w) * 2, rgbStride = size_t(w) * 4;
  std::mt19937 random(1);
  Bytes v210(v210Stride * h), uyvy(uyvyStride * h);
  for (size_t i = 0; i < v210.size(); i += 4) {
    const uint32_t word = (64 + random() % 876) | (64 + random() % 876) << 10 | (64 + random() % 876) << 20;
    std::memcpy(&v210[i], &word, 4);
  }
  for (auto& b : uyvy) b = uint8_t(16 + random() % 220);
  Bytes out(v210Stride * h + rgbStride * h);

  const Work work[] = {{"v210 to 2vuy", 4, 2}, {"2vuy to v210", 2, 4}, {"2vuy to r210", 2, 3}, {"v210 to BGRA", 4, 7}};
  for (const Work& wk : work) {
    const Bytes& in = wk.source == 4 ? v210 : uyvy;
    const size_t inStride = wk.source == 4 ? v210Stride : uyvyStride;
    const size_t outStride = wk.target == 4 ? v210Stride : (wk.target == 2 ? uyvyStride : rgbStride);
    pixconv::PixelConverter converter(w, h, wk.source, wk.target);
    converter.setOutput(out.data(), int32_t(outStride));
    const double ours = vorlan::test::runsPerSecond(seconds, [&] { converter.convert(in.data(), int32_t(inStride)); });

    // FFmpeg: its v210/r210 coder and swscale between its planar formats.
    double peer = 0;
    Picture p10(w, h, AV_PIX_FMT_YUV422P10LE), target(w, h, wk.target == 3 ? AV_PIX_FMT_GBRP10LE : AV_PIX_FMT_BGRA);
    if (wk.source == 4) {
      Codec dec("v210", false, w, h, AV_PIX_FMT_YUV422P10LE);
      const AVPixelFormat to = wk.target == 2 ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_BGRA;
      SwsContext* s = sws_getContext(w, h, AV_PIX_FMT_YUV422P10LE, w, h, to, SWS_POINT, nullptr, nullptr, nullptr);
      uint8_t* dst[4] = {out.data()};
      const int dstStride[4] = {int(outStride)};
      peer = vorlan::test::runsPerSecond(seconds, [&] {
        AVFrame* f = dec.decode(v210);
        sws_scale(s, f->data, f->linesize, 0, h, dst, dstStride);
      });
      sws_freeContext(s);
    } else {
      const bool toV210 = wk.target == 4;
      Codec enc(toV210 ? "v210" : "r210", true, w, h, toV210 ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_GBRP10LE);
      AVFrame* mid = toV210 ? p10.f : target.f;
      SwsContext* s = sws_getContext(w, h, AV_PIX_FMT_UYVY422, w, h, AVPixelFormat(mid->format), SWS_POINT, nullptr,
                                     nullptr, nullptr);
      const uint8_t* src[4] = {uyvy.data()};
      const int srcStride[4] = {int(uyvyStride)};
      peer = vorlan::test::runsPerSecond(seconds, [&] {
        scaleFrame(s, src, srcStride, h, mid);
        enc.encode(mid);
      });
      sws_freeContext(s);
    }
    const size_t bytes = inStride * h + outStride * h;
    Bytes a(bytes / 2), b(bytes / 2);
    const double copies = vorlan::test::runsPerSecond(seconds, [&] { std::memcpy(b.data(), a.data(), a.size()); });
    vorlan::test::printFigure(wk.name + " " + size + " frames/s, 1 thread", ours, peer, "fps", "FFmpeg", ours / peer, ">= 1.5");
    vorlan::test::printFigure(wk.name + " " + size + " GB/s read+written", ours * bytes / 1e9, copies * bytes / 1e9,
                              "GB/s", "memcpy of the same bytes", ours / copies, "memory bound: near 1");
  }
}

void scale(int w, int h, int tw, int th, double seconds) {
  const size_t stride = size_t(w) * 2, outStride = size_t(tw) * 2;
  Bytes in(stride * h), out(outStride * th);
  for (int y = 0; y < h; ++y)
    for (size_t i = 0; i < stride; ++i) in[y * stride + i] = uint8_t(i % 2 ? 16 + (i / 2 + y) % 220 : 128 + (y % 64));
  const double ours = vorlan::test::runsPerSecond(seconds, [&] {
    vorlan::filters::scaleYuv8Bilinear({in.data(), out.data(), w, h, tw, th, ptrdiff_t(stride), ptrdiff_t(outStride)});
  });
  SwsContext* s = sws_getContext(w, h, AV_PIX_FMT_UYVY422, tw, th, AV_PIX_FMT_UYVY422, SWS_BILINEAR, nullptr, nullptr,
                                 nullptr);
  const uint8_t* src[4] = {in.data()};
  const int srcStride[4] = {int(stride)};
  uint8_t* dst[4] = {out.data()};
  const int dstStride[4] = {int(outStride)};
  const double peer = vorlan::test::runsPerSecond(seconds, [&] { sws_scale(s, src, srcStride, 0, h, dst, dstStride); });
  sws_freeContext(s);
  const size_t bytes = stride * h + outStride * th;
  Bytes a(bytes / 2), b(bytes / 2);
  const double copies = vorlan::test::runsPerSecond(seconds, [&] { std::memcpy(b.data(), a.data(), a.size()); });
  const std::string name = "scale 2vuy " + std::to_string(w) + "x" + std::to_string(h) + " to " + std::to_string(tw) +
                           "x" + std::to_string(th);
  vorlan::test::printFigure(name + " frames/s, 1 thread", ours, peer, "fps", "swscale bilinear", ours / peer, ">= 1.5");
  vorlan::test::printFigure(name + " GB/s read+written", ours * bytes / 1e9, copies * bytes / 1e9, "GB/s",
                            "memcpy of the same bytes", ours / copies, "memory bound: near 1");
}

}  // namespace

int main() {
  const bool full = vorlan::test::fullBenchmark();
  const double seconds = full ? 2.0 : 0.25;
  kernels(1920, 1080, seconds);
  scale(1920, 1080, 1280, 720, seconds);
  if (full) {
    kernels(3840, 2160, seconds);
    scale(3840, 2160, 1920, 1080, seconds);
  }
  return 0;
}
