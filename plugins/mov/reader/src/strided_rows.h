#pragma once
// Copies rows between buffers of different strides.
#include <cstdint>
#include <cstring>

namespace vorlan::mov {

// rowBytes 0 copies sourceStride bytes per row.
inline void copyStridedRows(const uint8_t* source, uint8_t* destination, uint32_t sourceStride,
                            uint32_t destinationStride, uint32_t rows, uint32_t rowBytes) {
  const uint32_t n = rowBytes == 0 ? sourceStride : rowBytes;
  for (uint32_t r = 0; r < rows; ++r)
    std::memcpy(destination + uint64_t{r} * destinationStride, source + uint64_t{r} * sourceStride, n);
}

}  // namespace vorlan::mov
