#include "trv/glue/sequence_reader.h"

#include "trv/glue/sample.h"
#include "trv/glue/sequence_files.h"
#include "trv/identifiers.h"
#include "trv/pixel_format.h"
#include "trv/property_payloads.h"
#include "vorlan/common/text_encoding.h"

namespace trv {

using vorlan::pathToUtf8;

bool pictureFits(int64_t width, int64_t height, int32_t pixelFormat) {
  // No layout takes more than 8 bytes a pixel, so the row size cannot wrap.
  if (width <= 0 || height <= 0 || width > INT32_MAX / 8) return false;
  const int64_t stride = rowBytes(static_cast<int32_t>(width), pixelFormat);
  return stride > 0 && stride * height <= INT32_MAX;
}

SequenceReaderBase::SequenceReaderBase(const SequenceKind& kind)
    : kind_(kind),
      openName_(std::string(kind.className) + "::open"),
      readName_(std::string(kind.className) + "::read") {}

SequenceReaderBase::~SequenceReaderBase() {
  if (logger_ != nullptr) logger_->release();
}

void SequenceReaderBase::log(const std::string& function, const std::string& text, int32_t line) {
  if (logger_ != nullptr) logger_->log(kLogError, text.c_str(), this, function.c_str(), line);
}

void SequenceReaderBase::logOpen(const std::string& text, int32_t line) { log(openName_, text, line); }

void SequenceReaderBase::logRead(const std::string& text, int32_t line) { log(readName_, text, line); }

TRVStatus SequenceReaderBase::getProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  if (record->id() == kPropVideoCodec || record->id() == kPropTimebase) {
    if (files_.empty()) return kStatusUnsupportedProperty;
    record->write<int64_t>(4, record->id() == kPropVideoCodec ? kCodecUncompressed : integerRate_);
  }
  return kStatusOk;
}

TRVStatus SequenceReaderBase::setProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  if (record->id() == kPropGopInfo) {
    auto gop = record->get<prop::GopInfo>();
    gop.decodeStart = gop.keyFrame = gop.nextKeyFrame = gop.frame;
    record->put(gop);
  } else if (record->id() == kPropLogger) {
    holdReference(logger_, record->get<prop::Logger>().value);
  }
  return kStatusOk;
}

TRVStatus SequenceReaderBase::open(const wchar_t* path) {
  try {
    if (path == nullptr) return kStatusWrongPointer;
    files_ = listSequenceFiles(path, kind_.extension);
    if (files_.empty()) {
      logOpen(std::string("failed to find ") + kind_.word + " files, path - " + pathToUtf8(path));
      return kind_.noFiles;
    }
    const TRVStatus described = describeFirst(files_.front());
    if (described != kStatusOk) files_.clear();
    return described;
  } catch (...) {
    files_.clear();
    return kStatusUnsupportedFile;
  }
}

TRVStatus SequenceReaderBase::read(int32_t frame, TRVSample** out, int32_t mask) {
  try {
    if (out == nullptr) return kStatusWrongPointer;
    if (mask == 0) return kStatusOk;
    if (static_cast<uint32_t>(frame) >= files_.size()) {
      logRead("failed to read frame number " + std::to_string(frame) + ", max frame number - " +
              std::to_string(files_.size()));
      return kStatusReadError;
    }
    return readFile(frame, files_[static_cast<size_t>(frame)], out);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

TRVDataSample* SequenceReaderBase::newPicture(TRVStatus* status) {
  const uint32_t stride = static_cast<uint32_t>(rowBytes(width_, pixelFormat_));
  const uint32_t size = stride * static_cast<uint32_t>(height_);
  TRVDataSample* video = nullptr;
  *status = createWritableDataSample(&video, nullptr, &size, &stride, 1, nullptr, nullptr);
  if (*status == kStatusOk && video != nullptr) return video;
  if (*status == kStatusOk) *status = kStatusOutOfMemory;
  logRead("out of memory");
  return nullptr;
}

TRVStatus SequenceReaderBase::deliver(TRVSample** out, TRVDataSample* video, int32_t frame, int32_t timecode) {
  const TRVStatus status = createSample(out, video, nullptr, nullptr, nullptr, 0, 0, rateDenominator_, frame, timecode);
  if (status != kStatusOk) logRead("failed to read sample number " + std::to_string(frame) + ": out of memory");
  video->release();
  return status;
}

bool SequenceFileInfoBase::open(const wchar_t* path) {
  try {
    if (path == nullptr) return false;
    const std::vector<std::wstring> files = listSequenceFiles(path, extension_);
    if (files.empty() || !describeFirst(files.front())) return false;
    v_.duration = v_.essenceDuration = static_cast<int32_t>(files.size());
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace trv
