#include "vorlan/dpx/dpx_header.h"

#include <cstring>

#include "trv/pixel_format.h"

namespace vorlan::dpx {

namespace {

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}
uint32_t field32(const Header& h, size_t at) { return isBigEndian(h) ? be32(h.data() + at) : le32(h.data() + at); }
uint16_t field16(const Header& h, size_t at) {
  return isBigEndian(h) ? static_cast<uint16_t>(h[at] << 8 | h[at + 1]) : static_cast<uint16_t>(h[at + 1] << 8 | h[at]);
}
void putBe32(Header& h, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) h[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void putBe16(Header& h, size_t at, uint16_t v) {
  h[at] = static_cast<uint8_t>(v >> 8);
  h[at + 1] = static_cast<uint8_t>(v);
}
float beFloat(const uint8_t* p) {
  const uint32_t bits = be32(p);
  float x;
  std::memcpy(&x, &bits, 4);
  return x;
}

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

struct ColourRow {
  int32_t width;
  int32_t height;  // 0: any
  uint8_t transfer, colorimetric;
};
constexpr ColourRow kColours[] = {
    {720, 480, 9, 7}, {720, 486, 9, 7}, {720, 0, 10, 7}, {1280, 0, 5, 6},
    {1920, 0, 5, 6},  {2048, 0, 5, 6},  {3840, 0, 5, 6}, {4096, 0, 5, 6},
};

}  // namespace

bool isBigEndian(const Header& h) { return std::memcmp(h.data(), "SDPX", 4) == 0; }
uint32_t imageOffset(const Header& h) { return field32(h, 4); }

int32_t dpxPixelFormat(const Header& h) {
  switch (h[803]) {
    case 10:
      return kPixelFormatRgb10;
    case 12:
      return h[800] == 51 ? kPixelFormatRgb12 : kPixelFormatRgb12Packed;
    case 16:
      return kPixelFormatRgb16;
    default:
      return -1;
  }
}

PictureSize dpxPictureSize(const Header& h) {
  for (const StandardSize& s : kStandardSizes)
    if (s.standard == h[1930]) return s.size;
  return {static_cast<int32_t>(field32(h, 772)), static_cast<int32_t>(field32(h, 776)), h[1928] == 1};
}

Rate dpxFrameRate(const Header& h) {
  if (be32(h.data() + 1940) == 0) return {};
  const float x = beFloat(h.data() + 1940);
  Rate rate{60000, 1000, 60, 0};
  for (const RateRow& row : kRates) {
    if (x < row.below) {
      rate = row.rate;
      break;
    }
  }
  // NaN and values far outside any rate keep a rounded rate of 0 rather
  // than an undefined conversion.
  rate.roundedRate = (x >= 0.0f && x < 1.0e6f) ? static_cast<int32_t>(x + 0.5f) : 0;
  return rate;
}

int32_t fromBcd(uint8_t v) { return (v % 16) + (v / 16) * 10; }
uint8_t toBcd(int32_t n) { return static_cast<uint8_t>(n + (n / 10) * 6); }

TimecodeFields dpxTimecode(const Header& h) {
  return {fromBcd(h[1920]), fromBcd(h[1921]), fromBcd(h[1922]), fromBcd(h[1923])};
}

int64_t dpxTimecodeFrames(const Header& h, int32_t timebase) {
  const TimecodeFields t = dpxTimecode(h);
  return ((static_cast<int64_t>(t.hours) * 60 + t.minutes) * 60 + t.seconds) * timebase + t.frames;
}

bool dpxDropFrame(const Header& h) {
  for (size_t i = 136; i < 160 && h[i] != 0; ++i)
    if (h[i] == ';') return true;
  return false;
}

uint32_t fileRowBytes(const Header& h, int32_t width) {
  if (width <= 0) return 0;
  uint64_t components = 0;
  switch (h[800]) {
    case 50: components = 3; break;
    case 51: case 52: components = 4; break;
    case 1: case 2: case 3: case 4: case 6: components = 1; break;
    default: return 0;
  }
  const uint32_t bits = h[803];
  const uint16_t packing = field16(h, 804);
  const uint64_t values = components * static_cast<uint64_t>(width);
  uint64_t bytes = 0;
  if (bits == 10 && packing != 0) bytes = (values + 2) / 3 * 4;             // three values a 32-bit word
  else if (bits == 12 && packing != 0) bytes = values * 2;                  // one value a 16-bit word
  else if (bits == 8 || bits == 10 || bits == 12 || bits == 16) bytes = (values * bits + 31) / 32 * 4;
  else return 0;
  return bytes > 0x7FFFFFFF ? 0 : static_cast<uint32_t>(bytes);
}

Header buildDpxHeader(int32_t width, int32_t height, int32_t pixelFormat, uint32_t rateNumerator,
                      uint32_t rateDenominator, uint32_t pictureBytes, const TimecodeFields& timecode) {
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
  const bool rgb10 = pixelFormat == kPixelFormatRgb10;
  const bool rgb12 = pixelFormat == kPixelFormatRgb12;
  putBe32(h, 792, rgb10 ? 1023 : rgb12 ? 4095 : 0);
  h[800] = rgb10 ? 50 : rgb12 ? 51 : 0;
  for (const ColourRow& c : kColours) {
    if (c.width == width && (c.height == 0 || c.height == height)) {
      h[801] = c.transfer;
      h[802] = c.colorimetric;
      break;
    }
  }
  h[803] = rgb10 ? 10 : rgb12 ? 12 : 0;
  putBe16(h, 804, rgb10 ? 1 : rgb12 ? 2 : 0);
  putBe32(h, 808, kHeaderBytes);
  putBe32(h, 1628, 1);
  putBe32(h, 1632, 1);
  const float rate = rateDenominator == 0 ? 0.0f
                                          : static_cast<float>(rateNumerator) / static_cast<float>(rateDenominator);
  uint32_t rateBits;
  std::memcpy(&rateBits, &rate, 4);
  putBe32(h, 1724, rateBits);
  putBe32(h, 1940, rateBits);
  h[1920] = toBcd(timecode.hours);
  h[1921] = toBcd(timecode.minutes);
  h[1922] = toBcd(timecode.seconds);
  h[1923] = toBcd(timecode.frames);
  h[1930] = 255;
  return h;
}

}  // namespace vorlan::dpx
