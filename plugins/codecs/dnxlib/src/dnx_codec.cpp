// libDNxHR.so: the DNx codec library's calls over FFmpeg's dnxhd codec.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cid_table.h"
#include "dnxbinding/dnx_api.h"
#include "picturerows/picture_rows.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

using namespace trv::dnx;
using trv::codecs::RowLayout;

namespace {

// The library's own error codes (FFmpeg's negative codes pass through).
enum : int32_t {
  kUnknownCompressionId = -2001,
  kUnsupportedLayout = -2002,
  kBadArgument = -2003,
  kShortBuffer = -2004,
  kNoCodec = -2005,
  kNoPicture = -2006,
};

struct Context {
  std::shared_ptr<AVCodecContext> codec;
  std::shared_ptr<AVFrame> frame;
  std::shared_ptr<AVPacket> packet;
  std::vector<uint8_t> padded;
  const CidRow* row = nullptr;
  int32_t width = 0, height = 0;
  RowLayout layout = RowLayout::kUyvy8;
  uint32_t frameBytes = 0;
};

// The rows a picture block's layout code names; false for a layout not coded here.
bool rowLayoutOf(int32_t code, RowLayout* layout) {
  if (code == kLayoutUyvy8) *layout = RowLayout::kUyvy8;
  else if (code == kLayoutV210) *layout = RowLayout::kV210;
  else return false;
  return true;
}

std::shared_ptr<AVCodecContext> contextFor(const AVCodec* codec) {
  AVCodecContext* c = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (c == nullptr) return nullptr;
  return std::shared_ptr<AVCodecContext>(c, [](AVCodecContext* p) { avcodec_free_context(&p); });
}

// What the blocks ask for, checked.
int32_t readBlocks(const uint8_t* coded, const uint8_t* picture, Context& c) {
  if (coded == nullptr || picture == nullptr) return kBadArgument;
  c.width = field(coded, coded::kWidth);
  c.height = field(coded, coded::kHeight);
  const bool known = rowLayoutOf(field(picture, picture::kLayout), &c.layout);
  c.row = findCid(field(coded, coded::kCompressionId));
  if (c.row == nullptr) return kUnknownCompressionId;
  if (c.width <= 0 || c.height <= 0 || c.width > 8192 || c.height > 8192) return kBadArgument;
  if (c.row->width != 0 && (c.row->width != c.width || c.row->height != c.height)) return kUnknownCompressionId;
  if (!known || c.row->chroma444) return kUnsupportedLayout;
  c.frameBytes = frameBytes(*c.row, c.width, c.height);
  return 0;
}

int32_t allocate(Context& c) {
  AVFrame* f = av_frame_alloc();
  AVPacket* p = av_packet_alloc();
  c.frame = std::shared_ptr<AVFrame>(f, [](AVFrame* q) { av_frame_free(&q); });
  c.packet = std::shared_ptr<AVPacket>(p, [](AVPacket* q) { av_packet_free(&q); });
  return f != nullptr && p != nullptr ? 0 : AVERROR(ENOMEM);
}

AVPixelFormat planarFormat(const CidRow& row) { return row.bitDepth == 10 ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV422P; }

int64_t strideOf(const Context& c, uint32_t bytes) {
  const int64_t packed = trv::codecs::layoutRowBytes(c.layout, c.width);
  const int64_t stride = int64_t(bytes) / c.height;
  return stride >= packed ? stride : 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t DNX_Initialize() { return 0; }
__attribute__((visibility("default"))) void DNX_Finalize() {}

__attribute__((visibility("default"))) int32_t DNX_GetVersion(int32_t* major, int32_t* minor) {
  if (major != nullptr) *major = 1;
  if (minor != nullptr) *minor = 0;
  return 0;
}

__attribute__((visibility("default"))) void DNX_GetErrorString(int32_t code, char* text) {
  if (text == nullptr) return;
  const char* message = nullptr;
  switch (code) {
    case 0: message = "no error"; break;
    case kUnknownCompressionId: message = "compression id not supported for this picture"; break;
    case kUnsupportedLayout: message = "picture layout not supported"; break;
    case kBadArgument: message = "invalid argument"; break;
    case kShortBuffer: message = "buffer too small"; break;
    case kNoCodec: message = "codec not available"; break;
    case kNoPicture: message = "frame holds no picture"; break;
    default: break;
  }
  if (message != nullptr) {
    std::snprintf(text, kErrorTextSize, "%s", message);
  } else {
    av_strerror(code, text, kErrorTextSize);
  }
}

__attribute__((visibility("default"))) uint32_t DNX_GetCompressedBufferSize(const uint8_t* coded) {
  if (coded == nullptr) return 0;
  const CidRow* row = findCid(field(coded, coded::kCompressionId));
  return row != nullptr ? frameBytes(*row, field(coded, coded::kWidth), field(coded, coded::kHeight)) : 0;
}

__attribute__((visibility("default"))) int32_t DNX_CreateEncoder(const uint8_t* coded, const uint8_t* picture,
                                                                 const uint8_t*, DnxEncoder** out) {
  if (out == nullptr) return kBadArgument;
  *out = nullptr;
  auto c = std::make_unique<Context>();
  if (int32_t e = readBlocks(coded, picture, *c)) return e;
  c->codec = contextFor(avcodec_find_encoder(AV_CODEC_ID_DNXHD));
  if (!c->codec) return kNoCodec;
  AVCodecContext* ctx = c->codec.get();
  ctx->width = c->width;
  ctx->height = c->height;
  ctx->pix_fmt = planarFormat(*c->row);
  ctx->time_base = {1001, 30000};
  // Slice threads only: one picture in, its frame out, no delay.
  ctx->thread_count = 0;
  ctx->thread_type = FF_THREAD_SLICE;
  if (c->row->interlaced) ctx->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
  if (c->row->frameBytes > 0) ctx->bit_rate = int64_t(c->row->megabits) * 1000000;
  av_opt_set(ctx->priv_data, "profile", c->row->profile, 0);
  if (int e = avcodec_open2(ctx, nullptr, nullptr); e < 0) return e;
  if (int32_t e = allocate(*c)) return e;
  c->frame->format = ctx->pix_fmt;
  c->frame->width = c->width;
  c->frame->height = c->height;
  if (int e = av_frame_get_buffer(c->frame.get(), 0); e < 0) return e;
  *out = reinterpret_cast<DnxEncoder*>(c.release());
  return 0;
}

__attribute__((visibility("default"))) void DNX_DeleteEncoder(DnxEncoder* encoder) {
  delete reinterpret_cast<Context*>(encoder);
}

__attribute__((visibility("default"))) int32_t DNX_EncodeFrame(DnxEncoder* encoder, const void* picture, void* coded,
                                                               uint32_t pictureBytes, uint32_t codedBytes,
                                                               uint32_t* codedOut) {
  auto* c = reinterpret_cast<Context*>(encoder);
  if (c == nullptr || picture == nullptr || coded == nullptr) return kBadArgument;
  const int64_t stride = strideOf(*c, pictureBytes);
  if (stride == 0) return kShortBuffer;
  if (int e = av_frame_make_writable(c->frame.get()); e < 0) return e;
  trv::codecs::rowsToFrame(c->layout, static_cast<const uint8_t*>(picture), stride, c->frame.get());
  c->frame->interlaced_frame = c->row->interlaced;
  c->frame->top_field_first = c->row->interlaced;
  if (int e = avcodec_send_frame(c->codec.get(), c->frame.get()); e < 0) return e;
  AVPacket* p = c->packet.get();
  if (int e = avcodec_receive_packet(c->codec.get(), p); e < 0) return e;
  const bool fits = uint32_t(p->size) <= codedBytes;
  if (fits) std::memcpy(coded, p->data, size_t(p->size));
  if (codedOut != nullptr) *codedOut = fits ? uint32_t(p->size) : 0;
  av_packet_unref(p);
  return fits ? 0 : kShortBuffer;
}

__attribute__((visibility("default"))) int32_t DNX_ConfigureEncoder(DnxEncoder* encoder, const uint8_t*) {
  return encoder != nullptr ? 0 : kBadArgument;
}

__attribute__((visibility("default"))) int32_t DNX_SetUserData(DnxEncoder* encoder, const void*, uint32_t) {
  return encoder != nullptr ? 0 : kBadArgument;
}

__attribute__((visibility("default"))) int32_t DNX_GetUserData(const void*, uint32_t, void*, uint32_t) { return 0; }

__attribute__((visibility("default"))) int32_t DNX_GetInfoFromCompressedFrame(const void* frame, uint32_t bytes,
                                                                              uint8_t* coded) {
  const auto* f = static_cast<const uint8_t*>(frame);
  if (f == nullptr || coded == nullptr || bytes < 44) return kBadArgument;
  setField(coded, 0, coded::kSize);
  setField(coded, coded::kWidth, (f[26] << 8) | f[27]);
  setField(coded, coded::kHeight, ((f[24] << 8) | f[25]) << ((f[5] & 2) ? 1 : 0));
  setField(coded, coded::kCompressionId, int32_t(uint32_t(f[40]) << 24 | f[41] << 16 | f[42] << 8 | f[43]));
  return 0;
}

__attribute__((visibility("default"))) int32_t DNX_CreateDecoder(const uint8_t* coded, const uint8_t* picture,
                                                                 const uint8_t*, DnxDecoder** out) {
  if (out == nullptr) return kBadArgument;
  *out = nullptr;
  auto c = std::make_unique<Context>();
  if (coded == nullptr || picture == nullptr) return kBadArgument;
  c->width = field(coded, coded::kWidth);
  c->height = field(coded, coded::kHeight);
  if (c->width <= 0 || c->height <= 0 || c->width > 8192 || c->height > 8192) return kBadArgument;
  if (!rowLayoutOf(field(picture, picture::kLayout), &c->layout)) return kUnsupportedLayout;
  c->codec = contextFor(avcodec_find_decoder(AV_CODEC_ID_DNXHD));
  if (!c->codec) return kNoCodec;
  c->codec->thread_count = 0;
  c->codec->thread_type = FF_THREAD_SLICE;
  if (int e = avcodec_open2(c->codec.get(), nullptr, nullptr); e < 0) return e;
  if (int32_t e = allocate(*c)) return e;
  *out = reinterpret_cast<DnxDecoder*>(c.release());
  return 0;
}

__attribute__((visibility("default"))) int32_t DNX_ConfigureDecoder(DnxDecoder* decoder, const uint8_t*) {
  return decoder != nullptr ? 0 : kBadArgument;
}

__attribute__((visibility("default"))) int32_t DNX_DecodeFrame(DnxDecoder* decoder, const void* coded, void* picture,
                                                               uint32_t codedBytes, uint32_t pictureBytes) {
  auto* c = reinterpret_cast<Context*>(decoder);
  if (c == nullptr || coded == nullptr || picture == nullptr || codedBytes == 0) return kBadArgument;
  const int64_t stride = strideOf(*c, pictureBytes);
  if (stride == 0) return kShortBuffer;
  // FFmpeg may read past the data: it gets a zero-padded copy.
  c->padded.assign(size_t(codedBytes) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(c->padded.data(), coded, codedBytes);
  AVPacket* p = c->packet.get();
  p->data = c->padded.data();
  p->size = int(codedBytes);
  const int sent = avcodec_send_packet(c->codec.get(), p);
  p->data = nullptr;
  p->size = 0;
  if (sent < 0) return sent;
  AVFrame* f = c->frame.get();
  if (int e = avcodec_receive_frame(c->codec.get(), f); e < 0) return e == AVERROR(EAGAIN) ? kNoPicture : e;
  const bool fits = f->width == c->width && f->height == c->height &&
                    (f->format == AV_PIX_FMT_YUV422P || f->format == AV_PIX_FMT_YUV422P10LE);
  if (fits) trv::codecs::frameToRows(f, c->layout, static_cast<uint8_t*>(picture), stride);
  av_frame_unref(f);
  return fits ? 0 : kUnsupportedLayout;
}

__attribute__((visibility("default"))) void DNX_DeleteDecoder(DnxDecoder* decoder) {
  delete reinterpret_cast<Context*>(decoder);
}

}  // extern "C"
