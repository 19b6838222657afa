#include "vorlan/dpx/dpx_header.h"

#include <cstring>

#include "trv/glue/timecode.h"
#include "trv/pixel_format.h"
#include "vorlan/dpx/dpx_layout.h"
#include "byte_order.h"

namespace vorlan::dpx {

namespace {

uint32_t field32(const Header& h, size_t at) {
  return isBigEndian(h) ? bytes::be32(h.data() + at) : bytes::le32(h.data() + at);
}
void putBe32(Header& h, size_t at, uint32_t v) { bytes::putBe32(h.data() + at, v); }
void putBe16(Header& h, size_t at, uint16_t v) { bytes::putBe16(h.data() + at, v); }

struct StandardSize {
  uint8_t standard;
  PictureSize size;
};
constexpr StandardSize kStandardSizes[] = {
    {1, {720, 486, true}}, {2, {720, 576, true}}, {151, {1920, 1080, true}},
    {202, {1280, 720, false}}, {203, {1920, 1080, false}},
};

struct RateRow {
  float below;
  Rate rate;
};
constexpr RateRow kRates[] = {
    {24.0f, {24000, 1001, 24, 0}}, {25.0f, {24000, 1000, 24, 0}}, {29.0f, {25000, 1000, 25, 0}},
    {30.0f, {30000, 1001, 30, 0}}, {50.0f, {30000, 1000, 30, 0}}, {59.0f, {50000, 1000, 50, 0}},
    {60.0f, {60000, 1001, 60, 0}},
};

// Transfer characteristic and colorimetric specification by picture size:
// 525-line pictures take composite NTSC and ITU-R 601 system M (8), other
// 720-wide ones composite PAL and ITU-R 601 system B/G (7), HD and larger
// SMPTE 274M and ITU-R 709.
struct ColourRow {
  int32_t width;
  int32_t height;  // 0: any
  uint8_t transfer, colorimetric;
};
constexpr ColourRow kColours[] = {
    {720, 480, 9, 8}, {720, 486, 9, 8}, {720, 0, 10, 7}, {1280, 0, 5, 6},
    {1920, 0, 5, 6},  {2048, 0, 5, 6},  {3840, 0, 5, 6}, {4096, 0, 5, 6},
};

}  // namespace

bool isBigEndian(const Header& h) { return std::memcmp(h.data(), "SDPX", 4) == 0; }
uint32_t imageOffset(const Header& h) { return field32(h, 4); }

PictureSize dpxPictureSize(const Header& h) {
  for (const StandardSize& s : kStandardSizes)
    if (s.standard == h[1930]) return s.size;
  return {static_cast<int32_t>(field32(h, 772)), static_cast<int32_t>(field32(h, 776)), h[1928] == 1};
}

Rate dpxFrameRate(const Header& h) {
  const uint32_t bits = field32(h, 1940);
  // All ones marks the field undefined (as 0 does): no rate of its own.
  if (bits == 0 || bits == 0xFFFFFFFFu) return {};
  float x;
  std::memcpy(&x, &bits, 4);
  Rate rate{60000, 1000, 60, 0};
  for (const RateRow& row : kRates) {
    if (x < row.below) {
      rate = row.rate;
      break;
    }
  }
  // A field that rounds to no rate at all (below one half, negative, NaN or
  // far outside any rate) takes its row's integer rate: a timebase of 0
  // would count the start time code in frames of no length.
  rate.roundedRate = (x >= 0.5f && x < 1.0e6f) ? static_cast<int32_t>(x + 0.5f) : rate.integerRate;
  return rate;
}

int32_t fromBcd(uint8_t v) { return (v % 16) + (v / 16) * 10; }
uint8_t toBcd(int32_t n) { return static_cast<uint8_t>(n + (n / 10) * 6); }

// The time code word holds BCD hours, minutes, seconds and frames from its
// high byte down (SMPTE 12-1 order), in the file's byte order; bit 6 of the
// frames byte is the drop-frame flag. Above 30 frames per second the frames
// field counts frame pairs and the flag of the pair's second frame is bit 7
// of the seconds byte (of the hours byte at 50). A word of all ones marks
// the field undefined; its bits are no flags.
TimecodeFields dpxTimecode(const Header& h) {
  const uint32_t tc = field32(h, 1920);
  // Undefined: no time code of its own, not the 45:85:85:45 its bits spell.
  if (tc == 0xFFFFFFFFu) return {};
  const int32_t rate = dpxFrameRate(h).roundedRate;
  TimecodeFields t{fromBcd(static_cast<uint8_t>(tc >> 24 & 0x3F)), fromBcd(static_cast<uint8_t>(tc >> 16 & 0x7F)),
                   fromBcd(static_cast<uint8_t>(tc >> 8 & 0x7F)), fromBcd(static_cast<uint8_t>(tc & 0x3F)),
                   (tc & 0x40) != 0};
  if (rate > 30) t.frames = 2 * t.frames + ((tc >> (rate == 50 ? 31 : 15)) & 1);
  return t;
}

int64_t dpxTimecodeFrames(const Header& h, int32_t timebase) {
  const TimecodeFields t = dpxTimecode(h);
  trv::TimeFields fields;
  fields.hours = t.hours;
  fields.minutes = t.minutes;
  fields.seconds = t.seconds;
  fields.frames = t.frames;
  fields.dropFlag = dpxDropFrame(h) ? 1 : 0;
  return trv::timecodeToFrames(fields, timebase);
}

bool dpxDropFrame(const Header& h) {
  if (dpxTimecode(h).drop) return true;
  for (size_t i = 136; i < 160 && h[i] != 0; ++i)
    if (h[i] == ';') return true;
  return false;
}

Header buildDpxHeader(int32_t width, int32_t height, int32_t pixelFormat, uint32_t rateNumerator,
                      uint32_t rateDenominator, uint32_t pictureBytes, const TimecodeFields& timecode) {
  const WriteLayout layout = writeLayout(pixelFormat, width);
  Header h{};
  std::memcpy(h.data(), "SDPX", 4);
  putBe32(h, 4, kHeaderBytes);
  std::memcpy(h.data() + 8, "V2.0", 4);
  putBe32(h, 16, kHeaderBytes + pictureBytes);
  putBe32(h, 20, 1);
  putBe32(h, 24, 1664);
  putBe32(h, 28, 384);
  static constexpr char kCreator[] = "MARLOWAY 1.0.0.0";
  std::memcpy(h.data() + 160, kCreator, sizeof kCreator);
  putBe32(h, 660, 0xFFFFFFFFu);
  putBe16(h, 770, 1);
  putBe32(h, 772, static_cast<uint32_t>(width));
  putBe32(h, 776, static_cast<uint32_t>(height));
  putBe32(h, 792, layout.referenceHigh);
  h[800] = layout.descriptor;
  for (const ColourRow& c : kColours) {
    if (c.width == width && (c.height == 0 || c.height == height)) {
      h[801] = c.transfer;
      h[802] = c.colorimetric;
      break;
    }
  }
  h[803] = layout.bitSize;
  putBe16(h, 804, layout.packing);
  putBe32(h, 808, kHeaderBytes);
  putBe32(h, 1628, 1);
  putBe32(h, 1632, 1);
  const float rate = rateDenominator == 0 ? 0.0f
                                          : static_cast<float>(rateNumerator) / static_cast<float>(rateDenominator);
  uint32_t rateBits;
  std::memcpy(&rateBits, &rate, 4);
  putBe32(h, 1724, rateBits);
  putBe32(h, 1940, rateBits);
  const bool pairs = rate > 30.5f;
  const bool fifty = rate > 49.5f && rate < 50.5f;
  const uint8_t secondOfPair = pairs && (timecode.frames & 1) != 0 ? 0x80 : 0;
  // The hours field counts 00 to 23: a count past a day starts the clock
  // again, as time code readers do, instead of leaving the BCD range and
  // reaching the flag bits.
  h[1920] = static_cast<uint8_t>(toBcd(timecode.hours % 24) | (fifty ? secondOfPair : 0));
  h[1921] = toBcd(timecode.minutes);
  h[1922] = static_cast<uint8_t>(toBcd(timecode.seconds) | (fifty ? 0 : secondOfPair));
  h[1923] = static_cast<uint8_t>(toBcd(pairs ? timecode.frames / 2 : timecode.frames) | (timecode.drop ? 0x40 : 0));
  h[1930] = 255;
  return h;
}

}  // namespace vorlan::dpx
