#pragma once
// A table column of big-endian integers left where they lie in the file:
// entries are read a block at a time when asked for, so a table as long as
// the movie costs a block of memory, not an entry per sample or chunk.
// Sequential look-ups read the file once per block; two blocks of the
// column's own field are held, so that two streams of look-ups (a reader
// and its look-ahead) keep theirs.
#include <cstdint>
#include <memory>

#include "vorlan/mp4/mp4_property.h"

namespace vorlan::mp4 {

class CachedReaderBase;

class MP4StoredIntegerColumn final : public MP4IntegerProperty {
 public:
  // count rows of rowBytes from position; the value is width bytes (4 or
  // 8) at fieldOffset in its row.
  MP4StoredIntegerColumn(const char* name, CachedReaderBase& reader, uint64_t position, uint32_t rowBytes,
                         uint32_t fieldOffset, uint32_t width, uint32_t count);
  MP4PropertyType GetType() const override { return width_ == 8 ? Integer64Property : Integer32Property; }
  uint32_t GetCount() const override { return count_; }
  // The entries stay in the file: they are neither resized nor rewritten.
  void SetCount(uint32_t count) override;
  void SetValue(uint64_t value, uint32_t index = 0) override;
  void Read(MP4File&, uint32_t) override {}
  uint64_t MinReadBits() const override { return uint64_t{width_} * 8; }
  // Raises MP4Error past the count or when the file no longer holds the entry.
  uint64_t GetValue(uint32_t index = 0) const override;

  static constexpr uint32_t kBlockRows = 1024;

 private:
  // The bytes of the block, read into the slot used less recently when
  // neither holds it.
  const uint8_t* Block(uint32_t block) const;

  CachedReaderBase* reader_;
  uint64_t position_;
  uint32_t rowBytes_, fieldOffset_, width_, count_;
  size_t blockBytes_;                 // the field of kBlockRows rows (fewer in a short table)
  std::unique_ptr<uint8_t[]> bytes_;  // two slots of blockBytes_, the field's bytes as in the file
  mutable uint32_t held_[2] = {UINT32_MAX, UINT32_MAX};  // the block each slot holds
  mutable uint32_t last_ = 0;                              // the slot that answered last
};

}  // namespace vorlan::mp4
