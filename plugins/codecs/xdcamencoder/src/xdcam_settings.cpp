#include "xdcam_settings.h"

namespace trv::xdcam {
namespace {

struct QualityRow {
  int32_t quality;
  const char* suffix;
  bool chroma422;
  int64_t bitRate, maxRate, bufferBits;
  bool width1440;
  int32_t level;
};

// HD50: 4:2:2 at a constant 50 Mbit/s; HD25: 1440-pixel 4:2:0 at 25 Mbit/s
// constant; EX35 and EX 1440: 4:2:0 at up to 35 Mbit/s.
constexpr QualityRow kQualities[] = {
    {500, "HD50", true, 50000000, 50000000, 17825792, false, 2},
    {501, "HD25", false, 25000000, 25000000, 7340032, true, 6},
    {502, "EX35", false, 35000000, 35000000, 9781248, false, 4},
    {503, "EX 1440", false, 35000000, 35000000, 9781248, true, 6},
};

constexpr int64_t kReduction = 8000000;  // what the reduced rate takes off

}  // namespace

XdcamFormat xdcamFormat(int32_t quality, int32_t width, int32_t, bool reducedRate) {
  const QualityRow* row = &kQualities[0];  // any other id codes as HD50
  for (const QualityRow& r : kQualities)
    if (r.quality == quality) row = &r;
  XdcamFormat f{std::string("XDCAM ") + row->suffix, row->chroma422, row->bitRate, row->maxRate, row->bufferBits,
                row->width1440 ? 1440 : width, row->level};
  if (reducedRate) {
    f.bitRate -= kReduction;
    f.maxRate -= kReduction;
  }
  return f;
}

XdcamFormat imxFormat(int32_t quality, int32_t width, int32_t height, bool) {
  const int64_t rate = quality == 800 ? 30000000 : quality == 801 ? 40000000 : 50000000;
  const char* name = quality == 800 ? "IMX IMX30" : quality == 801 ? "IMX IMX40" : "IMX IMX50";
  XdcamFormat f{name, true, rate, rate, 0, width, 5};  // 4:2:2 profile at Main level
  f.intraOnly = true;
  // D-10 frames carry the vertical-interval lines above the picture: 608 lines
  // for 625-line and 512 for 525-line pictures.
  f.padTop = height == 576 ? 32 : height == 486 ? 26 : height == 480 ? 32 : 0;
  f.frameBuffer = true;
  f.colourPrimaries = height == 576 ? 5 : 6;  // BT.470 B/G (625 lines), SMPTE 170M (525 lines)
  f.transferCharacteristics = 6;              // BT.601 (SMPTE 170M)
  f.matrixCoefficients = 6;                   // BT.601 (SMPTE 170M)
  return f;
}

const EncoderFamily kXdcamFamily{"marloway xdcam encoder filter", "TRVXDCAMEncoder::process",
                                 "TRVXDCAMEncoder::init", "TRVXDCAMEncoder::endOfStream", 500, xdcamFormat};
const EncoderFamily kImxFamily{"marloway imx encoder filter", "TRVIMXEncoder::process", "TRVIMXEncoder::process",
                               "TRVIMXEncoder::endOfStream", 802, imxFormat};

float frameRate(uint32_t numerator, uint32_t denominator) {
  return denominator != 0 ? float(numerator) / float(denominator) : 23.98f;
}

int32_t gopLength(float f) { return (f < 29 || (f > 30 && f < 59)) ? 12 : 15; }

bool isClosedGopPicture(const uint8_t* p, size_t size) {
  constexpr int kMaxStartCodes = 128;
  int seen = 0;
  for (size_t i = 0; i + 7 < size && seen < kMaxStartCodes; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    ++seen;
    const uint8_t code = p[i + 3];
    if (code == 0xB8) return ((p[i + 7] >> 6) & 1) != 0;  // after the 25-bit time code
    if (code == 0x00) return false;                       // a picture before any GOP header
    i += 3;
  }
  return false;
}

}  // namespace trv::xdcam
