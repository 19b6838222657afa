#include "picture_descriptors.h"

#include <algorithm>
#include <string>

#include "writer_context.h"
#include "vorlan/mxf/data_model.h"

namespace vorlan::op1a {
namespace {

using mxf::label;
using mxf::MetadataSet;

const char* const kBt709Transfer = "TransferCharacteristic_ITU709";
const char* const kBt470Transfer = "TransferCharacteristic_ITU470_PAL";
const char* const kBt709Coding = "CodingEquations_ITU709";
const char* const kBt601Coding = "CodingEquations_ITU601";
const char* const kBt709Primaries = "ColorPrimaries_ITU709";
const char* const k625Primaries = "ColorPrimaries_ITU470_PAL";
const char* const k525Primaries = "ColorPrimaries_SMPTE170M";

void lineMap(MetadataSet& d, int32_t first, int32_t second) { d.setInt32Array("VideoLineMap", {first, second}); }

// The line map by picture height (VC-3, ProRes).
void lineMapForHeight(MetadataSet& d, int32_t height, bool interlaced) {
  int32_t first = 0, second = 0;
  switch (height) {
    case 480: case 486: first = 20; second = 283; break;
    case 576: first = 23; second = 336; break;
    case 720: first = 26; break;
    case 1080: first = 21; second = 584; break;
    default: break;
  }
  // A progressive picture of a two-field system starts at the frame line of
  // its first field's line; 720-line pictures are counted in frames already.
  if (!interlaced) {
    if (second != 0) first *= 2;
    second = 0;
  }
  lineMap(d, first, second);
}

void levels(MetadataSet& d, int32_t depth) {
  const int32_t shift = depth > 8 ? depth - 8 : 0;
  d.setUInt("BlackRefLevel", 16u << shift);
  d.setUInt("WhiteRefLevel", 235u << shift);
  d.setUInt("ColorRange", shift == 2 ? 897u : 225u << shift);
}

void sizes(MetadataSet& d, uint32_t storedW, uint32_t storedH, uint32_t sampledW, uint32_t sampledH, uint32_t displayW,
           uint32_t displayH) {
  d.setUInt("StoredWidth", storedW);
  d.setUInt("StoredHeight", storedH);
  d.setUInt("SampledWidth", sampledW);
  d.setUInt("SampledHeight", sampledH);
  d.setUInt("DisplayWidth", displayW);
  d.setUInt("DisplayHeight", displayH);
}

void zeros(MetadataSet& d, std::initializer_list<const char*> items) {
  for (const char* item : items) {
    if (std::string_view(item) == "ReversedByteOrder") d.setBool(item, false);
    else d.setInt(item, 0);
  }
}

// XDCAM HD formats 1-8.
struct XdcamRow {
  const char* coding;
  uint8_t signalStandard, colorSiting;
  uint32_t width, sampledHeight, storedHeight;
  int32_t line1, line2;
  uint32_t vertical;
  uint8_t contentType, profileLevel, frameLayout;
  uint32_t bitRate;
};
const XdcamRow kXdcam[] = {
    {"MPEG2422PHLLongGOP", 4, 0, 1920, 540, 544, 21, 584, 1, 2, 0x82, 1, 50000000},
    {"MPEG2422PHLLongGOP", 4, 0, 1920, 1080, 1088, 42, 0, 1, 1, 0x82, 0, 50000000},
    {"MPEG2422PHLLongGOP", 5, 0, 1280, 720, 720, 26, 0, 1, 1, 0x82, 0, 50000000},
    {"MPEG2MPHLLongGOP", 4, 6, 1920, 540, 544, 21, 584, 2, 2, 0x44, 1, 35000000},
    {"MPEG2MPHLLongGOP", 4, 6, 1920, 1080, 1088, 42, 0, 2, 1, 0x44, 0, 35000000},
    {"MPEG2MPHLLongGOP", 4, 6, 1440, 540, 544, 21, 584, 2, 2, 0x44, 1, 35000000},
    {"MPEG2MPHLLongGOP", 4, 6, 1440, 1080, 1088, 42, 0, 2, 1, 0x44, 0, 35000000},
    {"MPEG2MPHLLongGOP", 5, 6, 1280, 720, 720, 26, 0, 2, 1, 0x44, 0, 35000000},
};

void xdcam(MetadataSet& d, int32_t format, const WriterContext& c) {
  const XdcamRow& r = kXdcam[format - 1];
  d.setRational("ImageAspectRatio", {16, 9});
  d.setUL("PictureCompression", label(r.coding));
  d.setUInt("SignalStandard", r.signalStandard);
  d.setUInt("ColorSiting", r.colorSiting);
  sizes(d, r.width, r.storedHeight, r.width, r.sampledHeight, r.width, r.sampledHeight);
  lineMap(d, r.line1, r.line2);
  d.setUInt("HorizontalSubsampling", 2);
  d.setUInt("VerticalSubsampling", r.vertical);
  d.setUInt("CodedContentScanning", r.contentType);
  d.setUInt("ProfileAndLevel", r.profileLevel);
  d.setUInt("FrameLayout", r.frameLayout);
  d.setUInt("BitRate", r.bitRate);
  if (r.frameLayout == 1) d.setUInt("FieldDominance", static_cast<uint32_t>(c.geometry().fieldDominance));
  d.setUL("TransferCharacteristic", label(kBt709Transfer));
  d.setUInt("ComponentDepth", 8);
  levels(d, 8);
  d.setBool("SingleSequence", true);
  zeros(d, {"StoredF2Offset", "DisplayF2Offset", "SampledXOffset", "SampledYOffset", "DisplayXOffset",
            "DisplayYOffset", "ImageAlignmentFactor", "ImageStartOffset", "ImageEndOffset", "ReversedByteOrder",
            "PaddingBits"});
}

// D-10 formats 11-16.
struct D10Row {
  uint32_t storedHeight;
  int32_t line1, line2;
  uint32_t displayHeight;
  const char* coding;
  const char* primaries;
  uint32_t elementSize;
};
const D10Row kD10[] = {
    {304, 7, 320, 288, "SMPTED1030Mbps625x50I", k625Primaries, 150000},
    {256, 7, 270, 243, "SMPTED1030Mbps525x5994I", k525Primaries, 125125},
    {304, 7, 320, 288, "SMPTED1040Mbps625x50I", k625Primaries, 200000},
    {256, 7, 270, 243, "SMPTED1040Mbps525x5994I", k525Primaries, 166833},
    {304, 7, 320, 288, "SMPTED1050Mbps625x50I", k625Primaries, 250000},
    {256, 7, 270, 243, "SMPTED1050Mbps525x5994I", k525Primaries, 208541},
};

void d10(MetadataSet& d, int32_t format, const WriterContext& c) {
  const D10Row& r = kD10[format - 11];
  d.setUInt("SignalStandard", 1);
  d.setUInt("FrameLayout", 1);
  sizes(d, 720, r.storedHeight, 720, r.storedHeight, 720, r.displayHeight);
  d.setInt("DisplayYOffset", 16);
  lineMap(d, r.line1, r.line2);
  d.setUL("PictureCompression", label(r.coding));
  d.setUL("ColorPrimaries", label(r.primaries));
  zeros(d, {"DisplayXOffset", "StoredF2Offset", "SampledXOffset", "SampledYOffset", "DisplayF2Offset",
            "AlphaTransparency", "ImageAlignmentFactor", "ImageStartOffset", "ImageEndOffset", "ReversedByteOrder",
            "PaddingBits"});
  d.setUL("TransferCharacteristic", label(kBt470Transfer));
  d.setUL("CodingEquations", label(kBt601Coding));
  d.setUInt("FieldDominance", static_cast<uint32_t>(c.geometry().fieldDominance));
  d.setUInt("ComponentDepth", 8);
  d.setUInt("HorizontalSubsampling", 2);
  d.setUInt("VerticalSubsampling", 1);
  d.setUInt("ColorSiting", 4);
  levels(d, 8);
  d.setRational("ImageAspectRatio", {4, 3});
}

// AVC-Intra formats 17-22 (MPEG video descriptor) and 112-113 (CDCI with an
// AVC sub-descriptor).
void avcIntra(mxf::HeaderMetadata& header, MetadataSet& d, int32_t format, const WriterContext& c) {
  mxf::Rational rate = c.editRate();
  if (rate.denominator == 1000) rate = {rate.numerator / 1000, 1};
  const bool integer = rate.denominator == 1;
  const double r = rate.denominator ? static_cast<double>(rate.numerator) / rate.denominator : 0;
  const char* h10 = "H264MPEG4AVCHigh10IntraRP2027ConstrainedClass50";
  const char* h422 = "H264MPEG4AVCHigh422IntraRP2027ConstrainedClass100";
  std::string coding;
  mxf::Rational sampleRate = rate;
  uint32_t width = 1920, height = 1080, vertical = 1;
  int32_t line1 = 42, line2 = 0;
  uint8_t signal = 4, layout = 0;
  switch (format) {
    case 17: coding = std::string(h422) + (integer ? "108025pCoding" : "10802997pCoding"); break;
    case 18: coding = std::string(h422) + (integer ? "108050iCoding" : "10805994iCoding"); height = 540; line1 = 21; line2 = 584; layout = 1; break;
    case 19: coding = std::string(h10) + (r > 24 && r < 29 ? "108025pCoding" : "10802997pCoding"); sampleRate = r > 24 && r < 29 ? mxf::Rational{25, 1} : mxf::Rational{30000, 1001}; break;
    case 20: coding = std::string(h10) + (r > 24 && r < 29 ? "108050iCoding" : "10805994iCoding"); sampleRate = r > 24 && r < 29 ? mxf::Rational{25, 1} : mxf::Rational{30000, 1001}; height = 540; line1 = 21; line2 = 584; vertical = 2; layout = 1; break;
    case 21: coding = std::string(h422) + (integer ? "72050pCoding" : "7205994pCoding"); width = 1280; height = 720; line1 = 26; signal = 5; break;
    case 22: coding = std::string(h10) + (r < 59 ? "72050pCoding" : "7205994pCoding"); sampleRate = r < 59 ? mxf::Rational{50, 1} : mxf::Rational{60000, 1001}; width = 1280; height = 720; line1 = 26; signal = 5; vertical = 2; break;
    default: {
      coding = "H264MPEG4AVCHigh422IntraProfileUnconstrainedCoding";
      width = static_cast<uint32_t>(c.geometry().width);
      height = static_cast<uint32_t>(c.geometry().interlaced ? c.geometry().height / 2 : c.geometry().height);
      signal = 5;
      layout = c.geometry().interlaced ? 1 : 0;
      MetadataSet& avc = header.create("AVCSubDescriptor");
      d.appendRef("SubDescriptors", avc);
      avc.setUInt("AVCProfile", 122);
      avc.setUInt("AVCLevel", 51);
      avc.setUInt("AVCPictureParameterSetFlag", 1);
      avc.setUInt("AVCSequenceParameterSetFlag", 1);
      avc.setUInt("AVCMaximumBitRate", format == 113 ? 384000000u : 240000000u);
      avc.setUInt("AVCDecodingDelay", 0);
      avc.setBool("AVCClosedGOPIndicator", true);
      avc.setBool("AVCIdenticalGOPIndicator", true);
      avc.setBool("AVCConstantBPictureFlag", true);
      avc.setUInt("AVCMaximumRefFrames", 0);
      avc.setUInt("AVCMaximumGOPSize", 1);
      avc.setUInt("AVCCodedContentKind", 1);
      break;
    }
  }
  d.setRational("SampleRate", sampleRate);
  d.setRational("ImageAspectRatio", {16, 9});
  d.setUL("PictureCompression", label(coding));
  d.setUInt("SignalStandard", signal);
  sizes(d, width, height, width, height, width, height);
  lineMap(d, line1, line2);
  d.setUInt("HorizontalSubsampling", 2);
  d.setUInt("VerticalSubsampling", vertical);
  d.setUInt("FrameLayout", layout);
  if (c.geometry().interlaced) d.setUInt("FieldDominance", static_cast<uint32_t>(c.geometry().fieldDominance));
  d.setUInt("ComponentDepth", 10);
  levels(d, 10);
  d.setUInt("ColorSiting", 0);
  d.setUL("CodingEquations", label(kBt709Coding));
  d.setUL("TransferCharacteristic", label(kBt709Transfer));
  d.setUInt("ActiveFormatDescriptor", 84);
}

// VC-3 formats 23-41: compression id, depth (0 RGBA), size (0 the context's).
struct DnxRow {
  int32_t id, depth;
  uint32_t width, height;
};
const DnxRow kDnx[] = {
    {1258, 8, 960, 720},   {1252, 8, 1280, 720},  {1251, 8, 1280, 720},  {1250, 10, 1280, 720},
    {1253, 8, 1920, 1080}, {1259, 8, 1440, 1080}, {1237, 8, 1920, 1080}, {1238, 8, 1920, 1080},
    {1235, 10, 1920, 1080}, {1256, 0, 1920, 1080}, {1260, 8, 1440, 540},  {1242, 8, 1920, 540},
    {1243, 8, 1920, 540},  {1241, 10, 1920, 540}, {1274, 8, 0, 0},       {1273, 8, 0, 0},
    {1272, 8, 0, 0},       {1271, 10, 0, 0},      {1270, 0, 0, 0},
};

void dnx(MetadataSet& d, int32_t format, const WriterContext& c) {
  const DnxRow& r = kDnx[format - 23];
  const PictureGeometry& g = c.geometry();
  const uint32_t width = r.width ? r.width : static_cast<uint32_t>(g.width);
  const uint32_t height = r.height ? r.height : static_cast<uint32_t>(g.interlaced ? g.height / 2 : g.height);
  d.setUL("PictureCompression", label("SMPTEVC3ID" + std::to_string(r.id)));
  if (format >= 33 && format <= 36) d.setUInt("FieldDominance", static_cast<uint32_t>(c.geometry().fieldDominance));
  if (r.depth != 0) {
    d.setUInt("ComponentDepth", static_cast<uint32_t>(r.depth));
    levels(d, r.depth);
    d.setUInt("HorizontalSubsampling", 2);
    d.setUInt("VerticalSubsampling", 1);
    d.setUInt("AlphaTransparency", 0);
    d.setUL("CodingEquations", label(kBt709Coding));
    d.setUL("TransferCharacteristic", label(kBt709Transfer));
    zeros(d, {"ImageAlignmentFactor", "ImageStartOffset", "ImageEndOffset", "ColorSiting", "ReversedByteOrder",
              "PaddingBits"});
  } else {
    d.setRaw("PixelLayout", {0x52, 0x0a, 0x47, 0x0a, 0x42, 0x0a, 0x46, 0x02, 0, 0, 0, 0, 0, 0, 0, 0});
  }
  lineMapForHeight(d, g.height, g.interlaced != 0);
  d.setUInt("FrameLayout", g.interlaced ? 1 : 0);
  zeros(d, {"SampledXOffset", "SampledYOffset", "DisplayXOffset", "DisplayYOffset"});
  d.setRational("ImageAspectRatio", {16, 9});
  const uint32_t stored = (height + 15) / 16 * 16;
  sizes(d, width, stored, width, stored, width, height);
  d.setInt("EssenceLength", 0);
}

// JPEG 2000 formats 81-100: four groups of five pictures.
void jpeg2000(MetadataSet& d, int32_t format, const WriterContext& c) {
  const int32_t position = (format - 81) % 5;
  const int32_t group = (format - 81) / 5;
  const bool tenBit = group == 1 || group == 3;
  d.setUL("CodingEquations", label(kBt709Coding));
  d.setUL("TransferCharacteristic", label(kBt709Transfer));
  d.setUL("ColorPrimaries", label(kBt709Primaries));
  d.setUInt("HorizontalSubsampling", 2);
  d.setUInt("VerticalSubsampling", 1);
  lineMapForHeight(d, c.geometry().height, c.geometry().interlaced != 0);
  struct Picture {
    uint32_t width, height;
    uint8_t layout, signal;
    bool sd;
  };
  const Picture pictures[] = {{1280, 720, 0, 5, false}, {1920, 540, 1, 1, false}, {1920, 1080, 0, 4, false},
                              {720, 288, 1, 0, true},   {720, 243, 1, 0, true}};
  const Picture& p = pictures[position];
  d.setUInt("FrameLayout", p.layout);
  d.setUInt("DisplayWidth", p.width);
  d.setUInt("DisplayHeight", p.height);
  d.setUInt("StoredWidth", p.width);
  d.setUInt("StoredHeight", p.height);
  if (position == 1) {
    d.setUInt("SampledWidth", p.width);
    d.setUInt("SampledHeight", p.height);
  }
  if (p.layout == 1) d.setUInt("FieldDominance", static_cast<uint32_t>(c.geometry().fieldDominance));
  if (p.signal != 0) d.setUInt("SignalStandard", p.signal);
  if (p.sd) d.setUL("CodingEquations", label(kBt601Coding));
  d.setRational("ImageAspectRatio", p.sd ? mxf::Rational{4, 3} : mxf::Rational{16, 9});
  d.setUInt("ComponentDepth", tenBit ? 10 : 8);
  levels(d, tenBit ? 10 : 8);
  d.setUL("PictureCompression", label(format <= 90 ? "ISOIEC154441JPEG2002" : "JPEG2000UndefinedDigitalCinemaProfile"));
}

void prores(MetadataSet& d, int32_t format, const WriterContext& c) {
  const char* const codings[] = {"ProResPictureCoding422Proxy", "ProResPictureCoding422LT", "ProResPictureCoding422",
                                 "ProResPictureCoding422HQ", "ProResPictureCoding4444", "ProResPictureCoding4444XQ"};
  const PictureGeometry& g = c.geometry();
  const uint32_t width = static_cast<uint32_t>(g.width);
  const uint32_t height = static_cast<uint32_t>(g.interlaced ? g.height / 2 : g.height);
  d.setUInt("HorizontalSubsampling", format >= 105 ? 1 : 2);
  d.setUInt("VerticalSubsampling", 1);
  d.setUL("PictureCompression", label(codings[format - 101]));
  d.setUInt("DisplayWidth", width);
  d.setUInt("StoredWidth", width);
  d.setUInt("DisplayHeight", height);
  d.setUInt("StoredHeight", height);
  zeros(d, {"DisplayXOffset", "DisplayYOffset"});
  d.setUInt("FrameLayout", g.interlaced ? 1 : 0);
  if (g.interlaced) d.setUInt("FieldDominance", static_cast<uint32_t>(g.fieldDominance));
  lineMapForHeight(d, g.height, g.interlaced != 0);
  d.setUInt("SignalStandard", width == 720 ? 1 : width == 1280 ? 5 : width == 1920 ? 4 : 0);
  d.setRational("ImageAspectRatio", width == 720 ? mxf::Rational{4, 3} : mxf::Rational{16, 9});
  d.setUInt("ComponentDepth", static_cast<uint32_t>(g.depth));
  if (width == 720) {
    d.setUL("ColorPrimaries", label(height == 486 ? k525Primaries : k625Primaries));
    d.setUL("CodingEquations", label(kBt601Coding));
  } else if (width > 2048) {
    d.setUL("ColorPrimaries", label("ColorPrimaries_ITU2020"));
    d.setUL("TransferCharacteristic", label("TransferCharacteristic_ITU2020"));
    d.setUL("CodingEquations", label("CodingEquations_ITU2020_NCL"));
  } else {
    d.setUL("ColorPrimaries", label(kBt709Primaries));
    d.setUL("CodingEquations", label(kBt709Coding));
  }
  if (width <= 2048) d.setUL("TransferCharacteristic", label(kBt709Transfer));
}

}  // namespace

uint32_t d10ElementSize(int32_t format) { return format >= 11 && format <= 16 ? kD10[format - 11].elementSize : 0; }

MetadataSet& buildPictureDescriptor(mxf::HeaderMetadata& header, int32_t format, const WriterContext& context,
                                    const mxf::UL& containerLabel) {
  const bool mpeg = (format >= 1 && format <= 10) || (format >= 17 && format <= 22);
  const bool rgba = format == 32 || format == 41;
  MetadataSet& d = header.create(mpeg ? "MPEGVideoDescriptor" : rgba ? "RGBADescriptor" : "CDCIDescriptor");
  d.setUL("ContainerFormat", containerLabel);
  d.setRational("SampleRate", context.editRate());
  if (format >= 1 && format <= 8) xdcam(d, format, context);
  else if (format >= 11 && format <= 16) d10(d, format, context);
  else if ((format >= 17 && format <= 22) || format == 112 || format == 113) avcIntra(header, d, format, context);
  else if (format >= 23 && format <= 41) dnx(d, format, context);
  else if (format >= 81 && format <= 100) jpeg2000(d, format, context);
  else if (format >= 101 && format <= 106) prores(d, format, context);
  return d;
}

void GopStatistics::add(int8_t keyFrameOffset, uint8_t flags) {
  if (keyFrameOffset == 0) {
    if (longestGop_ != 0 && gopLength_ != 0 && longestGop_ != gopLength_) identicalGop_ = false;
    longestGop_ = std::max(longestGop_, gopLength_);
    if ((flags & 0x80) == 0) closedGop_ = false;
  }
  if ((flags & 0x03) == 0x03) {
    ++bRun_;
  } else if (bRun_ != 0) {
    if (longestB_ != 0 && longestB_ != bRun_) constantB_ = false;
    longestB_ = std::max(longestB_, bRun_);
    bRun_ = 0;
  }
  // The pictures of the GOP so far, in stored order: a GOP's leading B
  // pictures follow its key frame there.
  gopLength_ = keyFrameOffset == 0 ? 1 : gopLength_ + 1;
}

void GopStatistics::store(MetadataSet& d) const {
  // The GOP still open at the end of the stream counts as well: its length
  // is the longest when no GOP before it was as long. A last GOP shorter
  // than the others (the stream cut short) leaves them identical.
  const bool longerLast = longestGop_ != 0 && gopLength_ > longestGop_;
  // The B pictures the stream ends with (after its last anchor in stored
  // order) are a whole run like any other.
  const bool otherLastB = bRun_ != 0 && longestB_ != 0 && bRun_ != longestB_;
  d.setBool("ConstantBPictureCount", constantB_ && !otherLastB);
  d.setBool("IdenticalGOP", identicalGop_ && !longerLast);
  d.setUInt("MaxGOP", std::max(longestGop_, gopLength_));
  d.setUInt("MaxBPictureCount", std::max(longestB_, bRun_));
  d.setBool("LowDelay", false);
  d.setBool("ClosedGOP", closedGop_);
}

}  // namespace vorlan::op1a
