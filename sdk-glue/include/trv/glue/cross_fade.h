// The cross-fade at the edges of an audio insert: over a short window the
// new PCM and the PCM the file already holds are mixed along a sin² ramp,
// the middle lowered a little for correlated signals, the result held
// within the window's peak.
#pragma once

#include <cstdint>

namespace trv {

inline constexpr uint32_t kCrossFadeMaxSamples = 2002;

// target and other: interleaved little-endian PCM of channels channels of
// bytesPerSample (1-4) bytes, 1-byte samples unsigned (offset 128); count
// samples per channel, at most 2002 used.
// channelFlags: one entry per channel, non-zero fades that channel. fadeIn
// moves the result from other to target, else from target to other. Only
// target is written.
void crossFadeAudio(uint8_t* target, const uint8_t* other, uint32_t count, uint32_t channels,
                    const int32_t* channelFlags, uint32_t bytesPerSample, bool fadeIn);

// No frame holds this many samples per channel (its byte size is an int32).
inline constexpr uint32_t kCrossFadeSampleBound = 0x80000000u;

// The samples of a fade of `frames` frames (a fraction or more) of a frame
// of frameSamples samples, as a whole count: negative and NaN lengths give
// 0, lengths at or past the bound give the bound, so that a caller's
// min() with its frame's samples always holds.
uint32_t crossFadeSamples(uint32_t frameSamples, float frames);

}  // namespace trv
