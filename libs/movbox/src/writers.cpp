/*
 * Gives the box writers a buffered file and a growing memory block to write to. In the file
 * writer, base_ is the file position of the first cached byte and fill_ the number of cached
 * bytes, so the next byte belongs at base_ + fill_. Moves and direct copies flush first to keep
 * that true. A nonzero endMark_ replaces the file's own size as the end, and failures gather in
 * healthy_.
 */
#include "vorlan/movbox/writers.h"

#include <algorithm>
#include <cstring>

namespace vorlan::movbox {

CachedFileWriter::CachedFileWriter(trv::FileWriter& file) : file_(file), cache_(new uint8_t[kCacheSize]) {}

CachedFileWriter::~CachedFileWriter() { flush(); }

// Pushes the mark forward when writing passes it; writing before the mark leaves it alone.
void CachedFileWriter::followEnd() {
  if (endMark_ != 0 && base_ + fill_ > endMark_) endMark_ = base_ + fill_;
}

// With 10 bytes of room left and a write of kCacheSize + 100, 10 bytes top up the cache, it is
// flushed, kCacheSize bytes go directly to the file, and the last 90 go round the loop into the
// empty cache.
bool CachedFileWriter::write(const void* data, uint32_t size) {
  if (data == nullptr || size == 0) return true;
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (true) {
    if (fill_ + size <= kCacheSize) {
      std::memcpy(cache_.get() + fill_, bytes, size);
      fill_ += size;
      followEnd();
      return true;
    }
    // An empty cache takes nothing of a large write: it goes to the file
    // as it is.
    if (fill_ != 0 && fill_ < kCacheSize) {
      const uint32_t head = kCacheSize - fill_;
      std::memcpy(cache_.get() + fill_, bytes, head);
      fill_ = kCacheSize;
      followEnd();
      bytes += head;
      size -= head;
    }
    if (!flush()) return false;
    if (size >= kCacheSize) {
      // Everything but the last partial block goes straight to the file.
      const uint32_t direct = size - size % kCacheSize;
      if (!file_.write(bytes, direct)) {
        healthy_ = false;
        return false;
      }
      base_ += direct;
      followEnd();
      bytes += direct;
      size -= direct;
    }
    if (size == 0) return true;
  }
}

// The flush must come first, since cached bytes belong before the copied ones.
bool CachedFileWriter::copyFrom(int descriptor, uint64_t offset, uint64_t length, const trv::FileIdentity* source) {
  if (length == 0) return true;
  if (!flush() || !file_.copyFrom(descriptor, int64_t(offset), length, source)) {
    healthy_ = false;
    return false;
  }
  base_ += int64_t(length);
  followEnd();
  return true;
}

bool CachedFileWriter::flush() {
  if (fill_ == 0) return true;
  const bool ok = file_.write(cache_.get(), fill_);
  if (!ok) healthy_ = false;
  base_ += fill_;
  fill_ = 0;
  if (endMark_ != 0 && endMark_ < base_) endMark_ = base_;
  return ok;
}

int64_t CachedFileWriter::end() {
  if (endMark_ != 0) return endMark_;
  // Appending at the end: the end is where the next byte goes.
  if (atEnd_) return base_ + fill_;
  flush();
  return file_.size();
}

// atEnd_ is cleared on a real move; otherwise end() would take the new position for the end of the
// file.
void CachedFileWriter::seek(int64_t position) {
  // Where the next byte goes already: the cache keeps filling.
  if (position == base_ + fill_) return;
  flush();
  if (position == base_) return;
  atEnd_ = false;
  if (!file_.seek(position)) healthy_ = false;
  base_ = position;
  fill_ = 0;
}

bool CachedFileWriter::seekToEnd() {
  // Already appending: the cache keeps filling without a system call.
  if (atEnd_ && endMark_ == 0) return healthy_;
  const bool ok = flush();
  if (endMark_ != 0) {
    if (base_ != endMark_ && !file_.seek(endMark_)) healthy_ = false;
    base_ = endMark_;
  } else {
    if (!file_.seekToEnd()) healthy_ = false;
    base_ = file_.size();
    atEnd_ = base_ >= 0;
  }
  fill_ = 0;
  return ok;
}

// From here on end() and seekToEnd() go by this position, not the file size. A position of 0 reads
// as no mark.
void CachedFileWriter::setEnd(int64_t position) {
  flush();
  endMark_ = position;
  atEnd_ = false;
  if (!file_.seek(position)) healthy_ = false;
  base_ = position;
  fill_ = 0;
}

// Overwrites in place and grows only when needed: 8 bytes written at position 4 of an 8-byte block
// extend it to 12. A gap before position_ is filled with zeros.
bool MemoryWriter::write(const void* data, uint32_t size) {
  if (data == nullptr || size == 0) return true;
  const size_t needed = size_t(position_) + size;
  if (bytes_.size() < needed) bytes_.resize(needed, 0);
  std::memcpy(bytes_.data() + position_, data, size);
  position_ += size;
  end_ = std::max(end_, position_);
  return true;
}

}  // namespace vorlan::movbox
