#include "dpx_insert_writer.h"

#include <filesystem>

#include "trv/glue/file_writer.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/dpx/dpx_file.h"
#include "vorlan/dpx/dpx_sequence.h"

namespace vorlan::dpxinsert {

namespace {
constexpr const char* kOpen = "DpxInsertWriter::open";
constexpr const char* kProcess = "DpxInsertWriter::process";
}  // namespace

DpxInsertWriter::DpxInsertWriter()
    : ChainFilter({.missingRecord = kStatusWrongPointer, .appendAnswersNext = true, .endOfStreamAnswersNext = false}) {}

DpxInsertWriter::~DpxInsertWriter() {
  if (logger_ != nullptr) logger_->release();
}

void DpxInsertWriter::log(const char* function, const std::string& text) {
  if (logger_ != nullptr) logger_->log(kLogError, text.c_str(), this, function, __LINE__);
}

bool DpxInsertWriter::open(const wchar_t* folder) {
  folder_ = folder;
  files_ = dpx::listFilesWithExtension(folder_, L".dpx");
  if (files_.empty()) {
    log(kOpen, "failed to find dpx files, path - " + pathToUtf8(folder));
    return false;
  }
  dpx::DpxFile first;
  if (!first.open(files_.front().c_str())) {
    log(kOpen, "failed to open file " + pathToUtf8(files_.front().c_str()));
    files_.clear();
    return false;
  }
  headerTemplate_ = first.header();
  dpx::sortByUtf16(files_);
  return true;
}

void DpxInsertWriter::takeProperty(const TRVProperty& record) {
  if (record.id() == kPropInsertPosition) position_ = record.value32();
  if (record.id() == kPropLogger) trv::holdReference(logger_, record.get<trv::prop::Logger>().value);
}

TRVStatus DpxInsertWriter::process(TRVSample* sample) {
  try {
    return overwrite(sample);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

TRVStatus DpxInsertWriter::overwrite(TRVSample* sample) {
  TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
  if (video == nullptr) {
    if (next() != nullptr) return next()->process(sample);
    log(kProcess, "sample is empty or sample has no video data");
    return kStatusWrongData;
  }
  if (position_ < 0 || static_cast<size_t>(position_) >= files_.size()) {
    log(kProcess, "failed to open file: insert position " + std::to_string(position_) + " is outside the sequence");
    return kStatusAllBits;
  }
  const std::wstring& path = files_[static_cast<size_t>(position_)];
  const uint64_t offset = dpx::imageOffset(headerTemplate_);
  const void* picture = video->getBuffer(0);
  const int32_t size = picture != nullptr ? video->getSize(0) : 0;
  // The new picture must fit in the picture the file already holds.
  std::error_code ec;
  const uint64_t fileSize = std::filesystem::file_size(pathToUtf8(path.c_str()), ec);
  if (ec || size < 0 || fileSize < offset || static_cast<uint64_t>(size) > fileSize - offset) {
    log(kProcess, "failed to write video, source frame number - " + std::to_string(sample->getFrameNumber()) +
                      ": the picture does not fit in " + pathToUtf8(path.c_str()));
    return kStatusAllBits;
  }
  trv::FileWriter file;
  if (!file.open(path.c_str(), "r+b")) {
    log(kProcess, "failed to open file " + pathToUtf8(path.c_str()));
    return kStatusAllBits;
  }
  const bool written = file.seek(static_cast<int64_t>(offset)) &&
                       (size == 0 || file.write(picture, static_cast<uint32_t>(size)));
  if (!(file.close() && written)) {
    log(kProcess, "failed to write video, source frame number - " + std::to_string(sample->getFrameNumber()));
    return kStatusAllBits;
  }
  if (next() != nullptr) next()->process(sample);
  ++position_;
  return kStatusOk;
}

}  // namespace vorlan::dpxinsert
