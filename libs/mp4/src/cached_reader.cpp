#include "vorlan/mp4/cached_reader.h"

#include "trv/glue/file_reader.h"

namespace vorlan::mp4 {

CachedReader::CachedReader(trv::FileReader* file) : window_(new uint8_t[kCachedReaderWindow]()) { setFile(file); }

void CachedReader::setFile(trv::FileReader* file) {
  file_ = file;
  remaining_ = 0;
  offset_ = 0;
  base_ = 0;
  fileSize_ = 0;
  if (!file_) return;
  fileSize_ = file_->size() > 0 ? static_cast<uint64_t>(file_->size()) : 0;
  refill(0);
}

bool CachedReader::refill(uint64_t position) {
  base_ = position;
  offset_ = 0;
  remaining_ = 0;
  if (!file_ || position > static_cast<uint64_t>(INT64_MAX)) return false;
  if (!file_->seek(static_cast<int64_t>(position))) return false;
  int32_t length = static_cast<int32_t>(kCachedReaderWindow);
  const bool ok = file_->read(window_.get(), &length);
  remaining_ = ok && length > 0 ? static_cast<uint32_t>(length) : 0;
  return ok;
}

bool CachedReader::seek(uint64_t position) {
  const uint64_t windowEnd = base_ + offset_ + remaining_;
  if (file_ && remaining_ + offset_ > 0 && position >= base_ && position < windowEnd) {
    const uint32_t at = static_cast<uint32_t>(position - base_);
    remaining_ = static_cast<uint32_t>(windowEnd - position);
    offset_ = at;
    return true;
  }
  // Elsewhere the window is filled by the next peek or read, so a seek that
  // only restores a position costs no read.
  base_ = position;
  offset_ = 0;
  remaining_ = 0;
  return file_ && position <= static_cast<uint64_t>(INT64_MAX) && file_->seek(static_cast<int64_t>(position));
}

const uint8_t* CachedReader::peek(int32_t& length) {
  if (length < 0) length = 0;
  if (remaining_ == 0 || remaining_ < static_cast<uint32_t>(length)) refill(position());
  if (remaining_ < static_cast<uint32_t>(length)) length = static_cast<int32_t>(remaining_);
  return window_.get() + offset_;
}

const uint8_t* CachedReader::read(int32_t& length) {
  const uint8_t* bytes = peek(length);
  offset_ += static_cast<uint32_t>(length);
  remaining_ -= static_cast<uint32_t>(length);
  return bytes;
}

}  // namespace vorlan::mp4
