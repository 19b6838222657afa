#include "tiff_sequence.h"

#include <cstdint>

#include "trv/glue/sequence_files.h"
#include "trv/pixel_format.h"

namespace vorlan::tiffreader {

std::vector<std::wstring> listTiffSequence(const wchar_t* folder) {
  try {
    return trv::listSequenceFiles(folder, L".tif");
  } catch (...) {
    return {};
  }
}

bool fitsPicture(const TiffSize& size) {
  if (size.width <= 0 || size.height <= 0 || size.width > INT32_MAX / 8) return false;
  const int64_t stride = trv::rowBytes(static_cast<int32_t>(size.width), kPixelFormatRgb16);
  return stride > 0 && stride * size.height <= INT32_MAX;
}

}  // namespace vorlan::tiffreader
