// Any bytes as a TIFF file: its size read as the reader reads the first
// file, then its picture decoded at that size when the engine could hold it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tiff_image.h"
#include "tiff_sequence.h"
#include "trv/pixel_format.h"

namespace {

// Small pictures only, so each input decodes in milliseconds.
constexpr int64_t kMaxFuzzPixels = 1 << 20;

// The file each input is written to, removed when the run ends.
struct ScratchFile {
  std::string path = "/tmp/tiff_reader_fuzzer_" + std::to_string(getpid()) + ".tif";
  ~ScratchFile() { ::unlink(path.c_str()); }
};

const std::string& scratchPath() {
  static const ScratchFile scratch;
  return scratch.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlan::tiffreader;
  FILE* file = std::fopen(scratchPath().c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  const TiffMessage ignore = [](const std::string&) {};
  TiffSize tiffSize;
  if (!readTiffSize(scratchPath(), tiffSize, ignore) || !fitsPicture(tiffSize) ||
      tiffSize.width * tiffSize.height > kMaxFuzzPixels) {
    return 0;
  }
  const int32_t width = static_cast<int32_t>(tiffSize.width), height = static_cast<int32_t>(tiffSize.height);
  const size_t stride = static_cast<size_t>(trv::rowBytes(width, kPixelFormatRgb16));
  std::vector<uint8_t> picture(stride * static_cast<size_t>(height));
  TiffSize found;
  readTiffPicture(scratchPath(), width, height, picture.data(), stride, found, ignore);
  return 0;
}
