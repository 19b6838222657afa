#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "trv/glue/sample.h"

namespace trv {

// The heap pointer sits in the 8 bytes that lie 64 bytes before the
// returned address.
void* allocAlignedBuffer(size_t length) {
  if (length > SIZE_MAX - 127) return nullptr;
  auto* heap = static_cast<uint8_t*>(std::malloc(length + 127));
  if (heap == nullptr) return nullptr;
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(heap) + 127) & ~uintptr_t{63};
  auto* result = reinterpret_cast<uint8_t*>(aligned);
  std::memcpy(result - 64, &heap, sizeof(heap));
  return result;
}

void freeAlignedBuffer(void* buffer) {
  if (buffer == nullptr) return;
  void* heap = nullptr;
  std::memcpy(&heap, static_cast<uint8_t*>(buffer) - 64, sizeof(heap));
  std::free(heap);
}

}  // namespace trv
