#include "tiff_parser.h"

#include "tiff_image.h"
#include "tiff_sequence.h"
#include "trv/glue/sample.h"
#include "trv/identifiers.h"
#include "trv/pixel_format.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::tiffreader {

namespace {
constexpr const char* kOpen = "TIFFParser::open";
constexpr const char* kRead = "TIFFParser::read";

std::string sizeText(int64_t w, int64_t h) { return std::to_string(w) + "x" + std::to_string(h); }
}  // namespace

TIFFParser::~TIFFParser() {
  if (logger_ != nullptr) logger_->release();
}

void TIFFParser::log(const char* function, const std::string& text, std::source_location where) {
  if (logger_ != nullptr) logger_->log(kLogError, text.c_str(), this, function, static_cast<int32_t>(where.line()));
}

TRVStatus TIFFParser::getProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  if (record->id() == kPropVideoCodec || record->id() == kPropTimebase) {
    if (files_.empty()) return kStatusUnsupportedProperty;
    record->write<int64_t>(4, record->id() == kPropVideoCodec ? kCodecUncompressed : kIntegerRate);
  }
  return kStatusOk;
}

TRVStatus TIFFParser::setProperty(TRVProperty* record) {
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

TRVStatus TIFFParser::open(const wchar_t* path) {
  try {
    return openFolder(path);
  } catch (...) {
    files_.clear();
    return kStatusUnsupportedFile;
  }
}

TRVStatus TIFFParser::openFolder(const wchar_t* path) {
  if (path == nullptr) return kStatusWrongPointer;
  files_ = listTiffSequence(path);
  if (files_.empty()) {
    log(kOpen, "failed to find tif files, path - " + pathToUtf8(path));
    return kStatusUnsupportedFile;
  }
  // Every frame is read at the size of the first file in frame order.
  const std::string first = pathToUtf8(files_.front().c_str());
  TiffSize size;
  if (!readTiffSize(first, size, [this](const std::string& m) { log(kOpen, m); })) {
    log(kOpen, "failed to open tiff file " + first);
    files_.clear();
    return kStatusUnsupportedFile;
  }
  if (!fitsPicture(size)) {
    log(kOpen, "unsupported picture size " + sizeText(size.width, size.height) + " in " + first);
    files_.clear();
    return kStatusUnsupportedFile;
  }
  width_ = static_cast<int32_t>(size.width);
  height_ = static_cast<int32_t>(size.height);
  bitsPerSample_ = size.bitsPerSample;
  return kStatusOk;
}

TRVStatus TIFFParser::read(int32_t frame, TRVSample** out, int32_t mask) {
  try {
    return readFrame(frame, out, mask);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

TRVStatus TIFFParser::readFrame(int32_t frame, TRVSample** out, int32_t mask) {
  if (out == nullptr) return kStatusWrongPointer;
  if (mask == 0) return kStatusOk;
  if (static_cast<uint32_t>(frame) >= files_.size()) {
    log(kRead, "failed to read frame number " + std::to_string(frame) + ", max frame number - " +
                   std::to_string(files_.size()));
    return kStatusReadError;
  }
  const std::string path = pathToUtf8(files_[static_cast<size_t>(frame)].c_str());
  const uint32_t stride = static_cast<uint32_t>(trv::rowBytes(width_, kPixelFormatRgb16));
  const uint32_t size = stride * static_cast<uint32_t>(height_);
  TRVDataSample* video = nullptr;
  const TRVStatus made = trv::createDataSample(&video, nullptr, &size, &stride, 1, nullptr, nullptr);
  if (made != kStatusOk || video == nullptr) {
    log(kRead, "out of memory");
    return made != kStatusOk ? made : kStatusOutOfMemory;
  }
  TiffSize found;
  const TiffResult result =
      readTiffPicture(path, width_, height_, static_cast<uint8_t*>(video->getBuffer(0)), stride, found,
                      [this](const std::string& m) { log(kRead, m); });
  TRVStatus status = kStatusOk;
  if (result == TiffResult::kOpenFailed) {
    log(kRead, "failed to open file " + path);
    status = kStatusReadError;
  } else if (result == TiffResult::kWrongSize) {
    log(kRead, "frame number " + std::to_string(frame) + " is " + sizeText(found.width, found.height) +
                   ", the sequence is " + sizeText(width_, height_) + ", frame path - " + path);
    status = kStatusReadError;
  } else if (result == TiffResult::kReadFailed) {
    log(kRead, "failed to read RGBA image, frame number - " + std::to_string(frame) + ", frame path - " + path +
                   ", width - " + std::to_string(width_) + ", height - " + std::to_string(height_));
    // A damaged picture is a failed read, never a status the tools count as success.
    status = kStatusReadError;
  } else {
    status = trv::createSample(out, video, nullptr, nullptr, nullptr, 0, 0, kRateDenominator, frame, frame);
    if (status != kStatusOk) log(kRead, "failed to read sample number " + std::to_string(frame) + ": out of memory");
  }
  video->release();
  return status;
}

}  // namespace vorlan::tiffreader
