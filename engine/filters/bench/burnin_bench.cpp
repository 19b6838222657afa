// Cost of burning a running time code into a 1080p v210 picture beside a
// ProRes 422 HQ encode of the same picture by FFmpeg (prores_ks, one
// thread), in the same run. VORLAN_BENCH_FULL=1 measures longer.
#include <trv/glue/ref_counted.h>
#include <trv/glue/sample.h>
#include <trv/pixel_format.h>
#include <trv/property_payloads.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "vorlan/filters/engine_filters.h"
#include "vorlan/testsupport/bench_figure.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

class NullSink final : public trv::RefCounted<TRVFilter> {
 public:
  const char* getName() override { return "null"; }
  TRVStatus setProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus append(TRVFilter*) override { return kStatusOk; }
  TRVStatus process(TRVSample*) override { return kStatusOk; }
  TRVStatus endOfStream(int32_t, int32_t) override { return kStatusOk; }
};

void timecode(TRVSample* sample, void*, char* buffer, int32_t capacity) {
  const int32_t n = sample->getFrameNumber();
  std::snprintf(buffer, size_t(capacity), "10:00:%02d:%02d", n / 25 % 60, n % 25);
}

template <typename P>
void send(TRVFilter* f, P payload) {
  TRVProperty r = trv::makeProperty(payload);
  f->setProperty(&r);
}

}  // namespace

int main() {
  const double seconds = vorlan::test::fullBenchmark() ? 5.0 : 1.5;
  av_log_set_level(AV_LOG_ERROR);
  // One picture (smooth ramps with a little noise), 10-bit 4:2:2 values, as
  // v210 and as FFmpeg's planar form.
  std::mt19937 random(7);
  AVFrame* planar = av_frame_alloc();
  planar->width = kWidth, planar->height = kHeight, planar->format = AV_PIX_FMT_YUV422P10LE;
  av_frame_get_buffer(planar, 64);
  for (int y = 0; y < kHeight; ++y)
    for (int p = 0; p < 3; ++p) {
      auto* row = reinterpret_cast<uint16_t*>(planar->data[p] + size_t(y) * planar->linesize[p]);
      const int w = p == 0 ? kWidth : kWidth / 2;
      for (int x = 0; x < w; ++x) row[x] = uint16_t(64 + (x / 3 + y / 2 + int(random() % 4)) % 876);
    }
  const int32_t stride = trv::rowBytes(kWidth, kPixelFormatYuv10);
  std::vector<uint8_t> v210(size_t(stride) * kHeight, 0);
  for (int y = 0; y < kHeight; ++y) {
    const auto* Y = reinterpret_cast<const uint16_t*>(planar->data[0] + size_t(y) * planar->linesize[0]);
    const auto* U = reinterpret_cast<const uint16_t*>(planar->data[1] + size_t(y) * planar->linesize[1]);
    const auto* V = reinterpret_cast<const uint16_t*>(planar->data[2] + size_t(y) * planar->linesize[2]);
    for (int g = 0; g < kWidth / 6; ++g) {
      const uint32_t w[4] = {uint32_t(U[3 * g] | Y[6 * g] << 10 | V[3 * g] << 20),
                             uint32_t(Y[6 * g + 1] | U[3 * g + 1] << 10 | Y[6 * g + 2] << 20),
                             uint32_t(V[3 * g + 1] | Y[6 * g + 3] << 10 | U[3 * g + 2] << 20),
                             uint32_t(Y[6 * g + 4] | V[3 * g + 2] << 10 | Y[6 * g + 5] << 20)};
      std::memcpy(v210.data() + size_t(y) * stride + 16 * g, w, 16);
    }
  }

  // Ours: the burn-in filter with the transcode tool's item, into a sink.
  TRVFilter* burns = nullptr;
  vorlan::filters::createBurnsFilter(&burns);
  auto* sink = new NullSink;
  burns->append(sink);
  send(burns, trv::prop::Int32<kPropPixelFormat>{kPropPixelFormat, kPixelFormatYuv10});
  trv::prop::FrameGeometry geometry;
  geometry.width = kWidth, geometry.height = kHeight;
  send(burns, geometry);
  trv::prop::BurnInItem item;
  item.callback = timecode, item.position = 8, item.safeArea = 95, item.fontSize = 14;
  item.textColor = 0xFFFFFFFF, item.backgroundColor = 0xFF000000, item.fontName = VORLAN_FONT_PACK;
  send(burns, item);
  const uint32_t size = uint32_t(v210.size()), strides = uint32_t(stride);
  TRVDataSample* picture = nullptr;
  trv::createDataSample(&picture, nullptr, &size, &strides, 1, nullptr, nullptr);
  std::memcpy(picture->getBuffer(0), v210.data(), v210.size());
  int32_t frame = 0;
  TRVStatus status = kStatusOk;
  const double oursRate = vorlan::test::runsPerSecond(seconds, [&] {
    TRVSample* sample = nullptr;
    trv::createSample(&sample, picture, nullptr, nullptr, nullptr, 0, 25, 1, frame, frame);
    ++frame;
    status |= burns->process(sample);
    sample->release();
  });
  picture->release();
  burns->release();
  sink->release();
  if (status != kStatusOk) {
    std::fprintf(stderr, "the burn-in failed: %u\n", status);
    return 1;
  }

  // Peer: FFmpeg's ProRes 422 HQ encoder on the same picture.
  const AVCodec* codec = avcodec_find_encoder_by_name("prores_ks");
  AVCodecContext* encoder = avcodec_alloc_context3(codec);
  encoder->width = kWidth, encoder->height = kHeight, encoder->pix_fmt = AV_PIX_FMT_YUV422P10LE;
  encoder->time_base = {1, 25}, encoder->thread_count = 1, encoder->profile = 3;
  if (avcodec_open2(encoder, codec, nullptr) < 0) return 1;
  AVPacket* packet = av_packet_alloc();
  int64_t pts = 0;
  const double peerRate = vorlan::test::runsPerSecond(seconds, [&] {
    planar->pts = pts++;
    avcodec_send_frame(encoder, planar);
    while (avcodec_receive_packet(encoder, packet) == 0) av_packet_unref(packet);
  });
  av_packet_free(&packet);
  avcodec_free_context(&encoder);
  av_frame_free(&planar);

  const double ours = 1000.0 / oursRate, peer = 1000.0 / peerRate;
  vorlan::test::printFigure("burn a time code into one 1080p v210 frame", ours, peer, "ms",
                            "FFmpeg prores_ks HQ encode of the frame", ours / peer, "<= 0.10");
  return 0;
}
