#include "picturerows/picture_rows.h"

#include <algorithm>
#include <cstring>
#include <vector>


extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace trv::codecs {
namespace {

// One row as 10-bit samples: Cb, Y0, Cr, Y1 for every pixel pair.
using Row = std::vector<uint16_t>;

uint32_t word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void putWord(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// v210 words hold three samples each in the order Cb Y Cr Y (as 2vuy).
void readRow(RowLayout layout, const uint8_t* in, int width, Row& row) {
  const size_t samples = size_t(width / 2) * 4;
  row.assign(samples, 0);
  if (layout == RowLayout::kUyvy8) {
    for (size_t i = 0; i < samples; ++i) row[i] = uint16_t(in[i] << 2);
    return;
  }
  for (size_t i = 0; i < samples; i += 3) {
    const uint32_t w = word(in + i / 3 * 4);
    for (size_t k = 0; k < 3 && i + k < samples; ++k) row[i + k] = uint16_t((w >> (10 * k)) & 0x3FF);
  }
}

void writeRow(RowLayout layout, const Row& row, uint8_t* out, int64_t rowBytes) {
  if (layout == RowLayout::kUyvy8) {
    for (size_t i = 0; i < row.size(); ++i) out[i] = uint8_t(std::min(255, (row[i] + 2) >> 2));
    return;
  }
  std::memset(out, 0, size_t(rowBytes));
  for (size_t i = 0; i < row.size(); i += 3) {
    uint32_t w = 0;
    // Codes 0-3 and 1020-1023 are reserved for timing references in v210.
    for (size_t k = 0; k < 3 && i + k < row.size(); ++k)
      w |= uint32_t(std::clamp<uint16_t>(row[i + k], 4, 1019)) << (10 * k);
    putWord(out + i / 3 * 4, w);
  }
}

uint16_t sample(const AVFrame* f, int plane, int y, int x) {
  const uint8_t* line = f->data[plane] + int64_t(y) * f->linesize[plane];
  return f->format == AV_PIX_FMT_YUV422P ? uint16_t(line[x] << 2) : reinterpret_cast<const uint16_t*>(line)[x];
}

void setSample(AVFrame* f, int plane, int y, int x, uint16_t v) {
  uint8_t* line = f->data[plane] + int64_t(y) * f->linesize[plane];
  if (f->format == AV_PIX_FMT_YUV422P)
    line[x] = uint8_t(std::min(255, (v + 2) >> 2));
  else
    reinterpret_cast<uint16_t*>(line)[x] = v;
}

}  // namespace

int64_t layoutRowBytes(RowLayout layout, int32_t width) {
  if (layout == RowLayout::kUyvy8) return 2 * int64_t(width);
  if (layout == RowLayout::kV210) return (int64_t(width) + 47) / 48 * 128;
  return 0;
}

void rowsToFrame(RowLayout layout, const uint8_t* picture, int64_t stride, AVFrame* frame) {
  Row row;
  for (int y = 0; y < frame->height; ++y) {
    readRow(layout, picture + y * stride, frame->width, row);
    for (int x = 0; x + 1 < frame->width; x += 2) {
      const size_t i = size_t(x) * 2;
      setSample(frame, 1, y, x / 2, row[i]);
      setSample(frame, 0, y, x, row[i + 1]);
      setSample(frame, 2, y, x / 2, row[i + 2]);
      setSample(frame, 0, y, x + 1, row[i + 3]);
    }
  }
}

void frameToRows(const AVFrame* frame, RowLayout layout, uint8_t* picture, int64_t stride) {
  Row row(size_t(frame->width / 2) * 4);
  for (int y = 0; y < frame->height; ++y) {
    for (int x = 0; x + 1 < frame->width; x += 2) {
      const size_t i = size_t(x) * 2;
      row[i] = sample(frame, 1, y, x / 2);
      row[i + 1] = sample(frame, 0, y, x);
      row[i + 2] = sample(frame, 2, y, x / 2);
      row[i + 3] = sample(frame, 0, y, x + 1);
    }
    writeRow(layout, row, picture + y * stride, layoutRowBytes(layout, frame->width));
  }
}

}  // namespace trv::codecs
