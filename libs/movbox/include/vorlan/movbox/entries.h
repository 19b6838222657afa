#pragma once
// Sample entries (video, sound, caption, time code) with their extension
// boxes, the choice of the video entry's code, and the colour and pixel
// aspect maps of the engine's values.
#include <cstdint>

#include "vorlan/movbox/track.h"

namespace vorlan::movbox {

// The four-character code of the video entry for a codec, quality, width,
// interlace and rate; "unkn" for combinations that have none.
uint32_t videoSampleEntryFormat(int32_t codec, int32_t quality, int32_t width, bool interlaced, float rate,
                                int32_t pixelFormat);

// Engine colour enums to ITU-T H.273 code points (2, unspecified, when not listed).
uint32_t h273Primaries(int32_t engineValue);
uint32_t h273Transfer(int32_t engineValue);
uint32_t h273Matrix(int32_t engineValue);
// Pixel aspect code of the engine to spacing; false (both 0) for unknown codes.
bool pixelAspectSpacing(int32_t code, uint32_t* h, uint32_t* v);

// DNxHR entry for wide pictures or the DNxHR compression ids.
bool usesDnxhrEntry(const TrakInfo& info);

AtomPtr makeVideoEntry(const TrakInfo& info);
// Extension boxes, exposed for their byte layouts.
AtomPtr makePasp(uint16_t width, uint16_t height, uint32_t hSpacing, uint32_t vSpacing);
AtomPtr makeColr(const TrakInfo& info);
AtomPtr makeFiel(int32_t interlace);
AtomPtr makeAres(uint16_t compressionId, uint16_t width, uint16_t height, int32_t interlace);
AtomPtr makeAdhr(uint16_t compressionId, int16_t bitDepth);

AtomPtr makeSoundEntry(const TrakInfo& info);
AtomPtr makeCaptionEntry();
AtomPtr makeTimecodeEntry(const TrakInfo& info);

}  // namespace vorlan::movbox
