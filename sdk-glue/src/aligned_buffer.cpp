#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "sanitized_build.h"
#include "trv/glue/sample.h"

namespace trv {

namespace {

// Large buffers (a frame's coded picture, an encoder's output budget, a
// picture) are made and freed once a frame, mostly on different threads.
// From the heap they fragment it as a run goes on, and the memory of a long
// run creeps up; as mappings of their own each would fault in fresh pages
// every frame. So they are mapped, and the last ones freed (up to 32 of
// them, 256 MiB) are kept for the next of about their size: what stays
// resident is what the frames in flight hold plus those kept, however long
// the run. Sanitizer builds keep every buffer on the heap, where the
// sanitizer watches it.
constexpr bool kMapLargeBuffers = !kSanitizedBuild;

constexpr size_t kMappedFrom = 256 << 10;
// Mappings come in steps of this size, so that buffers of nearly one size
// (a stream's coded frames) fit each other's.
constexpr size_t kMappingStep = 64 << 10;
constexpr size_t kKeptMappings = 32;
constexpr size_t kKeptBytes = 256 << 20;

// Every buffer's 64 bytes before its start: the heap block's address, or
// for a mapping its own address with the low bit set, then its length.
struct Header {
  uintptr_t origin;
  size_t mappedLength;
};
static_assert(sizeof(Header) <= kBufferAlignment);
constexpr uintptr_t kMappedBit = 1;

class KeptMappings {
 public:
  // A kept mapping of at least `length` bytes and not a quarter more, or null.
  void* take(size_t length, size_t* mappedLength) {
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = count_; i-- > 0;) {
      if (kept_[i].length < length || kept_[i].length > length + length / 4) continue;
      void* pages = kept_[i].pages;
      *mappedLength = kept_[i].length;
      bytes_ -= kept_[i].length;
      kept_[i] = kept_[--count_];
      return pages;
    }
    return nullptr;
  }

  // Keeps a mapping given back; the oldest kept ones make room, and what
  // does not fit is unmapped, as is everything once this code is unloaded.
  void giveBack(void* pages, size_t length) {
    Kept dropped[kKeptMappings + 1];
    size_t drops = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (closed_ || length > kKeptBytes) {
        dropped[drops++] = {pages, length};
      } else {
        while (count_ > 0 && (count_ == kKeptMappings || bytes_ + length > kKeptBytes)) {
          dropped[drops++] = kept_[0];
          bytes_ -= kept_[0].length;
          std::memmove(kept_, kept_ + 1, (count_ - 1) * sizeof(Kept));
          --count_;
        }
        kept_[count_++] = {pages, length};
        bytes_ += length;
      }
    }
    for (size_t i = 0; i < drops; ++i) ::munmap(dropped[i].pages, dropped[i].length);
  }

  // Unmaps the kept mappings; those given back later are unmapped at once.
  void close() {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    for (size_t i = 0; i < count_; ++i) ::munmap(kept_[i].pages, kept_[i].length);
    count_ = 0;
    bytes_ = 0;
  }

 private:
  struct Kept {
    void* pages = nullptr;
    size_t length = 0;
  };
  std::mutex lock_;
  Kept kept_[kKeptMappings];
  size_t count_ = 0;
  size_t bytes_ = 0;
  bool closed_ = false;
};

// Never destroyed, and not on the heap: buffers may be freed by threads
// still running at exit. Only the kept mappings go when this code is
// unloaded (each plug-in carries its own copy) or the process ends.
KeptMappings& keptMappings() {
  alignas(KeptMappings) static unsigned char storage[sizeof(KeptMappings)];
  static KeptMappings* kept = new (storage) KeptMappings;
  return *kept;
}

struct UnmapKeptAtUnload {
  ~UnmapKeptAtUnload() { keptMappings().close(); }
} unmapKeptAtUnload;

void* mappedBuffer(size_t length) {
  if (length > SIZE_MAX - kBufferAlignment - kMappingStep) return nullptr;
  const size_t wanted = (length + kBufferAlignment + kMappingStep - 1) / kMappingStep * kMappingStep;
  size_t mapped = 0;
  void* pages = keptMappings().take(wanted, &mapped);
  if (pages == nullptr) {
    pages = ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return nullptr;
    mapped = wanted;
  }
  const Header header{reinterpret_cast<uintptr_t>(pages) | kMappedBit, mapped};
  std::memcpy(pages, &header, sizeof(header));
  return static_cast<uint8_t*>(pages) + kBufferAlignment;
}

}  // namespace

// The header sits in the 64 bytes before the returned address.
void* allocAlignedBuffer(size_t length) {
  if (kMapLargeBuffers && length >= kMappedFrom) return mappedBuffer(length);
  if (length > SIZE_MAX - 127) return nullptr;
  auto* heap = static_cast<uint8_t*>(std::malloc(length + 127));
  if (heap == nullptr) return nullptr;
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(heap) + 127) & ~uintptr_t{63};
  auto* result = reinterpret_cast<uint8_t*>(aligned);
  const Header header{reinterpret_cast<uintptr_t>(heap), 0};
  std::memcpy(result - kBufferAlignment, &header, sizeof(header));
  return result;
}

void freeAlignedBuffer(void* buffer) {
  if (buffer == nullptr) return;
  Header header{};
  std::memcpy(&header, static_cast<uint8_t*>(buffer) - kBufferAlignment, sizeof(header));
  if ((header.origin & kMappedBit) != 0) {
    keptMappings().giveBack(reinterpret_cast<void*>(header.origin & ~kMappedBit), header.mappedLength);
    return;
  }
  std::free(reinterpret_cast<void*>(header.origin));
}

}  // namespace trv
