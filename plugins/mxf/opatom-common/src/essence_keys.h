#pragma once
// The picture essence element keys an OP-Atom clip's picture is searched by,
// by the clip's codec and pixel format, and the row length its pictures are
// handed on with.
#include <cstdint>

#include "vorlan/mxf/ul.h"

namespace vorlan::opatom {

struct PictureKeys {
  int32_t codec, pixelFormat;  // pixel format -1: any
  mxf::UL first, second;       // second all zero: none
  int32_t rowNumerator, rowDenominator;  // row bytes = width x n / d; n 0: 1
};

// The keys of a codec (ProRes, DNxHD, DNxHR, uncompressed, IMX); null for a
// codec that has none (XDCAM, H.264 and others).
const PictureKeys* pictureKeysFor(int32_t codec, int32_t pixelFormat);

}  // namespace vorlan::opatom
