#pragma once
// Property records the jobs and the core send: a zeroed record with an id,
// filled field by field at the byte offsets the record layout gives.
#include <cstring>

#include "trv/property.h"

namespace vorlan::jobs {

class Record {
 public:
  explicit Record(int32_t id) { record_.reset(id); }

  template <typename T>
  Record& at(size_t offset, T value) {
    record_.write(offset, value);
    return *this;
  }
  // A 64-bit value at offset 4, sign-extended.
  Record& value64(int64_t value) { return at<int64_t>(4, value); }
  // Bytes copied to offset, bounded by the record's end.
  Record& bytes(size_t offset, const void* data, size_t length) {
    if (data && offset < kPropertyRecordSize)
      std::memcpy(record_.bytes + offset, data, std::min(length, kPropertyRecordSize - offset));
    return *this;
  }

  TRVProperty* get() { return &record_; }
  operator TRVProperty*() { return &record_; }

 private:
  TRVProperty record_;
};

}  // namespace vorlan::jobs
