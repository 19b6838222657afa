#include "output_format.h"

#include <prores/prores.h>
#include <trv/glue/prores_header.h>
#include <trv/pixel_format.h>

namespace trvpr {

namespace {

// The codec layout whose bytes are the engine format's layout.
uint32_t layoutOf(int32_t format) {
  switch (format) {
    case kPixelFormatYuv10: return kPrV210;
    case kPixelFormatRgb10: return kPrR210;
    case kPixelFormatB64a: return kPrB64a;
    default: return kPr2vuy;
  }
}

}  // namespace

OutputFormat chooseOutputFormat(int sourceCode, int chroma) {
  const int32_t format = trv::proResPixelFormat(sourceCode, chroma);
  return {format, layoutOf(format)};
}

}  // namespace trvpr
