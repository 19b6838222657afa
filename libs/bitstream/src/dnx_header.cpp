#include "vorlan/bitstream/dnx_header.h"

namespace vorlan::bitstream {

void parseDnxHeader(const uint8_t* frame, uint32_t length, int32_t* pixelFormat, int32_t* interlaced,
                    int32_t* compressionId) {
  if (frame == nullptr || length < 64) return;
  const int32_t id = (frame[40] << 24) | (frame[41] << 16) | (frame[42] << 8) | frame[43];
  if (interlaced != nullptr) *interlaced = (frame[5] >> 1) & 1;
  if (compressionId != nullptr) *compressionId = id;
  if (pixelFormat == nullptr) return;
  const int32_t a = frame[33] >> 5;
  // 4:4:4 ids code RGB unless bit 0 of byte 44 (the colour transform) says
  // the components are Y'CbCr, as FFmpeg's dnxhd writes and reads them.
  if ((id == 1256 || id == 1270) && !(frame[44] & 1)) {
    *pixelFormat = a < 3 ? 3 : 4;
    return;
  }
  static const int32_t kByDepth[4] = {-1, 0, 2, 1};  // a = 1, 2, 3
  if (a >= 1 && a <= 3) *pixelFormat = kByDepth[a];
}

int32_t dnxFirstField(const uint8_t* frame, uint32_t length) {
  if (frame == nullptr || length < 6 || frame[0] != 0 || frame[1] != 0 || frame[2] != 2 || frame[3] != 0x80) return -1;
  if ((frame[5] & 2) == 0) return -1;
  return frame[5] & 1;
}

}  // namespace vorlan::bitstream
