#include "dpx_file_info.h"

#include "trv/identifiers.h"
#include "vorlan/dpx/dpx_file.h"
#include "trv/glue/sequence_files.h"
#include "vorlan/dpx/dpx_layout.h"

namespace vorlan::dpxreader {

bool DPXFileInfo::open(const wchar_t* path) {
  try {
    if (path == nullptr) return false;
    const auto files = trv::listSequenceFiles(path, L".dpx");
    v_.duration = v_.essenceDuration = 0;
    if (files.empty()) return false;
    v_.codec = kCodecUncompressed;
    v_.quality = 300;
    dpx::DpxFile file;
    if (!file.open(files.front().c_str())) return false;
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
    v_.duration = v_.essenceDuration = static_cast<int32_t>(files.size());
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vorlan::dpxreader
