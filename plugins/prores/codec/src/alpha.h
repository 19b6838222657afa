#pragma once
// Lossless run coding of the alpha plane of one slice.
#include <cstddef>
#include <cstdint>

namespace prores {

// Codes rows x (columns + padding) 16-bit samples (alphaType 2) or their
// values below 256 (alphaType 1); padding columns repeat the row's last
// sample. Returns the bytes written; room must hold the bound (3 bytes a
// sample). opaque: every sample is the maximum.
size_t prEncodeAlpha(const uint16_t* samples, ptrdiff_t strideSamples, int columns, int padding, int rows,
                     int alphaType, uint8_t* out, size_t room, bool* opaque);

// Fills samplesPerRow x rows values (raw stream values: 0-255 or 0-65535);
// never fails. Returns whether every value is the maximum.
bool prDecodeAlpha(const uint8_t* data, size_t length, int alphaType, uint16_t* out, int samplesPerRow, int rows);

}  // namespace prores
