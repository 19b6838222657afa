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

// How many pixels of a row a conversion produces.
enum class Cover : uint8_t {
  kAll,         // every pixel
  kWhole6,      // whole groups of 6
  kWhole8,      // whole groups of 8
  kWhole12,     // whole groups of 12
  kSplitV210,   // whole groups of 12, and at width 1280 a last group of 8
  kBgraToV210,  // whole groups of 12, then a remaining 8 or 4 completed with black
  kCeil6,       // every pixel, the last group of 6 completed with black
  kPlanes       // the two-plane target: the conversion fills the picture itself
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

// Pixels of a row that a conversion covers.
int32_t coveredPixels(Cover cover, int32_t width);

}  // namespace pixconv::detail
