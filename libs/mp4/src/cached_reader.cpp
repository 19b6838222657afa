#include "vorlan/mp4/cached_reader.h"

#include "trv/glue/file_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vorlan::mp4 {

namespace {

constexpr uint64_t kPage = 4096;
// The fill of a window that follows the reads of an analysis.
constexpr uint32_t kFollowFill = 131072;
// The least fill after a jump: a box header and, most often, a whole
// movie fragment's header ("moof") with the header of its "mdat".
constexpr uint32_t kJumpFill = 256;
// The least read ahead.
constexpr uint32_t kLeastAheadFill = 65536;

}  // namespace

uint32_t CachedReader::Window::heldAt(uint64_t position) const {
  if (position < start || position - start >= length) return 0;
  return static_cast<uint32_t>(length - (position - start));
}

CachedReader::CachedReader(trv::FileReader* file) { setFile(file); }

void CachedReader::setFile(trv::FileReader* file) {
  file_ = file;
  position_ = 0;
  fileSize_ = 0;
  readAhead_ = false;
  aheadFill_ = kCachedReaderWindow;
  for (Window& w : windows_) w.start = w.length = 0, w.used = w.served = 0, w.ahead = false;
  last_ = 0;
  if (!file_) return;
  fileSize_ = file_->size() > 0 ? static_cast<uint64_t>(file_->size()) : 0;
  refill(windows_[0], 0, kFollowFill);
}

bool CachedReader::refill(Window& window, uint64_t position, uint32_t wanted) {
  // Reading on from a window takes a follow fill (a whole window with read
  // ahead); after a jump only what is asked for, at least a box header's
  // neighbourhood, so that walking boxes far apart, or reading one track of
  // an interleaved movie whose other track is not read, reads little.
  // A position inside a window that asks for more than it holds (a block
  // peeked whole) is a jump too: only what is asked for is read.
  bool readingOn = false;
  for (const Window& w : windows_)
    readingOn = readingOn || (position >= w.start + w.length && position - (w.start + w.length) <= kPage);
  learnFrom(window);
  const bool ahead = readingOn && readAhead_;
  uint32_t fill = !readingOn ? std::max<uint32_t>(wanted, kJumpFill) : ahead ? aheadFill_ : kFollowFill;
  fill = std::clamp(fill, wanted, kCachedReaderWindow);
  // A long fill starts on a page boundary, as the file's pages lie in
  // memory: the kernel's copy runs fastest between equally aligned addresses.
  uint64_t start = readingOn ? position - position % kPage : position;
  if (position - start + wanted > kCachedReaderWindow) start = position;
  const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kCachedReaderWindow, position - start + fill));
  window.start = position;
  window.length = 0;
  window.served = 0;
  window.ahead = ahead;
  if (!file_ || position > static_cast<uint64_t>(INT64_MAX)) return false;
  if (!window.bytes) {
    window.bytes = {static_cast<uint8_t*>(std::aligned_alloc(kPage, kCachedReaderWindow)), std::free};
    if (!window.bytes) return false;
  }
  int32_t got = static_cast<int32_t>(length);
  const bool ok = file_->readAt(static_cast<int64_t>(start), window.bytes.get(), &got);
  window.start = start;
  window.length = ok && got > 0 ? static_cast<uint32_t>(got) : 0;
  window.used = ++uses_;
  return ok;
}

void CachedReader::learnFrom(const Window& window) {
  if (!window.ahead || window.length == 0) return;
  if (window.served * 2 < window.length) {
    aheadFill_ = std::max(kLeastAheadFill, aheadFill_ / 2);
  } else if (window.served * 8 >= uint64_t{7} * window.length) {
    aheadFill_ = std::min(kCachedReaderWindow, aheadFill_ * 2);
  }
}

CachedReader::Window* CachedReader::windowFor(uint64_t position, uint32_t wanted) {
  Window* oldest = &windows_[0];
  for (Window& w : windows_) {
    const uint32_t held = w.heldAt(position);
    // A window that reaches the end of the file holds all there is.
    if (held > 0 && (held >= wanted || w.start + w.length >= fileSize_)) {
      w.used = ++uses_;
      last_ = static_cast<size_t>(&w - windows_);
      return &w;
    }
    if (w.used < oldest->used) oldest = &w;
  }
  // The window that already holds the position is filled again from there,
  // so the other keeps its stream.
  for (Window& w : windows_)
    if (w.heldAt(position) > 0) oldest = &w;
  if (!file_) return nullptr;
  refill(*oldest, position, wanted);
  last_ = static_cast<size_t>(oldest - windows_);
  return oldest;
}

bool CachedReader::seek(uint64_t position) {
  // Only the read position moves: the windows keep what they hold (a seek
  // that restores a position costs nothing), and the next peek or read that
  // needs the file fills one there.
  position_ = position;
  return file_ && position <= static_cast<uint64_t>(INT64_MAX);
}

const uint8_t* CachedReader::peek(int32_t& length) {
  static const uint8_t kNothing = 0;
  if (length < 0) length = 0;
  const uint32_t wanted = std::min<uint32_t>(static_cast<uint32_t>(length), kCachedReaderWindow);
  Window* w = windowFor(position_, std::max<uint32_t>(wanted, 1));
  const uint32_t held = w != nullptr ? w->heldAt(position_) : 0;
  length = static_cast<int32_t>(std::min(held, wanted));
  if (held > 0) w->served += static_cast<uint32_t>(length);
  return held > 0 ? w->bytes.get() + (position_ - w->start) : &kNothing;
}

const uint8_t* CachedReader::read(int32_t& length) {
  const uint8_t* bytes = peek(length);
  position_ += static_cast<uint32_t>(length);
  return bytes;
}

uint64_t CachedReader::readInto(uint8_t* out, uint64_t count) {
  if (count == 0) return 0;
  // The common case, a field of a box: all of it in the window used last.
  if (Window& w = windows_[last_]; position_ >= w.start && count <= w.length &&
                                    position_ - w.start <= w.length - count) {
    std::memcpy(out, w.bytes.get() + (position_ - w.start), static_cast<size_t>(count));
    w.served += count;
    position_ += count;
    return count;
  }
  uint64_t done = 0;
  while (done < count) {
    // What a window holds is copied from it.
    Window* holding = nullptr;
    for (Window& w : windows_)
      if (w.heldAt(position_) > 0) holding = &w;
    if (holding == nullptr && count - done >= kDirectRead) break;
    const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(count - done, kCachedReaderWindow));
    if (holding == nullptr) holding = windowFor(position_, wanted);
    const uint32_t held = holding != nullptr ? holding->heldAt(position_) : 0;
    if (held == 0) return done;
    const uint32_t n = std::min(held, wanted);
    std::memcpy(out + done, holding->bytes.get() + (position_ - holding->start), n);
    holding->served += n;
    position_ += n;
    done += n;
  }
  if (done == count) return done;
  // A long run no window holds: straight from the file into out.
  const uint64_t direct = readAt(position_, out + done, count - done);
  position_ += direct;
  return done + direct;
}

uint64_t CachedReader::readAt(uint64_t position, uint8_t* out, uint64_t count) {
  uint64_t done = 0;
  while (file_ && done < count && position + done <= static_cast<uint64_t>(INT64_MAX)) {
    int32_t length = static_cast<int32_t>(std::min<uint64_t>(count - done, 1u << 30));
    if (!file_->readAt(static_cast<int64_t>(position + done), out + done, &length) || length <= 0) break;
    done += static_cast<uint64_t>(length);
  }
  return done;
}

}  // namespace vorlan::mp4
