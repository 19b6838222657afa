// Which pixel formats decoders deliver and displays show.
#include <pixconv/pixel_converter.h>

#include "vorlan/filters/engine_filters.h"

namespace vorlan::filters {

namespace {

struct DecodedFormat {
  int32_t codec;
  int32_t colourSpace;
  int32_t wrapperKind;  // -1: any
  int32_t format;
};

constexpr int32_t kAny = -1;

constexpr DecodedFormat kDecodedFormats[] = {
    {0, 4, kAny, 7}, {0, 5, kAny, 7},                    // ProRes 4444: b64a
    {2, 1, kAny, 6}, {3, 1, kAny, 6},                    // DNxHD/HR 4:2:2 16-bit
    {2, 3, kAny, 5}, {2, 4, kAny, 5}, {3, 3, kAny, 5}, {3, 4, kAny, 5},
    {4, 2, 4, 11},   {4, 2, 11, 11},                     // uncompressed 10-bit 4:2:2 in OP-Atom
    {4, 3, 4, 10},   {4, 3, 11, 10}, {4, 3, 15, 9},       // uncompressed RGB: OP-Atom, DPX
};

}  // namespace

int32_t decodedPixelFormat(int32_t codec, int32_t colourSpace, int32_t wrapperKind) {
  for (const DecodedFormat& d : kDecodedFormats) {
    if (d.codec == codec && d.colourSpace == colourSpace && (d.wrapperKind == kAny || d.wrapperKind == wrapperKind)) {
      return d.format;
    }
  }
  return colourSpace;
}

int32_t displayPixelFormat(int32_t format) { return format == 13 ? 4 : format; }

int32_t toInternalPixelFormat(int32_t externalId) { return pixconv::toConverterCode(externalId); }

}  // namespace vorlan::filters
