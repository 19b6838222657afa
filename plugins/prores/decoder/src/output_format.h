#pragma once
// The picture layout a ProRes decode produces, from the first frame's header.
#include <cstdint>

namespace trvpr {

struct OutputFormat {
  int32_t pixelFormat;  // TRVPixelFormat
  uint32_t layout;      // the codec's PrPixelLayout
};

// sourceCode: the header's source pixel code (0-15); chroma: its chroma code.
OutputFormat chooseOutputFormat(int sourceCode, int chroma);

}  // namespace trvpr
