#include "tiff_file_info.h"

#include "tiff_image.h"
#include "tiff_sequence.h"
#include "trv/identifiers.h"
#include "trv/pixel_format.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::tiffreader {

TIFFFileInfo::TIFFFileInfo() : SequenceFileInfoBase(kTiffExtension) {
  v_.fourCC = 0x74696666;
  v_.wrapper = kWrapperTiffSequence;
  v_.rateNumerator = 24000;
  v_.rateDenominator = 1001;
  v_.timebase = 24;
}

bool TIFFFileInfo::describeFirst(const std::wstring& path) {
  TiffSize size;
  if (!readTiffSize(pathToUtf8(path.c_str()), size, {}) || !fitsPicture(size) || !size.unreadable.empty()) {
    return false;
  }
  v_.width = v_.aspectNumerator = static_cast<int32_t>(size.width);
  v_.height = v_.aspectDenominator = static_cast<int32_t>(size.height);
  v_.colorSpace = kPixelFormatRgb16;
  v_.codec = kCodecUncompressed;
  v_.quality = 300;
  return true;
}

}  // namespace vorlan::tiffreader
