// Reads and writes of one field of a packed record, by byte offset.
#pragma once

#include <cstdint>
#include <cstring>

namespace vorlan::enginecaptions {

template <typename T>
T loadField(const uint8_t* record, size_t offset) {
  T value;
  std::memcpy(&value, record + offset, sizeof(T));
  return value;
}

template <typename T>
void storeField(uint8_t* record, size_t offset, T value) {
  std::memcpy(record + offset, &value, sizeof(T));
}

}  // namespace vorlan::enginecaptions
