// The layouts FFmpeg knows, converted by us and by FFmpeg (its v210, r210
// and r10k coders; swscale) from a common source: repacks byte-exact
// (r210 widened to b64a included),
// matrix conversions within the rounding of their different range handling.
#include <gtest/gtest.h>
#include <pixconv/pixel_converter.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

struct Frame {
  AVFrame* f = av_frame_alloc();
  Frame(AVPixelFormat format, int w, int h) {
    f->format = format, f->width = w, f->height = h;
    av_frame_get_buffer(f, 64);
  }
  Frame() = default;
  ~Frame() { av_frame_free(&f); }
  uint16_t& at16(int plane, int x, int y) { return reinterpret_cast<uint16_t*>(f->data[plane] + f->linesize[plane] * y)[x]; }
};

Bytes encode(const char* name, AVFrame* frame) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = frame->width, c->height = frame->height, c->pix_fmt = AVPixelFormat(frame->format);
  c->time_base = {1, 25};
  EXPECT_EQ(avcodec_open2(c, codec, nullptr), 0);
  AVPacket* p = av_packet_alloc();
  EXPECT_EQ(avcodec_send_frame(c, frame), 0);
  EXPECT_EQ(avcodec_receive_packet(c, p), 0);
  Bytes out(p->data, p->data + p->size);
  av_packet_free(&p);
  avcodec_free_context(&c);
  return out;
}

// FFmpeg's decoder of name on bytes, into frame.
void decode(const char* name, const Bytes& bytes, int w, int h, Frame& frame) {
  const AVCodec* codec = avcodec_find_decoder_by_name(name);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = w, c->height = h;
  EXPECT_EQ(avcodec_open2(c, codec, nullptr), 0);
  AVPacket* p = av_packet_alloc();
  av_new_packet(p, int(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), p->data);
  EXPECT_EQ(avcodec_send_packet(c, p), 0);
  EXPECT_EQ(avcodec_receive_frame(c, frame.f), 0);
  av_packet_free(&p);
  avcodec_free_context(&c);
}

Bytes convert(int32_t source, int32_t target, int w, int h, const Bytes& in, size_t inStride, size_t outStride) {
  Bytes out(outStride * h);
  pixconv::PixelConverter c(w, h, source, target);
  c.setOutput(out.data(), int32_t(outStride));
  EXPECT_TRUE(c.convert(in.data(), int32_t(inStride)));
  return out;
}

void put16le(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void put16be(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8), p[1] = uint8_t(v); }

double psnr(const uint8_t* a, const uint8_t* b, size_t n, double peak) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum == 0 ? 99 : 10 * std::log10(peak * peak * n / sum);
}

// v210 from yuv422p10 planes: ours through 16-bit 4:2:2 words, FFmpeg's
// encoder; both ways byte-exact on whole groups of 6, in rows of whole
// 48-pixel blocks and in rows that end inside a block (62) or a group (62, 66)
// before the 128-byte padding.
TEST(FfmpegLayouts, V210BothWaysMatchFfmpegsCoder) {
  for (int w : {96, 1920, 1280, 62, 66}) {
    const int h = 3;
    SCOPED_TRACE(w);
    std::mt19937 random(w);
    Frame planes(AV_PIX_FMT_YUV422P10LE, w, h);
    const size_t stride12 = size_t(w + 1) / 2 * 8;
    Bytes words(stride12 * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; x += 2) {
        // FFmpeg's encoder keeps the SDI-reserved codes 0-3 and 1020-1023 out.
        const uint16_t cb = 4 + random() % 1016, y0 = 4 + random() % 1016, cr = 4 + random() % 1016, y1 = 4 + random() % 1016;
        planes.at16(0, x, y) = y0, planes.at16(0, x + 1, y) = y1;
        planes.at16(1, x / 2, y) = cb, planes.at16(2, x / 2, y) = cr;
        uint8_t* p = &words[stride12 * y + 4 * x];
        put16le(p, cb << 6), put16le(p + 2, y0 << 6), put16le(p + 4, cr << 6), put16le(p + 6, y1 << 6);
      }
    }
    const Bytes theirs = encode("v210", planes.f);
    const size_t v210Stride = size_t(w + 47) / 48 * 128;
    ASSERT_EQ(theirs.size(), v210Stride * h);
    const Bytes ours = convert(pixconv::kCodeYuv16, pixconv::kCodeV210, w, h, words, stride12, v210Stride);
    const size_t covered = size_t(w) / 6 * 16;  // whole groups of 6; FFmpeg pads the rest its own way
    for (int y = 0; y < h; ++y) {
      ASSERT_TRUE(std::equal(ours.begin() + v210Stride * y, ours.begin() + v210Stride * y + covered,
                             theirs.begin() + v210Stride * y))
          << "row " << y;
    }
    const Bytes back = convert(pixconv::kCodeV210, pixconv::kCodeYuv16, w, h, theirs, v210Stride, stride12);
    EXPECT_EQ(back, words);
  }
}

