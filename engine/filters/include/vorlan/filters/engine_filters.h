// The engine's own chain filters: colour-space conversion, scaling, the 3D
// look-up table, the burn-in, the audio processor and the audio levels filter. Each
// factory makes a filter with reference count 1 into *out and returns 0; 2
// when out is null; 1 when memory runs out (out null).
#pragma once

#include <cstdint>

#include <trv/filter.h>
#include <trv/status.h>

namespace vorlan::filters {

// Converts every picture from sourceFormat to targetFormat (pixel-format ids).
TRVStatus createCscFilter(TRVFilter** out, int32_t sourceFormat, int32_t targetFormat);

// Fits pictures of the source size into frames of the target size, keeping
// their aspect once property 35 sets the output size.
TRVStatus createScaleFilter(TRVFilter** out, int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth,
                            int32_t targetHeight, int32_t pixelFormat, int32_t interlaced);

// Applies the cube file named by property 40 to every picture.
TRVStatus createLutFilter(TRVFilter** out);

// Draws the text, callback and image items of properties 99, 100 and 101
// into every picture of the working format of property 0, with the font
// packs the items name.
TRVStatus createBurnsFilter(TRVFilter** out);
// The working pixel format the burn-in filter draws on for a target pixel
// format: 0, 2, 3, 4 or 5; -1 for a format it cannot draw on.
int32_t burnInPixelClass(int32_t format);

// Rebuilds each frame's audio into channelsOut channels of bytesOut bytes,
// routed by property 8.
TRVStatus createAudioProcessor(TRVFilter** out, uint32_t bytesIn, uint32_t bytesOut, uint32_t channelsIn,
                               uint32_t channelsOut);

// Attaches each channel's peak and RMS level to the frame's audio.
TRVStatus createAudioLevels(TRVFilter** out, uint32_t bytesPerSample, uint32_t channels);

// The pixel format a decoder of codec delivers for a file of that colour
// space and wrapper kind.
int32_t decodedPixelFormat(int32_t codec, int32_t colourSpace, int32_t wrapperKind);
// The pixel format in which a picture of format is shown.
int32_t displayPixelFormat(int32_t format);
// The converter code of a pixel-format id.
int32_t toInternalPixelFormat(int32_t externalId);

}  // namespace vorlan::filters
