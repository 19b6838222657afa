#include "tiff_file_info.h"

#include "tiff_image.h"
#include "tiff_sequence.h"
#include "trv/identifiers.h"
#include "trv/pixel_format.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::tiffreader {

bool TIFFFileInfo::open(const wchar_t* path) {
  try {
    if (path == nullptr) return false;
    const auto files = listTiffSequence(path);
    if (files.empty()) return false;
    TiffSize size;
    if (!readTiffSize(pathToUtf8(files.front().c_str()), size, {}) || !fitsPicture(size)) return false;
    width_ = static_cast<int32_t>(size.width);
    height_ = static_cast<int32_t>(size.height);
    colourSpace_ = kPixelFormatRgb16;
    codec_ = kCodecUncompressed;
    quality_ = 300;
    duration_ = static_cast<int32_t>(files.size());
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vorlan::tiffreader
