// The compression id of a DNx target from its codec, quality, picture
// height, scan and frame rate.
#pragma once

#include <cstdint>

namespace trv::dnx {

struct IdQuery {
  int32_t codec;  // 3 DNxHR, anything else DNxHD
  int32_t quality;
  int32_t height;
  bool interlaced;
  int32_t rateNumerator, rateDenominator;
  bool rgb;  // the picture's pixel format is not a YUV one
};

// -1 when no id fits; warned is set when the quality is outside the codec's range.
int32_t findId(const IdQuery& q, bool* warned);

}  // namespace trv::dnx
