#pragma once
// The growable list behind every list of the library. Every element access
// checks its index and raises "index %u of %u" past the count.
#include <cerrno>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "vorlan/mp4/mp4_error.h"

namespace vorlan::mp4 {

[[noreturn]] void MP4RaiseIndexError(uint32_t index, uint32_t count);
[[noreturn]] void MP4RaiseOutOfMemory();

template <typename T>
class MP4Array {
 public:
  uint32_t Size() const { return static_cast<uint32_t>(items_.size()); }
  bool Empty() const { return items_.empty(); }

  void Add(T value) {
    try {
      if (items_.size() == items_.capacity())
        items_.reserve(items_.capacity() < 2 ? 2 : items_.capacity() * 2);
      items_.push_back(std::move(value));
    } catch (const std::bad_alloc&) {
      MP4RaiseOutOfMemory();
    }
  }

  // Resizes to exactly count elements; added elements are value-initialised.
  void Resize(uint32_t count) {
    try {
      items_.resize(count);
      items_.shrink_to_fit();
    } catch (const std::bad_alloc&) {
      MP4RaiseOutOfMemory();
    } catch (const std::length_error&) {
      MP4RaiseOutOfMemory();
    }
  }

  T& operator[](uint32_t index) {
    if (index >= items_.size()) MP4RaiseIndexError(index, Size());
    return items_[index];
  }
  const T& operator[](uint32_t index) const {
    if (index >= items_.size()) MP4RaiseIndexError(index, Size());
    return items_[index];
  }

  void Delete(uint32_t index) {
    if (index >= items_.size()) MP4RaiseIndexError(index, Size());
    items_.erase(items_.begin() + index);
  }

  // Unchecked contiguous view, for the track's indexes.
  const T* Data() const { return items_.data(); }

  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<T> items_;
};

}  // namespace vorlan::mp4