// r210 and r10k (our DPX code 16) from 16-bit ARGB against FFmpeg's coders.
TEST(FfmpegLayouts, R210AndR10kMatchFfmpegsCoders) {
  const int w = 130, h = 3;
  std::mt19937 random(5);
  Frame planes(AV_PIX_FMT_GBRP10LE, w, h);
  Bytes argb(size_t(8) * w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint16_t r = random() % 1024, g = random() % 1024, b = random() % 1024;
      planes.at16(2, x, y) = r, planes.at16(0, x, y) = g, planes.at16(1, x, y) = b;
      uint8_t* p = &argb[size_t(8) * (w * y + x)];
      put16le(p, 0), put16le(p + 2, r << 6), put16le(p + 4, g << 6), put16le(p + 6, b << 6);
    }
  }
  for (const auto& [name, code, alignedWidth] :
       {std::tuple{"r210", pixconv::kCodeR210, (w + 63) / 64 * 64}, std::tuple{"r10k", pixconv::kCodeDpx10Be, w}}) {
    SCOPED_TRACE(name);
    const Bytes theirs = encode(name, planes.f);
    const Bytes ours = convert(pixconv::kCodeArgb16, code, w, h, argb, size_t(8) * w, size_t(4) * w);
    for (int y = 0; y < h; ++y) {
      ASSERT_TRUE(std::equal(ours.begin() + 4 * w * y, ours.begin() + 4 * w * (y + 1),
                             theirs.begin() + size_t(4) * alignedWidth * y))
          << "row " << y;
    }
    Frame decoded;
    Bytes padded(size_t(4) * alignedWidth * h);
    for (int y = 0; y < h; ++y) std::copy_n(ours.begin() + 4 * w * y, 4 * w, padded.begin() + size_t(4) * alignedWidth * y);
    decode(name, padded, w, h, decoded);
    const Bytes back = convert(code, pixconv::kCodeArgb16, w, h, ours, size_t(4) * w, size_t(8) * w);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(back[size_t(8) * (w * y + x) + 2] | back[size_t(8) * (w * y + x) + 3] << 8, decoded.at16(2, x, y) << 6);
  }
}

