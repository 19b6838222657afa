#include "profiles.h"

#include <prores/prores.h>
#include <trv/glue/field_order.h>
#include <trv/pixel_format.h>

namespace trvpr {

ProfileChoice profileByIndex(int32_t index) {
  static constexpr ProfileChoice kProfiles[6] = {
      {kPrApco, "Proxy"}, {kPrApcn, "SQ"}, {kPrApcs, "LT"}, {kPrApch, "HQ"}, {kPrAp4h, "4444"}, {kPrAp4x, "XQ"},
  };
  return index >= 0 && index < 6 ? kProfiles[index] : kProfiles[3];
}

uint32_t sourceLayout(int32_t pixelFormat) {
  switch (pixelFormat) {
    case -1:
    case kPixelFormatYuv8: return kPr2vuy;
    case kPixelFormatYuv10: return kPrV210;
    case kPixelFormatRgb10: return kPrR210;
    case kPixelFormatRgb10Dpx:
    case kPixelFormatRgb10Le: return kPrR10k;
    case kPixelFormatRgb12:
    case kPixelFormatRgb16:
    case kPixelFormatB64a: return kPrB64a;
    default: return 0;
  }
}

bool swapsToB64a(int32_t pixelFormat) { return pixelFormat == kPixelFormatRgb12 || pixelFormat == kPixelFormatRgb16; }

bool swapsToR10k(int32_t pixelFormat) { return pixelFormat == kPixelFormatRgb10Le; }

int32_t interlaceMode(int32_t interlaced, int32_t width, int32_t height) {
  // A single row has no second field to code.
  if (interlaced == 0 || height < 2) return 0;
  if (trv::interlaceCodeOrder(interlaced) == trv::FieldOrder::kBottomFirst) return 2;
  return width == 720 && height == 486 ? 2 : 1;
}

}  // namespace trvpr
