#pragma once
// One TIFF image read through libtiff into the engine's 16-bit A R G B
// little-endian rows (pixel format 5), with libtiff's allocations bounded
// and its messages handed to a callback of the caller's.
#include <cstdint>
#include <functional>
#include <string>

namespace vorlan::tiffreader {

using TiffMessage = std::function<void(const std::string&)>;

struct TiffSize {
  int64_t width = 0, height = 0;
  int bitsPerSample = 0;
  // Empty when the directory's samples are of a layout the picture read
  // takes; else why no picture of this file can be read (libtiff's words).
  std::string unreadable;
};

enum class TiffResult { kOk, kOpenFailed, kWrongSize, kReadFailed };

// The first directory's size and whether its layout can be read; false
// when the file is no readable TIFF.
bool readTiffSize(const std::string& path, TiffSize& size, const TiffMessage& message);

// Decodes the first directory into `height` rows of `stride` bytes at
// `buffer` (every byte written: padding zero). The file must have exactly
// width × height pixels; `found` gets its own size.
TiffResult readTiffPicture(const std::string& path, int64_t width, int64_t height, uint8_t* buffer, size_t stride,
                           TiffSize& found, const TiffMessage& message);

}  // namespace vorlan::tiffreader
