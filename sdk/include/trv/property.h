// The property record: a byte-packed 32-bit id followed by the id's payload.
//
// Payload fields sit at fixed, often unaligned offsets (pointers at 12, 20,
// 33 ...), so they are read and written only by copying bytes: either one
// field at an offset (read/write) or a whole payload struct from
// trv/property_payloads.h (get/put). Senders build records zeroed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "trv/property_ids.h"

inline constexpr size_t kPropertyRecordSize = 2052;
inline constexpr size_t kPropertyPayloadOffset = 4;

struct TRVProperty {
  unsigned char bytes[kPropertyRecordSize];

  int32_t id() const { return read<int32_t>(0); }
  void setId(int32_t id) { write<int32_t>(0, id); }

  // Zeroes the record and sets its id.
  void reset(int32_t id) {
    std::memset(bytes, 0, sizeof(bytes));
    setId(id);
  }

  template <typename T>
  T read(size_t offset) const {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    if (offset <= kPropertyRecordSize && sizeof(T) <= kPropertyRecordSize - offset) {
      std::memcpy(&value, bytes + offset, sizeof(T));
    }
    return value;
  }

  template <typename T>
  void write(size_t offset, T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (offset <= kPropertyRecordSize && sizeof(T) <= kPropertyRecordSize - offset) {
      std::memcpy(bytes + offset, &value, sizeof(T));
    }
  }

  // The low 32 bits of a value stored at 4, whether as 32 or 64 bits.
  int32_t value32() const { return read<int32_t>(kPropertyPayloadOffset); }
  int64_t value64() const { return read<int64_t>(kPropertyPayloadOffset); }

  // A whole payload struct P (which begins with the id at offset 0).
  template <typename P>
  P get() const {
    static_assert(std::is_trivially_copyable_v<P> && sizeof(P) <= kPropertyRecordSize);
    P payload;
    std::memcpy(static_cast<void*>(&payload), bytes, sizeof(P));
    return payload;
  }

  // Zeroes the record, then stores the payload and its id.
  template <typename P>
    requires requires { P::kId; }
  void put(const P& payload) {
    static_assert(std::is_trivially_copyable_v<P> && sizeof(P) <= kPropertyRecordSize);
    std::memset(bytes, 0, sizeof(bytes));
    std::memcpy(bytes, static_cast<const void*>(&payload), sizeof(P));
    setId(P::kId);
  }
};

static_assert(sizeof(TRVProperty) == kPropertyRecordSize);
static_assert(alignof(TRVProperty) == 1);
static_assert(std::is_trivially_copyable_v<TRVProperty>);

namespace trv {

// A zeroed record with an id.
inline TRVProperty makeProperty(int32_t id) {
  TRVProperty record;
  record.reset(id);
  return record;
}

// A zeroed record holding a payload.
template <typename P>
  requires requires { P::kId; }
TRVProperty makeProperty(const P& payload) {
  TRVProperty record;
  record.put(payload);
  return record;
}

}  // namespace trv
