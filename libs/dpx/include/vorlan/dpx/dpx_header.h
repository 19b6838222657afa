#pragma once
// The 2048-byte DPX header: the fields the system reads, the values derived
// from them and the header the DPX writer produces.
#include <array>
#include <cstdint>

namespace vorlan::dpx {

inline constexpr uint32_t kHeaderBytes = 2048;
using Header = std::array<uint8_t, kHeaderBytes>;

struct PictureSize {
  int32_t width = 0;
  int32_t height = 0;
  bool interlaced = false;
};

struct Rate {
  int32_t numerator = 24000;
  int32_t denominator = 1001;
  int32_t integerRate = 24;
  int32_t roundedRate = 24;  // the field's value rounded, for the file info
};

struct TimecodeFields {
  int32_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  bool drop = false;
};

// Multi-byte fields are read in the byte order of the magic ("SDPX"
// big-endian, "XPDS" little-endian); the writer writes big-endian.
bool isBigEndian(const Header& h);
// Bytes 4-7 in the byte order of the magic.
uint32_t imageOffset(const Header& h);
PictureSize dpxPictureSize(const Header& h);
Rate dpxFrameRate(const Header& h);
TimecodeFields dpxTimecode(const Header& h);
// The start time code as a frame count at the timebase, drop frame counted.
int64_t dpxTimecodeFrames(const Header& h, int32_t timebase);
// The time code's drop-frame bit, or a ";" in the creation date and time.
bool dpxDropFrame(const Header& h);

uint8_t toBcd(int32_t n);
int32_t fromBcd(uint8_t v);

// The header of a written file; the element fields follow writeLayout of
// the pixel format, and pictureBytes is the file's picture length.
Header buildDpxHeader(int32_t width, int32_t height, int32_t pixelFormat, uint32_t rateNumerator,
                      uint32_t rateDenominator, uint32_t pictureBytes, const TimecodeFields& timecode);

}  // namespace vorlan::dpx
