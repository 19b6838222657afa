#include "trv/glue/rows.h"

#include <cstring>

namespace trv {

void copyRows(const uint8_t* source, size_t sourceStride, uint8_t* destination, size_t destinationStride,
              size_t rowBytes, size_t rows) {
  if (sourceStride == rowBytes && destinationStride == rowBytes) {
    std::memcpy(destination, source, rowBytes * rows);
    return;
  }
  const size_t padding = destinationStride > rowBytes ? destinationStride - rowBytes : 0;
  for (size_t y = 0; y < rows; ++y) {
    uint8_t* row = destination + y * destinationStride;
    std::memcpy(row, source + y * sourceStride, rowBytes);
    if (padding != 0) std::memset(row + rowBytes, 0, padding);
  }
}

void convertRows(const uint8_t* source, size_t sourceStride, uint8_t* destination, size_t destinationStride,
                 size_t destinationRowBytes, size_t rows, int32_t width, RowConversion convert) {
  const size_t padding = destinationStride > destinationRowBytes ? destinationStride - destinationRowBytes : 0;
  for (size_t y = 0; y < rows; ++y) {
    uint8_t* row = destination + y * destinationStride;
    convert(source + y * sourceStride, row, width);
    if (padding != 0) std::memset(row + destinationRowBytes, 0, padding);
  }
}

}  // namespace trv
