#include "vorlan/mp4/cached_reader.h"

#include "trv/glue/file_reader.h"

#include <algorithm>
#include <cstring>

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
  filledFrom_ = filledTo_ = 0;
  refill(0, kCachedReaderWindow);
}

bool CachedReader::refill(uint64_t position, uint32_t wanted) {
  // Reading on from the last window fills the whole
  // window; after a jump far away only what is asked for, at least a page,
  // so stepping over large boxes (fragments between media) reads little.
  const bool near = position >= filledFrom_ && position <= filledTo_;
  const uint32_t fill = near ? kCachedReaderWindow : std::clamp<uint32_t>(wanted, 4096, kCachedReaderWindow);
  base_ = position;
  offset_ = 0;
  remaining_ = 0;
  if (!file_ || position > static_cast<uint64_t>(INT64_MAX)) return false;
  if (!file_->seek(static_cast<int64_t>(position))) return false;
  int32_t length = static_cast<int32_t>(fill);
  const bool ok = file_->read(window_.get(), &length);
  remaining_ = ok && length > 0 ? static_cast<uint32_t>(length) : 0;
  filledFrom_ = position;
  filledTo_ = position + remaining_;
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
  if (remaining_ == 0 || remaining_ < static_cast<uint32_t>(length)) refill(position(), static_cast<uint32_t>(length));
  if (remaining_ < static_cast<uint32_t>(length)) length = static_cast<int32_t>(remaining_);
  return window_.get() + offset_;
}

const uint8_t* CachedReader::read(int32_t& length) {
  const uint8_t* bytes = peek(length);
  offset_ += static_cast<uint32_t>(length);
  remaining_ -= static_cast<uint32_t>(length);
  return bytes;
}

uint64_t CachedReader::readInto(uint8_t* out, uint64_t count) {
  uint64_t done = 0;
  if (remaining_ > 0) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, remaining_));
    std::memcpy(out, window_.get() + offset_, n);
    offset_ += n;
    remaining_ -= n;
    done = n;
  }
  if (count - done < kCachedReaderWindow || !file_) return done + CachedReaderBase::readInto(out + done, count - done);
  // The window is empty here: the file is read at the window's position.
  const uint64_t from = position();
  if (from > static_cast<uint64_t>(INT64_MAX) || !file_->seek(static_cast<int64_t>(from))) return done;
  uint64_t moved = 0;
  while (moved < count - done) {
    int32_t length = static_cast<int32_t>(std::min<uint64_t>(count - done - moved, 1u << 30));
    if (!file_->read(out + done + moved, &length) || length <= 0) break;
    moved += static_cast<uint64_t>(length);
  }
  base_ = from + moved;
  offset_ = 0;
  remaining_ = 0;
  filledFrom_ = from;
  filledTo_ = base_;
  return done + moved;
}

}  // namespace vorlan::mp4
