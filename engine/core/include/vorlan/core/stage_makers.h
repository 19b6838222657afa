#pragma once
// The engine's own chain stages that the core builds into chains: colour
// conversion, scale, LUT, burn-in and the audio processor, and the pixel
// format rules that pick the conversions. A maker leaves its out pointer
// null when it cannot make the stage; callers judge by the pointer.
#include <cstdint>

#include "trv/filter.h"

namespace vorlan::core {

struct StageMakers {
  TRVStatus (*colorConversion)(TRVFilter** out, int32_t sourceFormat, int32_t targetFormat) = nullptr;
  TRVStatus (*scale)(TRVFilter** out, int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth,
                     int32_t targetHeight, int32_t targetFormat, int32_t interlaced) = nullptr;
  TRVStatus (*lut)(TRVFilter** out) = nullptr;
  TRVStatus (*burnIn)(TRVFilter** out) = nullptr;
  TRVStatus (*audioProcessor)(TRVFilter** out, int32_t sourceBytes, int32_t targetBytes, int32_t sourceChannels,
                              int32_t targetChannels) = nullptr;
  // The pixel format a decoder of (codec, colour space, wrapper) delivers.
  int32_t (*decodedPixelFormat)(int32_t codec, int32_t colorSpace, int32_t wrapper) = nullptr;
  // The pixel class the burn-in filter draws on for a target format.
  int32_t (*burnInPixelClass)(int32_t format) = nullptr;
  // The audio levels filter of a layout, and the format a picture is shown
  // in (the players' stages).
  TRVStatus (*audioLevels)(TRVFilter** out, int32_t bytesPerSample, int32_t channels) = nullptr;
  int32_t (*displayPixelFormat)(int32_t format) = nullptr;
};

// The engine filters' makers.
StageMakers engineStageMakers();

}  // namespace vorlan::core
