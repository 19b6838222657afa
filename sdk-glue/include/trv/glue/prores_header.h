// The picture description in the header of one ProRes frame.
#pragma once

#include <cstdint>

namespace trv {

struct ProResFrameHeader {
  int32_t pixelFormat = 0;  // a TRVPixelFormat: 0, 2, 3, 4 or 5
  bool interlaced = false;
  int32_t width = 0;
  int32_t height = 0;
};

// Reads the header of a frame of at least 64 bytes; false (and nothing
// written) for a shorter or null frame.
bool parseProResFrameHeader(const uint8_t* frame, uint32_t size, int32_t* pixelFormat,
                            bool* interlaced, int32_t* width, int32_t* height);
bool parseProResFrameHeader(const uint8_t* frame, uint32_t size, ProResFrameHeader* header);

}  // namespace trv
