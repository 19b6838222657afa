#pragma once
// The large buffers a coder keeps for as long as it lives (a picture's
// coefficients, source planes, the workers' scratch, slice codings) come
// from the engine's aligned buffers, which map large ones and keep the last
// freed for the next of about their size. From the heap, the next coder's
// would often land in another thread's arena than the last one's freed
// space, and a process that makes one coder after another would keep both
// resident.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "trv/glue/sample.h"

namespace prores {

// Has the kernel back the whole pages of a buffer about to be written in
// full at once, instead of one page fault per page as it is first written
// (a 1080p coefficient store is some two thousand pages, made by each of
// the coders a parallel encode starts). Only a hint: without it, or where
// the kernel does not know it, the pages come as they are touched.
inline void prPopulateForWriting(void* buffer, size_t bytes) {
#ifdef __linux__
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
  constexpr uintptr_t kPage = 4096;
  const uintptr_t first = (reinterpret_cast<uintptr_t>(buffer) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + bytes) & ~(kPage - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)buffer;
  (void)bytes;
#endif
}

// Makes room for n values in a vector whose values are all written next:
// when it must grow, its old values are dropped (not copied) and the new
// storage's pages are backed at once.
template <typename Vector>
void prMakeRoomToWrite(Vector& v, size_t n) {
  if (n <= v.capacity()) return;
  v = Vector();
  v.reserve(n);
  prPopulateForWriting(v.data(), n * sizeof(typename Vector::value_type));
}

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
