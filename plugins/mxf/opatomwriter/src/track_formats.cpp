#include "track_formats.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "vorlan/mxf/error.h"

namespace vorlan::opatom {
namespace {

using mxf::MetadataSet;
using mxf::UL;
using mxf::ul;

// A key or label: the eight bytes of a SMPTE prefix and eight more.
UL smpte(std::initializer_list<uint8_t> prefix, std::initializer_list<uint8_t> rest) {
  UL out;
  std::copy(prefix.begin(), prefix.end(), out.bytes.begin());
  std::copy(rest.begin(), rest.end(), out.bytes.begin() + 8);
  return out;
}

const std::initializer_list<uint8_t> kElementPrefix = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01};

const UL kAvidKlvContainer = ul({0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0xff, 0x4b, 0x46, 0x41, 0x41, 0x00, 0x0d, 0x4d, 0x4f});
// The coding-equation labels as Avid stores them: the two halves exchanged.
const UL kBt709Equations = ul({0x04, 0x01, 0x01, 0x01, 0x02, 0x02, 0x00, 0x00, 0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01});
const UL kBt601Equations = ul({0x04, 0x01, 0x01, 0x01, 0x02, 0x01, 0x00, 0x00, 0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01});
const UL kCodecA = ul({0xb3, 0xb7, 0x00, 0x06, 0x29, 0x43, 0x03, 0xfa, 0xad, 0x72, 0x12, 0xbb, 0x21, 0xf4, 0x11, 0xd5});
const UL kCodecB = ul({0xa3, 0x59, 0x00, 0x90, 0x27, 0xdf, 0xca, 0x6a, 0x4e, 0x84, 0x04, 0x5e, 0x0f, 0x29, 0x11, 0xd4});
const UL kPcmCodec = ul({0x9e, 0x9e, 0xa6, 0xdd, 0x1c, 0x70, 0xc8, 0x92, 0x90, 0xac, 0x17, 0xc8, 0xe3, 0xe2, 0x45, 0x96});

// Levels of a component depth: black, white, range, shifted from 8 bits.
struct Levels {
  uint32_t depth, black, white, range;
};
constexpr Levels k8BitLevels{8, 16, 235, 225};
constexpr Levels k10BitLevels{10, 64, 940, 900};
Levels fullRangeLevels(int32_t depth) {
  const int s = std::clamp(depth, 8, 16) - 8;
  return {static_cast<uint32_t>(depth), 16u << s, 255u << s, 239u << s};
}

// The picture values every class writes, by class.
struct PictureClass {
  TrackKind kind;
  int32_t aspectNumerator, aspectDenominator;
  const UL* equations;
  const UL* codec;  // nullptr: per type (DNX) or none
  uint32_t horizontalSubsampling;
  uint8_t colorSiting;
};
const PictureClass kPictureClasses[] = {
    {TrackKind::Xdcam, 16, 9, &kBt709Equations, &kCodecA, 2, 4},
    {TrackKind::Imx, 4, 3, &kBt601Equations, &kCodecA, 2, 0},
    {TrackKind::Avci, 16, 9, &kBt709Equations, &kCodecB, 2, 3},
    {TrackKind::Dnx, 16, 9, &kBt709Equations, nullptr, 2, 4},
    {TrackKind::ProRes, 16, 9, &kBt709Equations, &kCodecA, 2, 4},
};

// XDCAM HD 422 and MPEG HD by type: vertical subsampling, field layout,
// resolution ids by rate (25000, 24000, 50000, other), coding label byte 13.
struct XdcamRow {
  int32_t type;
  uint32_t verticalSubsampling;
  uint8_t fieldLayout;
  int32_t at25000, at24000, at50000, other;
  uint8_t coding;
};
const XdcamRow kXdcamRows[] = {
    {1, 1, 1, 4074, 4073, 4073, 4073, 0x04}, {2, 1, 0, 4076, 4077, 4075, 4075, 0x04},
    {3, 1, 0, 4078, 4078, 4079, 4078, 0x04}, {4, 2, 1, 4081, 4080, 4080, 4080, 0x03},
    {5, 2, 0, 4083, 4084, 4082, 4082, 0x03}, {6, 2, 1, 4049, 4050, 4050, 4050, 0x03},
    {7, 2, 0, 4070, 4050, 4050, 4050, 0x03}, {8, 2, 0, 4085, 4085, 4086, 4085, 0x03},
};

// IMX (D-10) by type: stored and display height, line map (625 lines: the
// second field starts at line 336), resolution id, label byte XX.
struct ImxRow {
  int32_t type;
  uint32_t stored, display;
  int32_t line1, line2;
  int32_t resolutionId;
  uint8_t xx;
};
const ImxRow kImxRows[] = {
    {11, 304, 288, 23, 336, 162, 0x05}, {12, 256, 243, 7, 320, 162, 0x06}, {13, 304, 288, 23, 336, 161, 0x03},
    {14, 256, 243, 7, 320, 161, 0x04},  {15, 304, 288, 23, 336, 160, 0x01}, {16, 256, 243, 7, 320, 160, 0x02},
};

// AVC-Intra by type.
struct AvciRow {
  int32_t type;
  uint32_t storedWidth, storedHeight, displayWidth, displayHeight;
  int32_t line1, line2;
  uint8_t fieldLayout;
  uint32_t verticalSubsampling;
};
const AvciRow kAvciRows[] = {
    {17, 1920, 1088, 1920, 1080, 21, 0, 0, 1}, {18, 1920, 544, 1920, 540, 21, 584, 1, 1},
    {19, 1440, 1088, 1920, 1080, 21, 0, 0, 2}, {20, 1440, 544, 1920, 540, 21, 584, 1, 2},
    {21, 1280, 720, 1280, 720, 26, 0, 0, 1},   {22, 960, 720, 1280, 720, 26, 0, 0, 2},
};

// The AVC-Intra coding label's last two bytes and the resolution id.
struct AvciCoding {
  uint8_t p1, p2;
  int32_t resolutionId;
};
AvciCoding avciCoding(int32_t type, const mxf::Rational& rate) {
  const int32_t n = rate.numerator;
  switch (type) {
    case 17: return {0x31, static_cast<uint8_t>(rate.denominator == 1001 ? 0x03 : 0x04), n == 24000 ? 3419 : n == 25000 ? 3417 : 3418};
    case 18: return {0x31, static_cast<uint8_t>(n == 25000 ? 0x02 : 0x01), n == 25000 ? 3416 : 3415};
    case 19: return {0x21, static_cast<uint8_t>(n == 25000 ? 0x04 : 0x03), n == 24000 ? 3409 : n == 25000 ? 3407 : 3408};
    case 20: return {0x21, static_cast<uint8_t>(n == 25000 ? 0x02 : 0x01), n == 25000 ? 3406 : 3405};
    case 21: return {0x31, static_cast<uint8_t>(n == 50000 ? 0x09 : 0x08), n == 50000 ? 3410 : 3414};
    case 22: return {0x21, static_cast<uint8_t>(n == 50000 ? 0x09 : 0x08), n == 50000 ? 3400 : 3404};
    default: return {0x30, 0x01, 0};
  }
}

// VC-3 by type: size (0: the stream's), line map, field layout, levels
// (depth 0: from the stream), coding byte 13 and its eighth byte.
struct DnxRow {
  int32_t type;
  uint32_t width, height;
  int32_t line1, line2;
  uint8_t fieldLayout;
  Levels levels;
  uint8_t coding, version;
};
const DnxRow kDnxRows[] = {
    {24, 1280, 720, 26, 0, 0, k8BitLevels, 0x12, 0x0a},  {25, 1280, 720, 26, 0, 0, k8BitLevels, 0x11, 0x0a},
    {26, 1280, 720, 26, 0, 0, k10BitLevels, 0x10, 0x0a}, {27, 1920, 1080, 42, 0, 0, k8BitLevels, 0x13, 0x0a},
    {29, 1920, 1080, 42, 0, 0, k8BitLevels, 0x03, 0x0a}, {30, 1920, 1080, 42, 0, 0, k8BitLevels, 0x04, 0x0a},
    {31, 1920, 1080, 21, 0, 0, k10BitLevels, 0x01, 0x0a}, {32, 1920, 1080, 21, 0, 0, k10BitLevels, 0x16, 0x0d},
    {34, 1920, 540, 21, 584, 1, k8BitLevels, 0x08, 0x0a}, {35, 1920, 540, 21, 584, 1, k8BitLevels, 0x09, 0x0a},
    {36, 1920, 540, 21, 584, 1, k10BitLevels, 0x07, 0x0a}, {37, 0, 0, 0, 0, 0, {}, 0x28, 0x0d},
    {38, 0, 0, 0, 0, 0, {}, 0x27, 0x0d}, {39, 0, 0, 0, 0, 0, {}, 0x26, 0x0d},
    {40, 0, 0, 0, 0, 0, {}, 0x25, 0x0d}, {41, 0, 0, 0, 0, 0, {}, 0x24, 0x0d},
};

template <typename Row>
const Row& rowOf(const Row* begin, const Row* end, int32_t type) {
  const Row* r = std::find_if(begin, end, [&](const Row& x) { return x.type == type; });
  if (r == end) throw mxf::Error("no descriptor values for essence type " + std::to_string(type));
  return *r;
}
#define ROW_OF(table, type) rowOf(std::begin(table), std::end(table), type)

const PictureClass& pictureClass(TrackKind kind) {
  for (const PictureClass& c : kPictureClasses)
    if (c.kind == kind) return c;
  throw mxf::Error("not a picture track");
}

void setSize(MetadataSet& d, uint32_t storedW, uint32_t storedH, uint32_t sampledW, uint32_t sampledH,
             uint32_t displayW, uint32_t displayH) {
  d.setUInt("StoredWidth", storedW);
  d.setUInt("StoredHeight", storedH);
  d.setUInt("SampledWidth", sampledW);
  d.setUInt("SampledHeight", sampledH);
  d.setInt("SampledXOffset", 0);
  d.setInt("SampledYOffset", 0);
  d.setUInt("DisplayWidth", displayW);
  d.setUInt("DisplayHeight", displayH);
  d.setInt("DisplayXOffset", 0);
  d.setInt("DisplayYOffset", 0);
}

void setLevels(MetadataSet& d, const Levels& l) {
  d.setUInt("ComponentDepth", l.depth);
  d.setUInt("BlackRefLevel", l.black);
  d.setUInt("WhiteRefLevel", l.white);
  d.setUInt("ColorRange", l.range);
}

void setLineMap(MetadataSet& d, std::vector<int32_t> lines) { d.setInt32Array("VideoLineMap", lines); }

UL codingLabel(uint8_t version, std::initializer_list<uint8_t> rest) {
  return smpte({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, version}, rest);
}

void setOffsetsZero(MetadataSet& d) {
  d.setUInt("OffsetToFrameIndexes", 0);
  d.setInt("OffsetToFrameIndexes64", 0);
}

void setupXdcam(MetadataSet& d, const TrackParams& p) {
  const XdcamRow& r = ROW_OF(kXdcamRows, p.essenceType);
  const uint32_t w = (p.essenceType == 6 || p.essenceType == 7) ? 1440u : static_cast<uint32_t>(p.width);
  const uint32_t h = static_cast<uint32_t>(p.height);
  setSize(d, w, std::min((h + 15u) & ~15u, 4095u & ~15u), w, h, w, h);
  d.setUInt("VerticalSubsampling", r.verticalSubsampling);
  d.setUInt("FrameLayout", r.fieldLayout);
  setLineMap(d, r.fieldLayout ? std::vector<int32_t>{21, 584} : std::vector<int32_t>{21, 0});
  const int32_t n = p.editRate.numerator;
  d.setInt("ResolutionID", n == 25000 ? r.at25000 : n == 24000 ? r.at24000 : n == 50000 ? r.at50000 : r.other);
  d.setUL("PictureCompression", codingLabel(0x03, {0x04, 0x01, 0x02, 0x02, 0x01, r.coding, 0x03, 0x00}));
  setLevels(d, k8BitLevels);
  d.setUInt("AvidBitRate", static_cast<uint32_t>(p.bitRate));
  d.setUInt("GOPStructure", 0);
  d.setBool("RandomAccess", true);
  d.setBool("LeadingDiscard", false);
  d.setBool("TrailingDiscard", false);
  d.setUInt("MPEGVersion", 2);
  d.setUInt("MinGOP", 1);
  d.setUInt("AvidMaxGOP", 1);
  d.setUInt("AvidProfileAndLevel", 130);
  d.setUInt("MPEGStreamType", 0);
  d.setUInt("DataOffset", 0);
  setOffsetsZero(d);
  d.setInt("FrameSampleSize", 0);
  d.setInt("ImageSize", 0);
}

void setupImx(MetadataSet& d, const TrackParams& p) {
  const ImxRow& r = ROW_OF(kImxRows, p.essenceType);
  setSize(d, 720, r.stored, 720, r.stored, 720, r.display);
  d.setUInt("VerticalSubsampling", 1);
  d.setUInt("FrameLayout", 1);
  setLineMap(d, {r.line1, r.line2});
  d.setInt("ResolutionID", r.resolutionId);
  d.setUL("PictureCompression", codingLabel(0x01, {0x04, 0x01, 0x02, 0x02, 0x01, 0x02, 0x01, r.xx}));
  setLevels(d, k8BitLevels);
  d.setBool("RandomAccess", true);
  d.setUInt("MPEGVersion", 2);
  d.setUInt("MPEGStreamType", 0);
  d.setUInt("FrameStartOffset", 0);
  setOffsetsZero(d);
  d.setInt("FrameSampleSize", 0);
  d.setInt("ImageSize", 0);
}

void setupAvci(MetadataSet& d, const TrackParams& p) {
  const AvciCoding c = avciCoding(p.essenceType, p.editRate);
  if (p.essenceType == 112 || p.essenceType == 113) {
    const uint32_t w = static_cast<uint32_t>(p.width), h = static_cast<uint32_t>(p.height);
    setSize(d, w, h, w, h, w, h);
    d.setUInt("VerticalSubsampling", 1);
    d.setUInt("FrameLayout", 0);
    setLineMap(d, {42, 0});
    d.setUInt("AvidEssenceElementSizeKind", 1);
    mxf::MetadataSet& avc = d.owner().create("AVCSubDescriptor");
    const bool high = p.essenceType == 113;
    avc.setUInt("AVCAverageBitRate", high ? 385459276u : 241684459u);
    avc.setUInt("AVCMaximumBitRate", high ? 383975424u : 240058368u);
    avc.setUInt("AVCDecodingDelay", 255);
    d.appendRef("SubDescriptors", avc);
  } else {
    const AvciRow& r = ROW_OF(kAvciRows, p.essenceType);
    setSize(d, r.storedWidth, r.storedHeight, r.displayWidth, r.storedHeight, r.displayWidth, r.displayHeight);
    d.setUInt("VerticalSubsampling", r.verticalSubsampling);
    d.setUInt("FrameLayout", r.fieldLayout);
    setLineMap(d, {r.line1, r.line2});
    d.setInt("ResolutionID", c.resolutionId);
  }
  d.setUL("PictureCompression", codingLabel(0x0a, {0x04, 0x01, 0x02, 0x02, 0x01, 0x32, c.p1, c.p2}));
  setLevels(d, k10BitLevels);
  d.setUInt("ImageAlignmentFactor", 512);
  d.setUInt("FrameStartOffset", 0);
  setOffsetsZero(d);
  d.setInt("FrameSampleSize", 0);
  d.setInt("ImageSize", 0);
}

void setupDnx(MetadataSet& d, const TrackParams& p) {
  const DnxRow& r = ROW_OF(kDnxRows, p.essenceType);
  const bool dnxhr = p.essenceType >= 37;
  const uint32_t w = dnxhr ? static_cast<uint32_t>(p.width) : r.width;
  const uint32_t h = dnxhr ? static_cast<uint32_t>(p.height) : r.height;
  setSize(d, w, h, w, h, w, h);
  d.setUInt("VerticalSubsampling", 1);
  d.setUInt("FrameLayout", r.fieldLayout);
  setLineMap(d, dnxhr ? std::vector<int32_t>{} : std::vector<int32_t>{r.line1, r.line2});
  setLevels(d, dnxhr ? fullRangeLevels(p.depth) : r.levels);
  d.setUL("PictureCompression", codingLabel(r.version, {0x04, 0x01, 0x02, 0x02, 0x71, r.coding, 0x00, 0x00}));
  if (!dnxhr) {
    d.setUL("Codec", kCodecB);
    d.setInt("ResolutionID", p.resolutionId);
  }
  setOffsetsZero(d);
  d.setInt("FrameSampleSize", 0);
  d.setInt("ImageSize", 0);
}

void setupProRes(MetadataSet& d, const TrackParams& p, const UL& container) {
  const uint32_t w = static_cast<uint32_t>(p.width), h = static_cast<uint32_t>(p.height);
  setSize(d, w, h, w, h, w, h);
  d.setUInt("HorizontalSubsampling", p.essenceType >= 105 ? 1 : 2);
  d.setUInt("VerticalSubsampling", 1);
  d.setUInt("FrameLayout", static_cast<uint8_t>(p.interlaced != 0 ? 1 : 0));
  setLineMap(d, {});
  d.setUL("PictureCompression", container);
  setLevels(d, fullRangeLevels(p.depth));
  d.setUInt("ImageAlignmentFactor", 1);
  d.setBool("RandomAccess", true);
  d.setUInt("FrameStartOffset", 0);
  setOffsetsZero(d);
}

}  // namespace

