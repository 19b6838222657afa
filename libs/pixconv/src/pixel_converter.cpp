#include "pixconv/pixel_converter.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "conversion_table.h"

namespace pixconv {
namespace detail {

namespace {

// The repeating black of a target layout; empty where black is all zeros.
struct Black {
  uint8_t bytes[16];
  size_t length;
};

Black blackOf(int32_t code) {
  switch (code) {
    case kCode2vuy:
      return {{0x80, 0x10, 0x80, 0x10}, 4};
    case kCodeV210:
      return {{0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04, 0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04},
              16};
    case kCodeYuv16:
      return {{0x00, 0x80, 0x00, 0x10, 0x00, 0x80, 0x00, 0x10}, 8};
    default:
      return {{}, 0};
  }
}

void fillBlack(uint8_t* at, size_t length, const Black& black) {
  if (black.length == 0) {
    std::memset(at, 0, length);
    return;
  }
  for (size_t i = 0; i < length; i += black.length) {
    std::memcpy(at + i, black.bytes, std::min(black.length, length - i));
  }
}

const Entry* find(Isa isa, int32_t source, int32_t target) {
  return isa == Isa::kSse41 ? findSse41(source, target) : findPortable(source, target);
}

// The row code indexes the bytes of a row and its 2 * (width + 48)
// components with int: the widest picture whose component row fits.
constexpr uint32_t kMaxWidth = uint32_t(INT32_MAX / 2 - 48);

// True when the width fits the row code and a row of the source and of the
// target each fit a stride.
bool rowsFit(int32_t source, int32_t target, uint32_t width) {
  if (width > kMaxWidth) return false;
  const int32_t w = int32_t(width);
  return rowExtent(source, w) <= size_t(INT32_MAX) && rowExtent(target, w) <= size_t(INT32_MAX);
}

// The component row; none for a width the converter refuses.
size_t scratchComponents(int32_t source, int32_t target, uint32_t width) {
  return rowsFit(source, target, width) ? 2 * (size_t(width) + 48) : 0;
}

bool fits(uint64_t bytes) { return bytes <= uint64_t(PTRDIFF_MAX) && bytes <= uint64_t(SIZE_MAX); }

// (rows - 1) * stride + row bytes (rows at least 1), false when they cannot
// be addressed.
bool extentFits(uint64_t rows, uint64_t stride, uint64_t row) {
  uint64_t e = 0;
  return !__builtin_mul_overflow(rows - 1, stride, &e) && !__builtin_add_overflow(e, row, &e) && fits(e);
}

// True when a picture of these sides can be addressed through the row code:
// both sides fit int, every row of the source and the target fits a stride,
// and the input and output pictures fit the address space.
bool addressable(int32_t source, int32_t target, uint32_t width, uint32_t height, int32_t inputStride,
                 int32_t outputStride) {
  if (!rowsFit(source, target, width) || height > uint32_t(INT32_MAX)) return false;
  const int32_t w = int32_t(width);
  if (source == kCodeV210Planes || target == kCodeV210Planes) {
    // The two planes: w * h / 2 low-bit bytes, then 2 * w bytes a row.
    // (Both products stay far below 2^64 for these sides.)
    if (!fits(uint64_t(width) * height / 2 + uint64_t(2) * width * height)) return false;
  }
  if (source != kCodeV210Planes && !extentFits(height, uint64_t(inputStride), rowExtent(source, w))) return false;
  // Every output row is written up to the stride.
  return extentFits(height, uint64_t(outputStride), uint64_t(outputStride));
}

}  // namespace
}  // namespace detail

int32_t toConverterCode(int32_t pixelFormat) {
  static constexpr int32_t kCodes[] = {2, 12, 4, 3, 9, 6, 12, 14, 15, 16, 10, 11, 7, 17, 8};
  if (pixelFormat < 0 || pixelFormat >= int32_t(std::size(kCodes))) return kCode2vuy;
  return kCodes[pixelFormat];
}

bool hasConversion(int32_t sourceCode, int32_t targetCode) {
  return detail::findPortable(sourceCode, targetCode) != nullptr;
}

size_t rowExtent(int32_t code, int32_t width) {
  const size_t w = width < 0 ? 0 : size_t(width);
  switch (code) {
    case kCode2vuy:
      return (w + 1) / 2 * 4;
    case kCodeV210:
      return (w + 5) / 6 * 16;
    case kCodeYuv16:
      return (w + 1) / 2 * 8;
    case kCodeR210:
    case kCodeBgra8:
    case kCodeRgba8:
    case kCodeDpx10Le:
    case kCodeDpx10Be:
      return 4 * w;
    case kCodeArgb16:
    case kCodeArgb16b:
    case kCodeB64a:
    case kCodeArgb15:
      return 8 * w;
    case kCodeRgb12Packed:
      return (36 * w + 31) / 32 * 4;
    default:
      return 0;
  }
}

size_t pictureExtent(int32_t code, int32_t width, int32_t height, size_t stride) {
  if (width <= 0 || height <= 0) return 0;
  if (code == kCodeV210Planes) return size_t(width) * size_t(height) / 2 + size_t(2) * width * height;
  return (size_t(height) - 1) * stride + rowExtent(code, width);
}

Isa bestIsa() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.1") ? Isa::kSse41 : Isa::kPortable;
}

PixelConverter::PixelConverter(uint32_t width, uint32_t height, int32_t sourceCode, int32_t targetCode)
    : source_(sourceCode),
      target_(targetCode),
      width_(width),
      height_(height),
      isa_(bestIsa()),
      scratch_(detail::scratchComponents(sourceCode, targetCode, width)) {}

void PixelConverter::setOutput(uint8_t* buffer, int32_t stride) {
  output_ = buffer;
  outputStride_ = stride;
}

void PixelConverter::setIsa(Isa isa) { isa_ = isa == Isa::kSse41 ? bestIsa() : Isa::kPortable; }

bool PixelConverter::convert(const uint8_t* input, int32_t inputStride) {
  const detail::Entry* entry = detail::find(isa_, source_, target_);
  if (entry == nullptr || input == nullptr || output_ == nullptr) return false;
  if (width_ == 0 || height_ == 0) return true;
  if (outputStride_ < 0) return false;
  if (source_ != kCodeV210Planes && inputStride < 0) return false;
  if (!detail::addressable(source_, target_, width_, height_, inputStride, outputStride_)) return false;
  const int32_t width = int32_t(width_), height = int32_t(height_);
  if (target_ == kCodeV210Planes
          ? size_t(outputStride_) * size_t(height) < pictureExtent(target_, width, height, 0)
          : size_t(outputStride_) < rowExtent(target_, width)) {
    return false;
  }
  const detail::Job job{input, inputStride, output_, outputStride_, width, height, scratch_.data()};
  entry->run(job);
  if (entry->cover == detail::Cover::kPlanes) return true;
  const size_t start = rowExtent(target_, width);
  if (start >= size_t(outputStride_)) return true;
  const detail::Black black = detail::blackOf(target_);
  for (int32_t r = 0; r < height; ++r) {
    detail::fillBlack(output_ + ptrdiff_t(outputStride_) * r + start, size_t(outputStride_) - start, black);
  }
  return true;
}

void splitV210Rows(const uint8_t* input, uint8_t* output, uint32_t width, uint32_t rows, int32_t inputStride) {
  detail::splitV210Portable(input, output, width, rows, inputStride);
}

}  // namespace pixconv
