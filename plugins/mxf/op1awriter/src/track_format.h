#pragma once
// The essence flavour of the video track, from the job's video parameters.
#include <cstdint>

namespace vorlan::op1a {

// The track formats of the writer (picture 1-106, 112-122; sound 107-110;
// captions 111).
enum TrackFormat : int32_t {
  kFormatNone = -1,
  kFormatPcmAes3 = 107,
  kFormatPcmBwf = 108,
  kFormatD10Aes3 = 109,
  kFormatAac = 110,
  kFormatCaptions = 111,
};

// codec and quality as the job gives them; height already halved for
// interlaced pictures; -1 when the combination is not supported.
int32_t selectTrackFormat(int32_t codec, int32_t quality, int32_t height, int32_t pixelFormat,
                          int32_t rateNumerator, int32_t rateDenominator);

}  // namespace vorlan::op1a
