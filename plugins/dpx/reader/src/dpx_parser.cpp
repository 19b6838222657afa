#include "dpx_parser.h"

#include <vector>

#include "trv/identifiers.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/dpx/dpx_file.h"

namespace vorlan::dpxreader {

DPXParser::DPXParser() : SequenceReaderBase({"DPXParser", L".dpx", "dpx", kStatusAllBits}) {}

TRVStatus DPXParser::describeFirst(const std::wstring& path) {
  dpx::DpxFile first;
  if (!first.open(path.c_str())) {
    logOpen("failed to open file" + pathToUtf8(path.c_str()));
    return kStatusUnsupportedFile;
  }
  const dpx::Header& h = first.header();
  const bool deliverable = describePicture(h, &picture_);
  width_ = picture_.width;
  height_ = picture_.height;
  pixelFormat_ = picture_.layout.pixelFormat;
  const dpx::Rate rate = dpx::dpxFrameRate(h);
  integerRate_ = rate.integerRate;
  rateDenominator_ = rate.denominator;
  if (!deliverable) {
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
  // A picture shorter than its rows, or one laid out unlike the first
  // file's, is a failed read.
  const PictureRead read = readPicture(file, picture_, static_cast<uint8_t*>(video->getBuffer(0)),
                                       static_cast<uint32_t>(video->getStride(0)), rows_);
  if (read != PictureRead::kOk) {
    logRead(read == PictureRead::kUnlike ? failed + ": its picture is not laid out as the sequence's first file"
                                         : failed);
    video->release();
    return kStatusAllBits;
  }
  return deliver(out, video, frame, static_cast<int32_t>(timecode));
}

}  // namespace vorlan::dpxreader
