// The portable build of the row code.
#include <cstddef>
#include <cstdint>

#include "conversion_table.h"

namespace pixconv::detail {
namespace portable {
#include "conversions.inc"
}  // namespace portable

const Entry* findPortable(int32_t source, int32_t target) {
  return portable::findIn<portable::ScalarStages>(source, target);
}

void splitV210Portable(const uint8_t* input, uint8_t* output, uint32_t width, uint32_t rows,
                       ptrdiff_t inputStride) {
  portable::splitRows(input, output, width, rows, inputStride);
}

}  // namespace pixconv::detail
