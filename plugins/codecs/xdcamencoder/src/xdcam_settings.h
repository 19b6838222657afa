// What a quality id, a picture size and a frame rate make of an XDCAM
// stream: the compressor name, the chroma format, the bit rates, the GOP.
#pragma once

#include <cstdint>
#include <string>

namespace trv::xdcam {

struct XdcamFormat {
  std::string compressorName;  // "XDCAM HD50"
  bool chroma422;
  int64_t bitRate;       // the average, bits per second
  int64_t maxRate;       // equal to bitRate for constant-rate families
  int64_t bufferBits;    // video buffering verifier size
  int32_t codedWidth;    // 1440 for the 1440-pixel families, else the picture's width
  int32_t level;         // MPEG-2 level: 4 High, 6 High-1440 (with profile 4:2:2, 2 is High)
};

XdcamFormat xdcamFormat(int32_t quality, int32_t width, bool reducedRate);

// The frame rate as a 32-bit float, as the quality tables read it.
float frameRate(uint32_t numerator, uint32_t denominator);
// The GOP length: 15 from 29 to 30 and from 59 up, else 12.
int32_t gopLength(float rate);

// Whether a coded picture starts with a GOP header whose closed_gop flag is set.
bool isClosedGopPicture(const uint8_t* bytes, size_t size);

}  // namespace trv::xdcam
