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
  int32_t level;         // MPEG-2 level: 4 High, 6 High-1440 (with profile 4:2:2: 2 High, 5 Main)
  bool intraOnly = false;
  int32_t padTop = 0;    // blank lines above the picture (IMX's 608- and 512-line frames)
  bool frameBuffer = false;  // the buffer holds one frame: every coded frame has the same size
  // The colour description of the sequence display extension (ISO/IEC
  // 13818-2 codes); 0 writes none.
  int32_t colourPrimaries = 0, transferCharacteristics = 0, matrixCoefficients = 0;
};

// A family of MPEG-2 encoder libraries: its names and how a quality, the
// picture's width and height and the reduced-rate flag make its stream.
struct EncoderFamily {
  const char* filterName;
  const char* processFunction;
  const char* initFunction;
  const char* endFunction;
  int32_t defaultQuality;
  XdcamFormat (*format)(int32_t quality, int32_t width, int32_t height, bool reducedRate);
};

XdcamFormat xdcamFormat(int32_t quality, int32_t width, int32_t height, bool reducedRate);
// IMX (D-10): 800 IMX 30, 801 IMX 40, anything else IMX 50; intra-only 4:2:2
// at a constant frame size, 576 lines coded as 608 and 486 as 512; the
// colour description of 625-line (primaries 5) or 525-line (6) pictures,
// transfer and matrix 6.
XdcamFormat imxFormat(int32_t quality, int32_t width, int32_t height, bool reducedRate);

extern const EncoderFamily kXdcamFamily;
extern const EncoderFamily kImxFamily;

// The frame rate as a 32-bit float, as the quality tables read it.
float frameRate(uint32_t numerator, uint32_t denominator);
// The GOP length: 15 from 29 to 30 and from 59 up, else 12.
int32_t gopLength(float rate);

// Whether a coded picture starts with a GOP header whose closed_gop flag is set.
bool isClosedGopPicture(const uint8_t* bytes, size_t size);

}  // namespace trv::xdcam
