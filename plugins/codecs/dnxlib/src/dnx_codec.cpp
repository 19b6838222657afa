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
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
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
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() { sws_freeContext(scaler); }

  std::shared_ptr<AVCodecContext> codec;
  std::shared_ptr<AVFrame> frame;
  std::shared_ptr<AVFrame> rows;  // the picture before or after a conversion
  SwsContext* scaler = nullptr;  // swscale's cached context
  std::shared_ptr<AVPacket> packet;
  std::vector<uint8_t> padded;
  const CidRow* row = nullptr;
  int32_t width = 0, height = 0;
  int32_t layoutCode = 0;
  bool rgb = false;  // the picture block's colour: RGB rows
  bool bottomFirst = false;  // an interlaced id coding the bottom field first
  uint32_t frameBytes = 0;
};

// Whether a picture block's layout code and colour name rows coded here:
// 2vuy, v210, and code 4 or 131072 as 16-bit 4:2:2 words (YUV) or RGB rows.
bool knownLayout(int32_t code, bool rgb) {
  if (code == kLayoutUyvy8 || code == kLayoutV210) return !rgb;
  return code == kLayoutRgb || code == kLayout12Bit;
}

// The rows of a picture of bytes bytes: the two RGB layouts are told apart
// by their rows, 8 bytes a pixel (A R G B words) or 4 (r210).
RowLayout layoutOf(const Context& c, uint32_t bytes) {
  if (c.layoutCode == kLayoutUyvy8) return RowLayout::kUyvy8;
  if (c.layoutCode == kLayoutV210) return RowLayout::kV210;
  if (!c.rgb) return RowLayout::kYuvWords;
  return int64_t(bytes) / c.height >= 8 * int64_t(c.width) ? RowLayout::kArgb16 : RowLayout::kR210;
}

bool isRgbFormat(int format) { return (av_pix_fmt_desc_get(AVPixelFormat(format))->flags & AV_PIX_FMT_FLAG_RGB) != 0; }

// from into to (same size) through swscale, BT.709 between RGB and YUV.
bool convert(Context& c, const AVFrame* from, AVFrame* to) {
  SwsContext* s = c.scaler = sws_getCachedContext(c.scaler, from->width, from->height, AVPixelFormat(from->format),
                                       to->width, to->height, AVPixelFormat(to->format), SWS_BICUBIC, nullptr,
                                       nullptr, nullptr);
  if (s == nullptr) return false;
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(s, bt709, isRgbFormat(from->format) ? 1 : 0, bt709, isRgbFormat(to->format) ? 1 : 0, 0,
                           1 << 16, 1 << 16);
  return sws_scale(s, from->data, from->linesize, 0, from->height, to->data, to->linesize) == to->height;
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
  c.layoutCode = field(picture, picture::kLayout);
  c.rgb = field(picture, picture::kColour) == 2;
  c.row = findCid(field(coded, coded::kCompressionId));
  if (c.row == nullptr) return kUnknownCompressionId;
  if (c.width <= 0 || c.height <= 0 || c.width > kMaxPictureSide || c.height > kMaxPictureSide) return kBadArgument;
  if (c.row->width != 0 && (c.row->width != c.width || c.row->height != c.height)) return kUnknownCompressionId;
  if (!knownLayout(c.layoutCode, c.rgb)) return kUnsupportedLayout;
  c.frameBytes = frameBytes(*c.row, c.width, c.height);
  c.bottomFirst = c.row->interlaced && field(picture, picture::kBottomFirst) == 1;
  return 0;
}

int32_t allocate(Context& c) {
  AVFrame* f = av_frame_alloc();
  AVPacket* p = av_packet_alloc();
  c.frame = std::shared_ptr<AVFrame>(f, [](AVFrame* q) { av_frame_free(&q); });
  c.packet = std::shared_ptr<AVPacket>(p, [](AVPacket* q) { av_packet_free(&q); });
  return f != nullptr && p != nullptr ? 0 : AVERROR(ENOMEM);
}

// What FFmpeg's encoder takes for the id: 4:4:4 ids RGB or YUV as the
// pictures are, the others 4:2:2 at their depth.
AVPixelFormat encoderFormat(const CidRow& row, bool rgb) {
  if (row.chroma444) return rgb ? AV_PIX_FMT_GBRP10LE : AV_PIX_FMT_YUV444P10LE;
  return row.bitDepth == 10 ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV422P;
}

// The planar frame the rows go to or come from directly.
AVPixelFormat rowsFormat(bool rgb, int depth) {
  if (rgb) return depth > 10 ? AV_PIX_FMT_GBRP12LE : AV_PIX_FMT_GBRP10LE;
  return depth > 10 ? AV_PIX_FMT_YUV422P12LE : depth > 8 ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV422P;
}

int64_t strideOf(const Context& c, uint32_t bytes) {
  const int64_t packed = trv::codecs::layoutRowBytes(layoutOf(c, bytes), c.width);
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
  ctx->pix_fmt = encoderFormat(*c->row, c->rgb);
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
  // Rows the encoder does not take as they are go through a frame of their own.
  const AVPixelFormat rows = c->rgb ? AV_PIX_FMT_GBRP10LE : c->row->chroma444 ? AV_PIX_FMT_YUV422P10LE : ctx->pix_fmt;
  if (rows != ctx->pix_fmt && !(c->rows = trv::codecs::makeFrame(rows, c->width, c->height))) return AVERROR(ENOMEM);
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
  const RowLayout layout = layoutOf(*c, pictureBytes);
  AVFrame* rows = c->rows ? c->rows.get() : c->frame.get();
  trv::codecs::rowsToFrame(layout, static_cast<const uint8_t*>(picture), stride, rows);
  if (c->rows && !convert(*c, rows, c->frame.get())) return kUnsupportedLayout;
  c->frame->interlaced_frame = c->row->interlaced;
  c->frame->top_field_first = c->row->interlaced && !c->bottomFirst;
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
  if (c->width <= 0 || c->height <= 0 || c->width > kMaxPictureSide || c->height > kMaxPictureSide) return kBadArgument;
  c->layoutCode = field(picture, picture::kLayout);
  c->rgb = field(picture, picture::kColour) == 2;
  if (!knownLayout(c->layoutCode, c->rgb)) return kUnsupportedLayout;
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
  bool fits = f->width == c->width && f->height == c->height;
  if (fits) {
    // 4:4:4 pictures into 4:2:2 rows, YUV into RGB and back through a conversion.
    const RowLayout layout = layoutOf(*c, pictureBytes);
    const AVPixelFormat wanted = rowsFormat(c->rgb, av_pix_fmt_desc_get(AVPixelFormat(f->format))->comp[0].depth);
    const AVFrame* rows = f;
    if (f->format != wanted) {
      if (!c->rows || c->rows->format != wanted) c->rows = trv::codecs::makeFrame(wanted, c->width, c->height);
      fits = c->rows && convert(*c, f, c->rows.get());
      rows = c->rows.get();
    }
    if (fits) trv::codecs::frameToRows(rows, layout, static_cast<uint8_t*>(picture), stride);
  }
  av_frame_unref(f);
  return fits ? 0 : kUnsupportedLayout;
}

__attribute__((visibility("default"))) void DNX_DeleteDecoder(DnxDecoder* decoder) {
  delete reinterpret_cast<Context*>(decoder);
}

}  // extern "C"