// r210 to b64a against FFmpeg's r210 decoder and swscale's widening to
// rgba64be: every 10-bit value of every component, byte-exact once the
// words are in the same order (A R G B against R G B A). Back to r210 the
// values come out unchanged, and any 16-bit values narrow as swscale
// narrows rgba64be to gbrp10.
TEST(FfmpegLayouts, R210AndB64aBothWaysMatchFfmpeg) {
  const int w = 1024, h = 2;
  std::mt19937 random(3);
  Bytes r210(size_t(4) * w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t r = y == 0 ? x : random() % 1024, g = y == 0 ? 1023 - x : random() % 1024, b = random() % 1024;
      const uint32_t word = r << 20 | g << 10 | b;
      uint8_t* p = &r210[size_t(4) * (w * y + x)];
      p[0] = uint8_t(word >> 24), p[1] = uint8_t(word >> 16), p[2] = uint8_t(word >> 8), p[3] = uint8_t(word);
    }
  }
  Frame decoded;
  decode("r210", r210, w, h, decoded);
  Frame theirs(AV_PIX_FMT_RGBA64BE, w, h);
  SwsContext* s = sws_getContext(w, h, AVPixelFormat(decoded.f->format), w, h, AV_PIX_FMT_RGBA64BE, SWS_POINT, nullptr,
                                 nullptr, nullptr);
  sws_scale(s, decoded.f->data, decoded.f->linesize, 0, h, theirs.f->data, theirs.f->linesize);
  sws_freeContext(s);
  const Bytes ours = convert(pixconv::kCodeR210, pixconv::kCodeB64a, w, h, r210, size_t(4) * w, size_t(8) * w);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* mine = &ours[size_t(8) * (w * y + x)];
      const uint8_t* peer = theirs.f->data[0] + theirs.f->linesize[0] * y + 8 * x;
      ASSERT_EQ(Bytes(mine, mine + 8), (Bytes{peer[6], peer[7], peer[0], peer[1], peer[2], peer[3], peer[4], peer[5]}))
          << x << "," << y;
    }
  }
  EXPECT_EQ(convert(pixconv::kCodeB64a, pixconv::kCodeR210, w, h, ours, size_t(8) * w, size_t(4) * w), r210);

  Bytes b64a(size_t(8) * w * h), rgba64be(size_t(8) * w * h);
  for (int i = 0; i < w * h; ++i) {
    const uint16_t a = random(), r = random(), g = random(), b = random();
    put16be(&b64a[8 * i], a), put16be(&b64a[8 * i + 2], r), put16be(&b64a[8 * i + 4], g), put16be(&b64a[8 * i + 6], b);
    put16be(&rgba64be[8 * i], r), put16be(&rgba64be[8 * i + 2], g), put16be(&rgba64be[8 * i + 4], b),
        put16be(&rgba64be[8 * i + 6], a);
  }
  const Bytes narrowed = convert(pixconv::kCodeB64a, pixconv::kCodeR210, w, h, b64a, size_t(8) * w, size_t(4) * w);
  Frame planes(AV_PIX_FMT_GBRP10LE, w, h);
  s = sws_getContext(w, h, AV_PIX_FMT_RGBA64BE, w, h, AV_PIX_FMT_GBRP10LE, SWS_POINT, nullptr, nullptr, nullptr);
  const uint8_t* src[4] = {rgba64be.data()};
  const int srcStride[4] = {8 * w};
  sws_scale(s, src, srcStride, 0, h, planes.f->data, planes.f->linesize);
  sws_freeContext(s);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &narrowed[size_t(4) * (w * y + x)];
      const uint32_t word = uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
      ASSERT_EQ(word, uint32_t(planes.at16(2, x, y)) << 20 | uint32_t(planes.at16(0, x, y)) << 10 | planes.at16(1, x, y))
          << x << "," << y;
    }
  }
}

// A smooth picture with a little noise, as 8-bit RGB.
std::vector<uint8_t> gradient(int w, int h) {
  std::mt19937 random(11);
  std::vector<uint8_t> rgb(size_t(3) * w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k)
        rgb[size_t(3) * (w * y + x) + k] = uint8_t(28 + (x * (k + 1) + 2 * y * (3 - k)) / 2 + int(random() % 3));
  return rgb;
}

Bytes swscale(AVPixelFormat from, AVPixelFormat to, int w, int h, const Bytes& in, int inStride, int outStride) {
  SwsContext* s = sws_getContext(w, h, from, w, h, to, SWS_POINT, nullptr, nullptr, nullptr);
  Bytes out(size_t(outStride) * h);
  const uint8_t* src[4] = {in.data()};
  const int srcStride[4] = {inStride};
  uint8_t* dst[4] = {out.data()};
  const int dstStride[4] = {outStride};
  sws_scale(s, src, srcStride, 0, h, dst, dstStride);
  sws_freeContext(s);
  return out;
}

