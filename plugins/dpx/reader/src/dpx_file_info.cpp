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
    duration_ = 0;
    if (files.empty()) return false;
    codec_ = kCodecUncompressed;
    quality_ = 300;
    dpx::DpxFile file;
    if (!file.open(files.front().c_str())) return false;
    const dpx::Header& h = file.header();
    const dpx::PictureSize size = dpx::dpxPictureSize(h);
    colourSpace_ = dpx::readLayout(h, size.width).pixelFormat;
    width_ = size.width;
    height_ = size.height;
    interlaced_ = size.interlaced ? 1 : 0;
    const dpx::Rate rate = dpx::dpxFrameRate(h);
    rateNumerator_ = rate.numerator;
    rateDenominator_ = rate.denominator;
    timebase_ = rate.roundedRate;
    dropFlag_ = dpx::dpxDropFrame(h) ? 1 : 0;
    timecode_ = static_cast<int32_t>(dpx::dpxTimecodeFrames(h, timebase_));
    duration_ = static_cast<int32_t>(files.size());
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vorlan::dpxreader
