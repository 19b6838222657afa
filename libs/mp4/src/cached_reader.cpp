#include "vorlan/mp4/cached_reader.h"

#include "trv/glue/file_reader.h"

#include <algorithm>
#include <cstring>

namespace vorlan::mp4 {

namespace {
// Runs of this many bytes or more that the window does not hold go straight
// from the file into the caller's buffer: one read, no second copy.
constexpr uint64_t kDirectRead = kCachedReaderWindow;
}  // namespace

CachedReader::CachedReader(trv::FileReader* file) : window_(new uint8_t[kCachedReaderWindow]()) { setFile(file); }

void CachedReader::setFile(trv::FileReader* file) {
  file_ = file;
  position_ = 0;
  windowStart_ = 0;
  windowLength_ = 0;
  fileSize_ = 0;
  if (!file_) return;
  fileSize_ = file_->size() > 0 ? static_cast<uint64_t>(file_->size()) : 0;
  refill(0, kCachedReaderWindow);
}

uint32_t CachedReader::heldAt(uint64_t position) const {
  if (position < windowStart_ || position - windowStart_ >= windowLength_) return 0;
  return static_cast<uint32_t>(windowLength_ - (position - windowStart_));
}

bool CachedReader::refill(uint64_t position, uint32_t wanted) {
  // Reading on from the window (within it or at its end) fills the whole
  // window; after a jump elsewhere only what is asked for, at least a page,
  // so stepping over large boxes (fragments between media) reads little.
  const bool near = position >= windowStart_ && position - windowStart_ <= windowLength_;
  const uint32_t fill = near ? kCachedReaderWindow : std::clamp<uint32_t>(wanted, 4096, kCachedReaderWindow);
  windowStart_ = position;
  windowLength_ = 0;
  if (!file_ || position > static_cast<uint64_t>(INT64_MAX)) return false;
  if (!file_->seek(static_cast<int64_t>(position))) return false;
  int32_t length = static_cast<int32_t>(fill);
  const bool ok = file_->read(window_.get(), &length);
  windowLength_ = ok && length > 0 ? static_cast<uint32_t>(length) : 0;
  return ok;
}

bool CachedReader::seek(uint64_t position) {
  // Only the read position moves: the window keeps what it holds (a seek
  // that restores a position costs nothing), and the next peek or read that
  // needs the file positions it there.
  position_ = position;
  return file_ && position <= static_cast<uint64_t>(INT64_MAX);
}

const uint8_t* CachedReader::peek(int32_t& length) {
  if (length < 0) length = 0;
  if (heldAt(position_) < static_cast<uint32_t>(length)) refill(position_, static_cast<uint32_t>(length));
  const uint32_t held = heldAt(position_);
  if (held < static_cast<uint32_t>(length)) length = static_cast<int32_t>(held);
  return window_.get() + (held > 0 ? position_ - windowStart_ : 0);
}

const uint8_t* CachedReader::read(int32_t& length) {
  const uint8_t* bytes = peek(length);
  position_ += static_cast<uint32_t>(length);
  return bytes;
}

uint64_t CachedReader::readInto(uint8_t* out, uint64_t count) {
  uint64_t done = 0;
  if (const uint32_t held = heldAt(position_)) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, held));
    std::memcpy(out, window_.get() + (position_ - windowStart_), n);
    position_ += n;
    done = n;
  }
  if (count - done < kDirectRead || !file_) return done + CachedReaderBase::readInto(out + done, count - done);
  // What the window does not hold is read at the read position.
  const uint64_t from = position_;
  if (from > static_cast<uint64_t>(INT64_MAX) || !file_->seek(static_cast<int64_t>(from))) return done;
  uint64_t moved = 0;
  while (moved < count - done) {
    int32_t length = static_cast<int32_t>(std::min<uint64_t>(count - done - moved, 1u << 30));
    if (!file_->read(out + done + moved, &length) || length <= 0) break;
    moved += static_cast<uint64_t>(length);
  }
  position_ = from + moved;
  return done + moved;
}

}  // namespace vorlan::mp4
