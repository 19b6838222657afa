#include "picturerows/picture_rows.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

namespace trv::codecs {
namespace {

// One row's samples at 16-bit scale (the value in the top bits): Cb, Y0, Cr,
// Y1 for every pixel pair of the 4:2:2 layouts, R, G, B for every pixel of
// the RGB ones.
using Row = std::vector<uint16_t>;

uint32_t wordLe(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void putWordLe(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t wordBe(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void putWordBe(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// A 16-bit scale value at bits of depth, rounded and held in range.
uint32_t narrow(uint32_t v, int depth) {
  const int shift = 16 - depth;
  return std::min<uint32_t>((v + (shift > 0 ? 1u << (shift - 1) : 0)) >> shift, (1u << depth) - 1);
}

// An odd width ends the 4:2:2 rows in a pixel of its own with the last
// chroma sample: a whole pair in the row, its second luma sample padding.
size_t samplesPerRow(RowLayout layout, int width) {
  return isRgbLayout(layout) ? size_t(width) * 3 : size_t((width + 1) / 2) * 4;
}

// The samples of a row that its bytes hold: 2vuy and 16-bit word rows of an
// odd width end after the last pixel's Cb and Y, without its Cr.
size_t samplesHeld(RowLayout layout, int width, size_t samples) {
  if (layout == RowLayout::kUyvy8 || layout == RowLayout::kYuvWords) return std::min(samples, size_t(width) * 2);
  return samples;
}

void readRow(RowLayout layout, const uint8_t* in, int width, Row& row) {
  const size_t samples = samplesHeld(layout, width, samplesPerRow(layout, width));
  row.assign(samplesPerRow(layout, width), 0);
  switch (layout) {
    case RowLayout::kUyvy8:
      for (size_t i = 0; i < samples; ++i) row[i] = uint16_t(in[i] << 8);
      break;
    case RowLayout::kV210:
      // v210 words hold three samples each in the order Cb Y Cr Y (as 2vuy).
      for (size_t i = 0; i < samples; i += 3) {
        const uint32_t w = wordLe(in + i / 3 * 4);
        for (size_t k = 0; k < 3 && i + k < samples; ++k) row[i + k] = uint16_t(((w >> (10 * k)) & 0x3FF) << 6);
      }
      break;
    case RowLayout::kYuvWords:
      for (size_t i = 0; i < samples; ++i) row[i] = uint16_t(in[2 * i] | in[2 * i + 1] << 8);
      break;
    case RowLayout::kR210:
      for (size_t x = 0; x < size_t(width); ++x) {
        const uint32_t w = wordBe(in + 4 * x);
        for (size_t k = 0; k < 3; ++k) row[3 * x + k] = uint16_t(((w >> (20 - 10 * k)) & 0x3FF) << 6);
      }
      break;
    case RowLayout::kArgb16:
      for (size_t x = 0; x < size_t(width); ++x)
        for (size_t k = 0; k < 3; ++k) row[3 * x + k] = uint16_t(in[8 * x + 2 + 2 * k] | in[8 * x + 3 + 2 * k] << 8);
      break;
  }
  // A last Cr the row does not hold is the one before it (mid grey alone).
  if (samples < row.size()) row[samples] = samples >= 4 ? row[samples - 4] : 0x8000;
}

// depth: the bits the values came from, for A R G B words to fill 16 bits.
void writeRow(RowLayout layout, const Row& row, int depth, uint8_t* out, int64_t rowBytes, int width) {
  switch (layout) {
    case RowLayout::kUyvy8:
      for (size_t i = 0; i < samplesHeld(layout, width, row.size()); ++i) out[i] = uint8_t(narrow(row[i], 8));
      break;
    case RowLayout::kV210:
      std::memset(out, 0, size_t(rowBytes));
      for (size_t i = 0; i < row.size(); i += 3) {
        uint32_t w = 0;
        // Codes 0-3 and 1020-1023 are reserved for timing references in v210.
        for (size_t k = 0; k < 3 && i + k < row.size(); ++k)
          w |= std::clamp<uint32_t>(narrow(row[i + k], 10), 4, 1019) << (10 * k);
        putWordLe(out + i / 3 * 4, w);
      }
      break;
    case RowLayout::kYuvWords:
      for (size_t i = 0; i < samplesHeld(layout, width, row.size()); ++i) {
        out[2 * i] = uint8_t(row[i]);
        out[2 * i + 1] = uint8_t(row[i] >> 8);
      }
      break;
    case RowLayout::kR210:
      for (size_t x = 0; x < size_t(width); ++x)
        putWordBe(out + 4 * x, narrow(row[3 * x], 10) << 20 | narrow(row[3 * x + 1], 10) << 10 | narrow(row[3 * x + 2], 10));
      break;
    case RowLayout::kArgb16:
      for (size_t x = 0; x < size_t(width); ++x) {
        out[8 * x] = out[8 * x + 1] = 0xFF;
        for (size_t k = 0; k < 3; ++k) {
          const uint32_t v = row[3 * x + k] | row[3 * x + k] >> depth;  // the value's bits repeated below it
          out[8 * x + 2 + 2 * k] = uint8_t(v);
          out[8 * x + 3 + 2 * k] = uint8_t(v >> 8);
        }
      }
      break;
  }
}

int depthOf(const AVFrame* f) { return av_pix_fmt_desc_get(AVPixelFormat(f->format))->comp[0].depth; }

uint16_t sample(const AVFrame* f, int depth, int plane, int y, int x) {
  const uint8_t* line = f->data[plane] + int64_t(y) * f->linesize[plane];
  const uint32_t v = depth == 8 ? line[x] : reinterpret_cast<const uint16_t*>(line)[x];
  return uint16_t(v << (16 - depth));
}

void setSample(AVFrame* f, int depth, int plane, int y, int x, uint16_t v) {
  uint8_t* line = f->data[plane] + int64_t(y) * f->linesize[plane];
  if (depth == 8)
    line[x] = uint8_t(narrow(v, 8));
  else
    reinterpret_cast<uint16_t*>(line)[x] = uint16_t(narrow(v, depth));
}

// GBRP planes: 0 G, 1 B, 2 R; the row holds R G B.
constexpr int kRgbPlane[3] = {2, 0, 1};

}  // namespace

std::shared_ptr<AVFrame> makeFrame(int format, int width, int height) {
  AVFrame* f = av_frame_alloc();
  std::shared_ptr<AVFrame> frame(f, [](AVFrame* q) { av_frame_free(&q); });
  if (f == nullptr) return nullptr;
  f->format = format;
  f->width = width;
  f->height = height;
  return av_frame_get_buffer(f, 0) < 0 ? nullptr : frame;
}

bool isRgbLayout(RowLayout layout) { return layout == RowLayout::kR210 || layout == RowLayout::kArgb16; }

int64_t layoutRowBytes(RowLayout layout, int32_t width) {
  switch (layout) {
    case RowLayout::kUyvy8: return 2 * int64_t(width);
    case RowLayout::kV210: return (int64_t(width) + 47) / 48 * 128;
    case RowLayout::kYuvWords:
    case RowLayout::kR210: return 4 * int64_t(width);
    case RowLayout::kArgb16: return 8 * int64_t(width);
  }
  return 0;
}

void rowsToFrame(RowLayout layout, const uint8_t* picture, int64_t stride, AVFrame* frame) {
  const int depth = depthOf(frame);
  Row row;
  for (int y = 0; y < frame->height; ++y) {
    readRow(layout, picture + y * stride, frame->width, row);
    if (isRgbLayout(layout)) {
      for (int x = 0; x < frame->width; ++x)
        for (int k = 0; k < 3; ++k) setSample(frame, depth, kRgbPlane[k], y, x, row[size_t(3 * x + k)]);
      continue;
    }
    for (int x = 0; x < frame->width; x += 2) {
      const size_t i = size_t(x) * 2;
      setSample(frame, depth, 1, y, x / 2, row[i]);
      setSample(frame, depth, 0, y, x, row[i + 1]);
      setSample(frame, depth, 2, y, x / 2, row[i + 2]);
      if (x + 1 < frame->width) setSample(frame, depth, 0, y, x + 1, row[i + 3]);
    }
  }
}

void frameToRows(const AVFrame* frame, RowLayout layout, uint8_t* picture, int64_t stride) {
  const int depth = depthOf(frame);
  Row row(samplesPerRow(layout, frame->width));
  for (int y = 0; y < frame->height; ++y) {
    if (isRgbLayout(layout)) {
      for (int x = 0; x < frame->width; ++x)
        for (int k = 0; k < 3; ++k) row[size_t(3 * x + k)] = sample(frame, depth, kRgbPlane[k], y, x);
    } else {
      for (int x = 0; x < frame->width; x += 2) {
        const size_t i = size_t(x) * 2;
        row[i] = sample(frame, depth, 1, y, x / 2);
        row[i + 1] = sample(frame, depth, 0, y, x);
        row[i + 2] = sample(frame, depth, 2, y, x / 2);
        row[i + 3] = sample(frame, depth, 0, y, x + 1 < frame->width ? x + 1 : x);
      }
    }
    writeRow(layout, row, depth, picture + y * stride, layoutRowBytes(layout, frame->width), frame->width);
  }
}

}  // namespace trv::codecs