TrackFormat trackFormat(const TrackParams& p) {
  const int32_t t = p.essenceType;
  switch (p.kind) {
    case TrackKind::Xdcam:
      return {smpte(kElementPrefix, {0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x06, 0x01}),
              ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0e, 0x04, 0x03, 0x01, 0x02, 0x03, 0x00, 0x00}),
              IndexForm::EachEntryTwice, true};
    case TrackKind::Imx: {
      const uint8_t xx = ROW_OF(kImxRows, t).xx;
      return {smpte(kElementPrefix, {0x0d, 0x01, 0x03, 0x01, 0x05, 0x01, 0x01, 0x01}),
              ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x01, xx, 0x7f}),
              IndexForm::ConstantSize, true};
    }
    case TrackKind::Avci:
      return {smpte(kElementPrefix, {0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x06, 0x01}),
              ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x10, 0x60, 0x02}),
              IndexForm::ConstantSize, true};
    case TrackKind::Dnx:
      return {t >= 37 ? smpte(kElementPrefix, {0x0d, 0x01, 0x03, 0x01, 0x15, 0x01, 0x0d, 0x01})
                      : smpte(kElementPrefix, {0x0e, 0x04, 0x03, 0x01, 0x15, 0x00, 0x06, 0x00}),
              ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x11, 0x02, 0x00}),
              IndexForm::ConstantSize, true};
    case TrackKind::ProRes:
      return {smpte(kElementPrefix, {0x0e, 0x04, 0x03, 0x01, 0x15, 0x01, 0x06, 0x01}),
              ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0e, 0x04, 0x02, 0x01, 0x02, 0x11,
                  static_cast<uint8_t>(t - 100), 0x00}),
              IndexForm::OneEntryPerFrame, true};
    case TrackKind::Pcm:
      return {smpte(kElementPrefix, {0x0d, 0x01, 0x03, 0x01, 0x16, 0x01, 0x02, 0x01}),
              ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x06, 0x02, 0x00}),
              IndexForm::ConstantSize, false};
    case TrackKind::None: break;
  }
  throw mxf::Error("no track writes essence type " + std::to_string(t));
}

