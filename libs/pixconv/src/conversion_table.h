// The types shared by the converter and the two builds of its row code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixconv::detail {

// One picture to convert.
struct Job {
  const uint8_t* in;
  ptrdiff_t inStride;
  uint8_t* out;
  ptrdiff_t outStride;
  int32_t width;
  int32_t height;
  uint16_t* scratch;  // room for 2 * (width + 48) components
};

// How a conversion covers its output.
enum class Cover : uint8_t {
  kAll,    // every pixel of every row; the converter blackens the padding
  kPlanes  // the two-plane target: the conversion fills the picture itself
};

struct Entry {
  int32_t source;
  int32_t target;
  void (*run)(const Job&);
  Cover cover;
};

// The conversion of a pair in one build, or null.
const Entry* findPortable(int32_t source, int32_t target);
const Entry* findSse41(int32_t source, int32_t target);

// splitV210Rows in the portable build.
void splitV210Portable(const uint8_t* input, uint8_t* output, uint32_t width, uint32_t rows,
                       ptrdiff_t inputStride);

}  // namespace pixconv::detail
