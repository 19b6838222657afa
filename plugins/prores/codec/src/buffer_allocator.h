#pragma once
// The large buffers a coder keeps for as long as it lives (a picture's
// coefficients, source planes, the workers' scratch, slice codings) come
// from the engine's aligned buffers, which map large ones and keep the last
// freed for the next of about their size. From the heap, the next coder's
// would often land in another thread's arena than the last one's freed
// space, and a process that makes one coder after another would keep both
// resident.
#include <cstddef>
#include <cstdint>
#include <new>

#include "trv/glue/sample.h"

namespace prores {

template <typename T>
struct PrBufferAllocator {
  using value_type = T;
  static_assert(alignof(T) <= trv::kBufferAlignment);

  PrBufferAllocator() = default;
  template <typename U>
  PrBufferAllocator(const PrBufferAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* buffer = trv::allocAlignedBuffer(n * sizeof(T));
    if (buffer == nullptr) throw std::bad_alloc();
    return static_cast<T*>(buffer);
  }
  void deallocate(T* p, size_t) noexcept { trv::freeAlignedBuffer(p); }

  template <typename U>
  bool operator==(const PrBufferAllocator<U>&) const noexcept {
    return true;
  }
};

// A block of bytes for as long as this lives, not cleared.
class PrBlock {
 public:
  explicit PrBlock(size_t bytes) : data_(PrBufferAllocator<uint8_t>().allocate(bytes)) {}
  ~PrBlock() { trv::freeAlignedBuffer(data_); }
  PrBlock(PrBlock&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
  PrBlock(const PrBlock&) = delete;
  PrBlock& operator=(const PrBlock&) = delete;
  PrBlock& operator=(PrBlock&&) = delete;

  uint8_t* data() const { return data_; }

 private:
  uint8_t* data_;
};

}  // namespace prores
