#pragma once
// The picture description in the header of one DNxHD/DNxHR frame.
#include <cstdint>

namespace vorlan::bitstream {

// Does nothing for a frame shorter than 64 bytes; otherwise sets the
// interlaced flag and the compression id, and the pixel format where the
// header names one (else it is left as it was).
void parseDnxHeader(const uint8_t* frame, uint32_t length, int32_t* pixelFormat, int32_t* interlaced,
                    int32_t* compressionId);

// The field an interlaced frame's first header codes: 0 the top field, 1 the
// bottom; -1 for a progressive frame and for bytes that are no DNx header
// (the prefix 00 00 02 80, a version byte, then the field bits in byte 5).
int32_t dnxFirstField(const uint8_t* frame, uint32_t length);

}  // namespace vorlan::bitstream