MetadataSet& createDescriptor(mxf::HeaderMetadata& header, const TrackParams& p) {
  const TrackFormat f = trackFormat(p);
  if (!f.picture) {
    MetadataSet& d = header.create("WAVEPCMDescriptor");
    const uint32_t bytes = static_cast<uint32_t>(p.bytesPerSample);
    d.setRational("SampleRate", {48000, 1});
    d.setRational("AudioSampleRate", {48000, 1});
    d.setUL("ContainerFormat", kAvidKlvContainer);
    d.setUL("Codec", kPcmCodec);
    d.setUInt("ChannelCount", 1);
    d.setUInt("QuantizationBits", 8 * bytes);
    d.setUInt("BlockAlign", bytes);
    d.setUInt("AverageBytesPerSecond", 48000 * bytes);
    d.setUInt("SequenceOffset", 0);
    d.setInt("DialNorm", 0);
    d.setInt("AudioReferenceLevel", 1);
    d.setUInt("ElectrospatialFormulation", 0);
    d.setBool("Locked", false);
    d.setInt("EssenceLength", 0);
    d.setUInt("DataOffset", 0);
    d.setUInt("LinkedTrackID", static_cast<uint32_t>(p.clipTrackIndex));
    return d;
  }
  MetadataSet& d = header.create("CDCIDescriptor");
  const PictureClass& c = pictureClass(p.kind);
  d.setRational("SampleRate", p.editRate);
  d.setUInt("LinkedTrackID", static_cast<uint32_t>(p.clipTrackIndex));
  d.setInt("EssenceLength", 0);
  d.setRational("ImageAspectRatio", {c.aspectNumerator, c.aspectDenominator});
  const bool ownContainer = p.kind == TrackKind::Avci || p.kind == TrackKind::Dnx;
  d.setUL("ContainerFormat", ownContainer ? f.containerLabel : kAvidKlvContainer);
  d.setUL("CodingEquations", *c.equations);
  if (c.codec != nullptr) d.setUL("Codec", *c.codec);
  d.setUInt("HorizontalSubsampling", c.horizontalSubsampling);
  d.setUInt("ColorSiting", c.colorSiting);
  switch (p.kind) {
    case TrackKind::Xdcam: setupXdcam(d, p); break;
    case TrackKind::Imx: setupImx(d, p); break;
    case TrackKind::Avci: setupAvci(d, p); break;
    case TrackKind::Dnx: setupDnx(d, p); break;
    case TrackKind::ProRes: setupProRes(d, p, f.containerLabel); break;
    default: break;
  }
  d.setUInt("DataOffset", 0x60000);
  return d;
}

