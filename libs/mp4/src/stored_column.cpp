/*
 * Serves integers of a table from the file through a small cache of raw blocks. GetValue finds the
 * block of an index, takes it from the slot used last or from Block, and swaps the value's bytes
 * on the way out. Look-ups are const but change the slots, so two threads must not share a column
 * without a lock. The reader is not owned and must outlive the column.
 */
#include "stored_column.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vorlan/mp4/mp4_error.h"
#include "vorlan/mp4/mp4_reader.h"

namespace vorlan::mp4 {

// Reads nothing yet. A slot has room for the smaller of the count and 1024 rows: 10 rows of 4
// bytes take 40 bytes a slot, 5000 rows take 4096.
MP4StoredIntegerColumn::MP4StoredIntegerColumn(const char* name, CachedReaderBase& reader, uint64_t position,
                                               uint32_t rowBytes, uint32_t fieldOffset, uint32_t width, uint32_t count)
    : MP4IntegerProperty(name),
      reader_(&reader),
      position_(position),
      rowBytes_(rowBytes),
      fieldOffset_(fieldOffset),
      width_(width),
      count_(count),
      blockBytes_(size_t{std::min(count, kBlockRows)} * width),
      bytes_(new uint8_t[2 * blockBytes_]) {
  SetReadOnly(true);
}

void MP4StoredIntegerColumn::SetCount(uint32_t) { throw MP4Error(kMP4ErrorReadOnly, name_, "property is read-only"); }

void MP4StoredIntegerColumn::SetValue(uint64_t, uint32_t) {
  throw MP4Error(kMP4ErrorReadOnly, name_, "property is read-only");
}

// A miss overwrites the slot that did not answer last, so a pointer returned for that slot earlier
// then shows other rows. The block must start below count_, which GetValue ensures.
const uint8_t* MP4StoredIntegerColumn::Block(uint32_t block) const {
  for (uint32_t slot : {last_, 1 - last_}) {
    if (held_[slot] == block) {
      last_ = slot;
      return bytes_.get() + slot * blockBytes_;
    }
  }
  const uint32_t slot = 1 - last_;
  uint8_t* field = bytes_.get() + slot * blockBytes_;
  const uint64_t first = uint64_t{block} * kBlockRows;
  // The last block may be short: with 2500 rows block 2 starts at 2048 and has 452.
  const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(kBlockRows, count_ - first));
  // Unmarked until the read is complete, so a failure midway cannot leave partial bytes under a
  // valid block number.
  held_[slot] = UINT32_MAX;
  auto cutShort = [&] { return MP4Error(EIO, "MP4StoredIntegerColumn", "%s table cut short", name_ ? name_ : ""); };
  if (rowBytes_ == width_) {
    const uint64_t length = uint64_t{rows} * width_;
    if (reader_->readAt(position_ + first * width_, field, length) != length) throw cutShort();
  } else {
    // Rows of several fields go through a buffer (a whole block of rows in
    // one read for rows of up to 16 bytes); the field is kept.
    uint8_t buffer[16384];
    if (rowBytes_ > sizeof buffer) throw cutShort();
    // Rows of 12 bytes fit 1365 to a read, so one is enough; rows of 24 bytes fit 682, so a full
    // block takes reads of 682 and 342 rows.
    const uint32_t perRead = sizeof buffer / rowBytes_;
    for (uint32_t done = 0; done < rows;) {
      const uint32_t n = std::min(perRead, rows - done);
      const uint64_t length = uint64_t{n} * rowBytes_;
      if (reader_->readAt(position_ + (first + done) * rowBytes_, buffer, length) != length) throw cutShort();
      for (uint32_t r = 0; r < n; ++r)
        std::memcpy(field + size_t{done + r} * width_, buffer + size_t{r} * rowBytes_ + fieldOffset_, width_);
      done += n;
    }
  }
  held_[slot] = block;
  last_ = slot;
  return field;
}

uint64_t MP4StoredIntegerColumn::GetValue(uint32_t index) const {
  if (index >= count_) MP4RaiseIndexError(index, count_);
  const uint32_t block = index / kBlockRows;
  const uint8_t* bytes = held_[last_] == block ? bytes_.get() + last_ * blockBytes_ : Block(block);
  const uint8_t* p = bytes + size_t{index % kBlockRows} * width_;
  // Any width other than 4 is handled as 8. The copy avoids an unaligned load, and the swap turns
  // the file's byte order into that of a little-endian machine.
  if (width_ == 4) {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return __builtin_bswap32(value);
  }
  uint64_t value;
  std::memcpy(&value, p, 8);
  return __builtin_bswap64(value);
}

}  // namespace vorlan::mp4
