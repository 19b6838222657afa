#pragma once
// The OP-Atom essence types: what classifyEssence makes of a target's codec,
// quality, stored height, pixel format and rate, and the track kind each
// type is written by.
#include <cstdint>

namespace vorlan::opatom {

inline constexpr int32_t kEssencePcm = 107;

enum class TrackKind { None, Xdcam, Imx, Avci, Dnx, ProRes, Pcm };

// The essence type of a picture target, or -1.
int32_t classifyEssence(int32_t codec, int32_t quality, uint32_t storedHeight, int32_t pixelFormat,
                        int32_t rateNumerator, int32_t rateDenominator);

// The track kind of a picture essence type (Pcm only for kEssencePcm as a
// sound type); None when no track writes it.
TrackKind trackKindOf(int32_t essenceType, bool sound);

// The rate rounded to whole frames per second as the writer counts it
// (single precision: 29.97 gives 30); 0 for a zero denominator.
int32_t roundedRate(int32_t numerator, int32_t denominator);

}  // namespace vorlan::opatom