void completeDescriptor(MetadataSet& d, const TrackParams& p, const TrackProgress& progress) {
  if (progress.framesWritten == 0) return;
  const uint32_t dataOffset = static_cast<uint32_t>(progress.essenceKeyPosition + 25);
  d.setInt("EssenceLength", static_cast<int64_t>(progress.framesWritten));
  d.setUInt("DataOffset", dataOffset);
  if (!trackFormat(p).picture) return;
  if (trackFormat(p).index == IndexForm::ConstantSize) {
    d.setInt("FrameSampleSize", static_cast<int32_t>(progress.bytesWritten / progress.framesWritten));
    d.setInt("ImageSize", static_cast<int32_t>(static_cast<uint32_t>(progress.bytesWritten)));
  }
  if (progress.indexPosition != 0) {
    const int64_t toIndex = static_cast<int64_t>(progress.indexPosition) - dataOffset;
    d.setInt("OffsetToFrameIndexes64", toIndex);
    if (toIndex <= 0xffffffffLL) d.setUInt("OffsetToFrameIndexes", static_cast<uint32_t>(toIndex));
  }
}

FrameIndexEntry indexEntryFor(const TrackParams& p, int32_t temporalOffset, int32_t keyFrameOffset, uint8_t flags) {
  if (p.kind != TrackKind::Xdcam) return {};
  FrameIndexEntry e;
  e.temporalOffset = static_cast<int8_t>(temporalOffset);
  e.keyFrameOffset = static_cast<int8_t>(keyFrameOffset);
  e.flags = flags == 0xC0 ? 0xC0 : static_cast<uint8_t>(flags << 4);
  return e;
}

}  // namespace vorlan::opatom
