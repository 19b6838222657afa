// The picture description in the header of one ProRes frame.
#pragma once

#include <cstdint>

namespace trv {

struct ProResFrameHeader {
  int32_t pixelFormat = 0;  // a TRVPixelFormat: 0, 2, 3 or 7
  bool interlaced = false;
  int32_t width = 0;
  int32_t height = 0;
};

// The picture layout a ProRes frame decodes to, from its source pixel code
// (frame byte 25 >> 4) and chroma format code (byte 20 >> 6): 0 "2vuy" for
// 8-bit 4:2:2 sources only, 2 "v210" for every other 4:2:2 frame, 3 "r210"
// for 4:4:4 frames and 10-bit RGB sources, 7 "b64a" for 16-bit RGB sources.
int32_t proResPixelFormat(int sourceCode, int chroma);

// The bytes of a frame the header is read from: a caller that only wants
// the header reads these.
inline constexpr uint32_t kProResFrameHeaderBytes = 64;

// Reads the header of a frame of at least kProResFrameHeaderBytes; false
// (and nothing written) for a shorter or null frame.
bool parseProResFrameHeader(const uint8_t* frame, uint32_t size, int32_t* pixelFormat,
                            bool* interlaced, int32_t* width, int32_t* height);
bool parseProResFrameHeader(const uint8_t* frame, uint32_t size, ProResFrameHeader* header);

}  // namespace trv
