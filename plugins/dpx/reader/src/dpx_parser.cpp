#include "dpx_parser.h"

#include <algorithm>
#include <vector>

#include "trv/glue/rows.h"
#include "trv/identifiers.h"
#include "trv/pixel_format.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/dpx/dpx_file.h"
#include "vorlan/dpx/dpx_layout.h"

namespace vorlan::dpxreader {

DPXParser::DPXParser() : SequenceReaderBase({"DPXParser", L".dpx", "dpx", kStatusAllBits}) {}

TRVStatus DPXParser::describeFirst(const std::wstring& path) {
  dpx::DpxFile first;
  if (!first.open(path.c_str())) {
    logOpen("failed to open file" + pathToUtf8(path.c_str()));
    return kStatusUnsupportedFile;
  }
  const dpx::Header& h = first.header();
  const dpx::PictureSize size = dpx::dpxPictureSize(h);
  width_ = size.width;
  height_ = size.height;
  layout_ = dpx::readLayout(h, width_);
  pixelFormat_ = layout_.pixelFormat;
  const dpx::Rate rate = dpx::dpxFrameRate(h);
  integerRate_ = rate.integerRate;
  rateDenominator_ = rate.denominator;
  // A picture the engine has no layout for, or one too large to address,
  // cannot be delivered.
  const int64_t stride = trv::rowBytes(width_, pixelFormat_);
  if (pixelFormat_ < 0 || !trv::pictureFits(width_, height_, pixelFormat_) ||
      (layout_.convert != nullptr && layout_.pictureRow > stride) ||
      static_cast<int64_t>(layout_.fileRow) * height_ > INT32_MAX) {
    logOpen("unsupported picture in " + pathToUtf8(path.c_str()));
    return kStatusUnsupportedFile;
  }
  return kStatusOk;
}

TRVStatus DPXParser::readFile(int32_t frame, const std::wstring& path, TRVSample** out) {
  dpx::DpxFile file;
  if (!file.open(path.c_str())) {
    logRead("failed to open file" + pathToUtf8(path.c_str()));
    return kStatusReadError;
  }
  const int64_t timecode = dpx::dpxTimecodeFrames(file.header(), integerRate_);
  const std::string failed = "failed to read frame number " + std::to_string(frame) + ", frame path - " +
                             pathToUtf8(path.c_str());
  TRVStatus made = kStatusOk;
  TRVDataSample* video = newPicture(&made);
  if (video == nullptr) {
    logRead(failed);
    return kStatusAllBits;
  }
  auto* buffer = static_cast<uint8_t*>(video->getBuffer(0));
  const uint32_t stride = static_cast<uint32_t>(video->getStride(0));
  // The file's rows land at the buffer's stride in the label's layout; the
  // padding of each row is zero, and a picture shorter than its rows is a
  // failed read.
  const uint32_t fileRow = layout_.fileRow;
  const uint64_t pictureBytes = static_cast<uint64_t>(fileRow) * static_cast<uint32_t>(height_);
  uint64_t got = 0;
  bool complete = false;
  if (fileRow == stride && layout_.convert == nullptr) {
    complete = file.readImage(buffer, pictureBytes, &got) && got == pictureBytes;
  } else {
    rows_.resize(pictureBytes);
    complete = file.readImage(rows_.data(), pictureBytes, &got) && got == pictureBytes;
    const uint32_t pictureRow = std::min(layout_.pictureRow, stride);
    if (complete && layout_.convert == nullptr) {
      trv::copyRows(rows_.data(), fileRow, buffer, stride, pictureRow, static_cast<size_t>(height_));
    } else if (complete) {
      trv::convertRows(rows_.data(), fileRow, buffer, stride, pictureRow, static_cast<size_t>(height_), width_,
                       layout_.convert);
    }
  }
  if (!complete) {
    logRead(failed);
    video->release();
    return kStatusAllBits;
  }
  return deliver(out, video, frame, static_cast<int32_t>(timecode));
}

}  // namespace vorlan::dpxreader
