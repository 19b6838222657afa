#include "stored_column.h"

#include <algorithm>
#include <cerrno>

#include "vorlan/mp4/mp4_error.h"
#include "vorlan/mp4/mp4_reader.h"

namespace vorlan::mp4 {

MP4StoredIntegerColumn::MP4StoredIntegerColumn(const char* name, CachedReaderBase& reader, uint64_t position,
                                               uint32_t rowBytes, uint32_t fieldOffset, uint32_t width, uint32_t count)
    : MP4IntegerProperty(name),
      reader_(&reader),
      position_(position),
      rowBytes_(rowBytes),
      fieldOffset_(fieldOffset),
      width_(width),
      count_(count),
      bytes_(new uint8_t[size_t{std::min(count, kBlockRows)} * rowBytes]) {
  SetReadOnly(true);
}

void MP4StoredIntegerColumn::SetCount(uint32_t) { throw MP4Error(kMP4ErrorReadOnly, name_, "property is read-only"); }

void MP4StoredIntegerColumn::SetValue(uint64_t, uint32_t) {
  throw MP4Error(kMP4ErrorReadOnly, name_, "property is read-only");
}

void MP4StoredIntegerColumn::Fill(uint32_t block) const {
  const uint64_t first = uint64_t{block} * kBlockRows;
  const uint64_t bytes = std::min<uint64_t>(kBlockRows, count_ - first) * rowBytes_;
  block_ = UINT32_MAX;
  if (reader_->readAt(position_ + first * rowBytes_, bytes_.get(), bytes) != bytes)
    throw MP4Error(EIO, "MP4StoredIntegerColumn", "%s table cut short", name_ ? name_ : "");
  block_ = block;
}

uint64_t MP4StoredIntegerColumn::GetValue(uint32_t index) const {
  if (index >= count_) MP4RaiseIndexError(index, count_);
  const uint32_t block = index / kBlockRows;
  if (block != block_) Fill(block);
  const uint8_t* p = bytes_.get() + size_t{index % kBlockRows} * rowBytes_ + fieldOffset_;
  uint64_t value = 0;
  for (uint32_t i = 0; i < width_; ++i) value = value << 8 | p[i];
  return value;
}

}  // namespace vorlan::mp4
