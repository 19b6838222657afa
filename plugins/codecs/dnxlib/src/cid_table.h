// The VC-3 compression ids this library codes: picture size, bit depth,
// scan, frame bytes and how FFmpeg's dnxhd encoder is asked for each.
#pragma once

#include <cstdint>

#include "vorlan/bitstream/picture_limits.h"

namespace trv::dnx {

struct CidRow {
  int32_t cid;
  int32_t width, height;  // 0: any size (DNxHR)
  int32_t bitDepth;
  bool interlaced;
  bool chroma444;
  int32_t megabits;        // a bit rate FFmpeg's table lists for the id (DNxHD)
  int32_t frameBytes;      // DNxHD: fixed
  int32_t packetScale;     // DNxHR: frame bytes per 255 macroblocks
  const char* profile;     // FFmpeg's "profile" option
};

// The widest and tallest picture the library codes.
using vorlan::bitstream::kMaxPictureSide;

// Null for an id not coded here.
const CidRow* findCid(int32_t cid);

// Bytes of one coded frame of that id and size; 0 for an unknown id or a
// DNxHR picture size the library does not code.
uint32_t frameBytes(const CidRow& row, int32_t width, int32_t height);

}  // namespace trv::dnx
