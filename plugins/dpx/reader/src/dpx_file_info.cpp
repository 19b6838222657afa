#include "dpx_file_info.h"

#include "trv/identifiers.h"
#include "vorlan/dpx/dpx_file.h"
#include "vorlan/dpx/dpx_layout.h"

namespace vorlan::dpxreader {

bool DPXFileInfo::describeFirst(const std::wstring& path) {
  v_.codec = kCodecUncompressed;
  v_.quality = 300;
  dpx::DpxFile file;
  if (!file.open(path.c_str())) return false;
  const dpx::Header& h = file.header();
  const dpx::PictureSize size = dpx::dpxPictureSize(h);
  v_.colorSpace = dpx::readLayout(h, size.width).pixelFormat;
  v_.width = v_.aspectNumerator = size.width;
  v_.height = v_.aspectDenominator = size.height;
  v_.interlaced = size.interlaced ? 1 : 0;
  const dpx::Rate rate = dpx::dpxFrameRate(h);
  v_.rateNumerator = rate.numerator;
  v_.rateDenominator = rate.denominator;
  v_.timebase = rate.roundedRate;
  v_.dropFlag = dpx::dpxDropFrame(h) ? 1 : 0;
  v_.timecode = static_cast<int32_t>(dpx::dpxTimecodeFrames(h, v_.timebase));
  return true;
}

}  // namespace vorlan::dpxreader