// Matrix conversions: FFmpeg's range handling differs (it stretches video
// range on the way to RGB; we leave luma levels as they are), so these are
// sanity checks of the layouts and the matrix, not of the rounding.
TEST(FfmpegLayouts, MatrixConversionsAgreeWithSwscale) {
  const int w = 64, h = 32;
  const std::vector<uint8_t> rgb = gradient(w, h);
  Bytes bgra(size_t(4) * w * h), b64a(size_t(8) * w * h), rgba64be(size_t(8) * w * h);
  for (int i = 0; i < w * h; ++i) {
    const uint8_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    bgra[4 * i] = b, bgra[4 * i + 1] = g, bgra[4 * i + 2] = r, bgra[4 * i + 3] = 255;
    put16be(&b64a[8 * i], 65535), put16be(&b64a[8 * i + 2], r * 257), put16be(&b64a[8 * i + 4], g * 257),
        put16be(&b64a[8 * i + 6], b * 257);
    put16be(&rgba64be[8 * i], r * 257), put16be(&rgba64be[8 * i + 2], g * 257), put16be(&rgba64be[8 * i + 4], b * 257),
        put16be(&rgba64be[8 * i + 6], 65535);
  }
  // RGB to 2vuy: the same BT.601 video-range matrix; luma within a code or two.
  const Bytes oursUyvy = convert(pixconv::kCodeBgra8, pixconv::kCode2vuy, w, h, bgra, 4 * w, 2 * w);
  const Bytes theirsUyvy = swscale(AV_PIX_FMT_BGRA, AV_PIX_FMT_UYVY422, w, h, bgra, 4 * w, 2 * w);
  EXPECT_GE(psnr(oursUyvy.data(), theirsUyvy.data(), oursUyvy.size(), 255), 38);
  const Bytes oursFrom64 = convert(pixconv::kCodeB64a, pixconv::kCode2vuy, w, h, b64a, 8 * w, 2 * w);
  const Bytes theirsFrom64 = swscale(AV_PIX_FMT_RGBA64BE, AV_PIX_FMT_UYVY422, w, h, rgba64be, 8 * w, 2 * w);
  EXPECT_GE(psnr(oursFrom64.data(), theirsFrom64.data(), oursFrom64.size(), 255), 38);
  // 2vuy to BGRA: the range stretch makes this a layout check only.
  const Bytes oursBgra = convert(pixconv::kCode2vuy, pixconv::kCodeBgra8, w, h, theirsUyvy, 2 * w, 4 * w);
  const Bytes theirsBgra = swscale(AV_PIX_FMT_UYVY422, AV_PIX_FMT_BGRA, w, h, theirsUyvy, 2 * w, 4 * w);
  EXPECT_GE(psnr(oursBgra.data(), theirsBgra.data(), oursBgra.size(), 255), 20);
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(oursBgra[4 * i + 3], 255);
}

// 2vuy to 16-bit 4:2:2 is a shift; FFmpeg's yuv422p16 replicates the byte
// (v * 257): the two agree to within the low byte.
TEST(FfmpegLayouts, Yuv16WithinTheShiftOfSwscale) {
  const int w = 48, h = 4;
  std::mt19937 random(2);
  Bytes uyvy(size_t(2) * w * h);
  for (auto& b : uyvy) b = uint8_t(16 + random() % 220);
  const Bytes ours = convert(pixconv::kCode2vuy, pixconv::kCodeYuv16, w, h, uyvy, 2 * w, 4 * w);
  SwsContext* s = sws_getContext(w, h, AV_PIX_FMT_UYVY422, w, h, AV_PIX_FMT_YUV422P16LE, SWS_POINT, nullptr, nullptr, nullptr);
  Frame planes(AV_PIX_FMT_YUV422P16LE, w, h);
  const uint8_t* src[4] = {uyvy.data()};
  const int srcStride[4] = {2 * w};
  sws_scale(s, src, srcStride, 0, h, planes.f->data, planes.f->linesize);
  sws_freeContext(s);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; x += 2) {
      const uint8_t* p = &ours[size_t(4) * (w * y + x)];
      const int mine[4] = {p[0] | p[1] << 8, p[2] | p[3] << 8, p[4] | p[5] << 8, p[6] | p[7] << 8};
      const int theirs[4] = {planes.at16(1, x / 2, y), planes.at16(0, x, y), planes.at16(2, x / 2, y), planes.at16(0, x + 1, y)};
      for (int k = 0; k < 4; ++k) ASSERT_LE(std::abs(mine[k] - theirs[k]), 255) << x << "," << y << " " << k;
    }
  }
}

}  // namespace
