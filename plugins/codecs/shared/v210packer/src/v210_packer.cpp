#include "v210packer/v210_packer.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace trv::codecs {
namespace {

void logError(const char* format, int code) {
  char text[64] = {};
  av_strerror(code, text, sizeof(text));
  av_log(nullptr, AV_LOG_ERROR, format, text);
}

// The deleter clears extradata first, so that FFmpeg never frees a buffer it
// does not own.
std::shared_ptr<AVCodecContext> codecContext(const AVCodec* codec) {
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (c == nullptr) return nullptr;
  return std::shared_ptr<AVCodecContext>(c, [](AVCodecContext* p) {
    p->extradata = nullptr;
    p->extradata_size = 0;
    avcodec_free_context(&p);
  });
}

// Bilinear, not fast bilinear: FFmpeg's fast conversion of pictures of more
// than 8 bits resamples their luma too, by up to a fifth of the range at
// edges, where the luma of 4:2:0 or 4:4:4 going to 4:2:2 is to stay as it is.
std::shared_ptr<SwsContext> scalerFor(int width, int height, AVPixelFormat format) {
  SwsContext* s = sws_getContext(width, height, format, width, height, AV_PIX_FMT_YUV422P10LE, SWS_BILINEAR,
                                 nullptr, nullptr, nullptr);
  if (s == nullptr) return nullptr;
  return std::shared_ptr<SwsContext>(s, sws_freeContext);
}

std::shared_ptr<AVFrame> conversionFrame(int width, int height) {
  AVFrame* f = av_frame_alloc();
  if (f == nullptr) return nullptr;
  std::shared_ptr<AVFrame> frame(f, [](AVFrame* p) { av_frame_free(&p); });
  f->format = AV_PIX_FMT_YUV422P10LE;
  f->width = width;
  f->height = height;
  if (av_frame_get_buffer(f, 0) < 0) return nullptr;
  return frame;
}

}  // namespace

FFV210enc::~FFV210enc() { av_log(nullptr, AV_LOG_INFO, "FFV210dec cleanup -> OK\n"); }

bool init_v210_encoder(FFV210enc& packer, int width, int height, AVRational timeBase, AVPixelFormat format,
                       V210Build build) {
  av_log_set_level(AV_LOG_INFO);
  av_log(nullptr, AV_LOG_INFO, "FFV210dec::init(...)\n");
  const AVCodec* codec = avcodec_find_encoder_by_name("v210");
  if (codec == nullptr) {
    av_log(nullptr, AV_LOG_ERROR, "v210 codec not found with libavcodec.\n");
    av_log(nullptr, AV_LOG_ERROR, "Check the version and build options for libavcodec.\n");
    return false;
  }
  std::shared_ptr<AVCodecContext> context = codecContext(codec);
  if (!context) {
    av_log(nullptr, AV_LOG_ERROR, "init_v210_encoder: avcodec_alloc_context3 failed\n");
    return false;
  }
  context->width = width;
  context->height = height;
  // FFmpeg's encoders need a positive time base to open.
  context->time_base = build == V210Build::kHevc ? AVRational{30000, 1001}
                       : (timeBase.num > 0 && timeBase.den > 0) ? timeBase
                                                                 : AVRational{30000, 1001};
  context->pix_fmt = AV_PIX_FMT_YUV422P10LE;
  if (build == V210Build::kHevc && format != AV_PIX_FMT_YUV422P10LE) {
    packer.scaler = scalerFor(width, height, format);
    packer.converted = conversionFrame(width, height);
  }
  const int opened = avcodec_open2(context.get(), codec, nullptr);
  if (opened < 0) {
    logError("init_v210_encoder: avcodec_open2 failed:\n%s\n", opened);
    packer.scaler.reset();
    packer.converted.reset();
    return false;
  }
  if (build == V210Build::kH264) packer.converted = conversionFrame(width, height);
  packer.encoder = context;
  av_log(nullptr, AV_LOG_INFO, "FFV210dec::init(...) -> OK\n");
  return true;
}

bool encode_v210(FFV210enc& packer, const AVFrame* frame, uint8_t* destination, size_t capacity, V210Build build) {
  if (!packer.encoder || frame == nullptr || destination == nullptr) return false;
  AVCodecContext* context = packer.encoder.get();
  const AVFrame* picture = frame;
  const bool convert = build == V210Build::kHevc ? bool(packer.scaler) : frame->format != AV_PIX_FMT_YUV422P10LE;
  if (convert) {
    if (build == V210Build::kH264 && !packer.scaler) {
      packer.scaler = scalerFor(frame->width, frame->height, AVPixelFormat(frame->format));
    }
    AVFrame* target = packer.converted.get();
    if (!packer.scaler || target == nullptr || av_frame_make_writable(target) < 0) return false;
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    // (An HEVC field picture comes as a frame of its own, also marked
    // interlaced: only the H.264 build's pictures hold two fields.)
    const bool fields = build == V210Build::kH264 && frame->interlaced_frame != 0 && layout != nullptr &&
                        layout->log2_chroma_h == 1 &&
                        frame->height % 4 == 0 && target->height == frame->height;
    if (fields && !packer.fieldScaler)
      packer.fieldScaler = scalerFor(frame->width, frame->height / 2, AVPixelFormat(frame->format));
    bool converted = false;
    if (fields && packer.fieldScaler) {
      const uint8_t* const from[4] = {frame->data[0], frame->data[1], frame->data[2], nullptr};
      uint8_t* const to[4] = {target->data[0], target->data[1], target->data[2], nullptr};
      converted = scaleFieldsApart(packer.fieldScaler.get(), from, frame->linesize, to, target->linesize,
                                   frame->height);
    } else {
      converted = sws_scale(packer.scaler.get(), frame->data, frame->linesize, 0, frame->height, target->data,
                            target->linesize) == target->height;
    }
    if (!converted) {
      av_log(nullptr, AV_LOG_ERROR, "encode_v210 -> sws_scale(...) failed");
      return false;
    }
    picture = target;
  }
  const int sent = avcodec_send_frame(context, picture);
  if (sent < 0) {
    logError("encode_v210: avcodec_send_frame failed:\n%s\n", sent);
    return false;
  }
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) return false;
  // The encoder gives each picture's packet at once; an encoder that keeps
  // asking for more input would never give it, so the tries are bounded.
  int received = AVERROR(EAGAIN);
  for (int tries = 0; tries < 4 && received == AVERROR(EAGAIN); ++tries) {
    av_packet_unref(packet);
    received = avcodec_receive_packet(context, packet);
  }
  if (received < 0) {
    logError("encode_v210: avcodec_receive_packet failed:\n%s\n", received);
    av_packet_free(&packet);
    return false;
  }
  std::memcpy(destination, packet->data, std::min(capacity, size_t(packet->size)));
  av_packet_free(&packet);
  return true;
}

}  // namespace trv::codecs
