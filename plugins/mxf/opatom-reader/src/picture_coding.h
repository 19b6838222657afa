#pragma once
// What an OP-Atom picture track holds, from its descriptor's picture coding
// label and the file's essence container label, and the DNxHD / DNxHR
// quality and pixel format of a compression id.
#include <cstdint>

#include "vorlan/mxf/ul.h"

namespace vorlan::opatom {

struct PictureCoding {
  int32_t codec = -1;    // -1: no rule knows the essence
  int32_t quality = -1;  // DNxHD: from frame 0's compression id
  int32_t pixelFormat = 0;
  int32_t compressionId = 0;  // DNxHR: the id the coding label names
};

PictureCoding identifyPicture(const mxf::UL& coding, const mxf::UL& container);

// DNxHD quality by compression id and the rate numerator over 1000 (24000,
// 25000, 30000, 50000, 60000); -1 for other ids and rates.
int32_t dnxhdQuality(int32_t compressionId, int32_t rateNumerator);
int32_t dnxhrQuality(int32_t compressionId);
// 2 (v210; 1 at 12 and 6 at 16 bits of component depth), 3 (r210) or 0.
int32_t vc3PixelFormat(int32_t compressionId, int32_t componentDepth);

}  // namespace vorlan::opatom
