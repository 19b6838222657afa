#include "dpx_parser.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "trv/glue/rows.h"
#include "trv/glue/sample.h"
#include "trv/glue/sequence_files.h"
#include "trv/identifiers.h"
#include "trv/pixel_format.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/dpx/dpx_file.h"
#include "vorlan/dpx/dpx_layout.h"

namespace vorlan::dpxreader {

namespace {
constexpr const char* kOpen = "DPXParser::open";
constexpr const char* kRead = "DPXParser::read";
}  // namespace

DPXParser::~DPXParser() {
  if (logger_ != nullptr) logger_->release();
}

void DPXParser::log(const char* function, const std::string& text, std::source_location where) {
  if (logger_ != nullptr) logger_->log(kLogError, text.c_str(), this, function, static_cast<int32_t>(where.line()));
}

TRVStatus DPXParser::getProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  if (record->id() == kPropVideoCodec || record->id() == kPropTimebase) {
    if (files_.empty()) return kStatusUnsupportedProperty;
    record->write<int64_t>(4, record->id() == kPropVideoCodec ? kCodecUncompressed : integerRate_);
  }
  return kStatusOk;
}

TRVStatus DPXParser::setProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  if (record->id() == kPropGopInfo) {
    auto gop = record->get<trv::prop::GopInfo>();
    gop.decodeStart = gop.keyFrame = gop.nextKeyFrame = gop.frame;
    record->put(gop);
  } else if (record->id() == kPropLogger) {
    trv::holdReference(logger_, record->get<trv::prop::Logger>().value);
  }
  return kStatusOk;
}

TRVStatus DPXParser::open(const wchar_t* path) {
  try {
    return openFolder(path);
  } catch (...) {
    files_.clear();
    return kStatusUnsupportedFile;
  }
}

TRVStatus DPXParser::openFolder(const wchar_t* path) {
  if (path == nullptr) return kStatusWrongPointer;
  // Size and layout come from the first file in frame order.
  files_ = trv::listSequenceFiles(path, L".dpx");
  if (files_.empty()) {
    log(kOpen, "failed to find dpx files, path - " + pathToUtf8(path));
    return kStatusAllBits;
  }
  dpx::DpxFile first;
  if (!first.open(files_.front().c_str())) {
    log(kOpen, "failed to open file" + pathToUtf8(files_.front().c_str()));
    files_.clear();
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
  if (pixelFormat_ < 0 || stride <= 0 || height_ <= 0 || stride * height_ > INT32_MAX ||
      (layout_.convert != nullptr && layout_.pictureRow > stride) ||
      static_cast<int64_t>(layout_.fileRow) * height_ > INT32_MAX) {
    log(kOpen, "unsupported picture in " + pathToUtf8(files_.front().c_str()));
    files_.clear();
    return kStatusUnsupportedFile;
  }
  return kStatusOk;
}

TRVStatus DPXParser::read(int32_t frame, TRVSample** out, int32_t mask) {
  try {
    return readFrame(frame, out, mask);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

TRVStatus DPXParser::readFrame(int32_t frame, TRVSample** out, int32_t mask) {
  if (out == nullptr) return kStatusWrongPointer;
  if (mask == 0) return kStatusOk;
  if (static_cast<uint32_t>(frame) >= files_.size()) {
    log(kRead, "failed to read frame number " + std::to_string(frame) + ", max frame number - " +
                   std::to_string(files_.size()));
    return kStatusReadError;
  }
  const std::wstring& path = files_[static_cast<size_t>(frame)];
  dpx::DpxFile file;
  if (!file.open(path.c_str())) {
    log(kRead, "failed to open file" + pathToUtf8(path.c_str()));
    return kStatusReadError;
  }
  const uint32_t stride = static_cast<uint32_t>(trv::rowBytes(width_, pixelFormat_));
  const uint32_t size = stride * static_cast<uint32_t>(height_);
  const int64_t timecode = dpx::dpxTimecodeFrames(file.header(), integerRate_);
  const std::string failed = "failed to read frame number " + std::to_string(frame) + ", frame path - " +
                             pathToUtf8(path.c_str());
  TRVDataSample* video = nullptr;
  if (trv::createDataSample(&video, nullptr, &size, &stride, 1, nullptr, nullptr) != kStatusOk || video == nullptr) {
    log(kRead, "out of memory");
    log(kRead, failed);
    return kStatusAllBits;
  }
  auto* buffer = static_cast<uint8_t*>(video->getBuffer(0));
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
    log(kRead, failed);
    video->release();
    return kStatusAllBits;
  }
  const TRVStatus status = trv::createSample(out, video, nullptr, nullptr, nullptr, 0, 0, rateDenominator_, frame,
                                             static_cast<int32_t>(timecode));
  if (status != kStatusOk) log(kRead, "failed to read sample number " + std::to_string(frame) + ": out of memory");
  video->release();
  return status;
}

}  // namespace vorlan::dpxreader
