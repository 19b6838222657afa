#pragma once
// The picture description in the header of one DNxHD/DNxHR frame.
#include <cstdint>

namespace vorlan::bitstream {

// Does nothing for a frame shorter than 64 bytes; otherwise sets the
// interlaced flag and the compression id, and the pixel format where the
// header names one (else it is left as it was).
void parseDnxHeader(const uint8_t* frame, uint32_t length, int32_t* pixelFormat, int32_t* interlaced,
                    int32_t* compressionId);

}  // namespace vorlan::bitstream
