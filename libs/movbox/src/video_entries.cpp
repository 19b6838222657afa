#include <cstring>
#include <string>
#include <vector>

#include "vorlan/movbox/entries.h"

namespace vorlan::movbox {

namespace {

struct CodeMap {
  int32_t from;
  uint32_t to;
};

uint32_t lookUp(const std::vector<CodeMap>& table, int32_t value, uint32_t otherwise) {
  for (const CodeMap& row : table) {
    if (row.from == value) return row.to;
  }
  return otherwise;
}

uint32_t xdcamFormat(int32_t width, int32_t quality, bool interlaced, float r) {
  if (width == 1920 && interlaced && (quality == 500 || quality == 502)) {
    const bool nominal30 = r > 29 && r < 48;
    if (quality == 500) return nominal30 ? fourCC("xd5b") : fourCC("xd5c");
    return nominal30 ? fourCC("xdv2") : fourCC("xdv3");
  }
  // Columns: r < 25, < 29, < 50, < 59, otherwise.
  struct Row {
    int32_t width;
    int32_t quality;  // -1: any other quality
    const char* codes[5];
  };
  static const Row rows[] = {
      {1920, 500, {"xd5d", "xd5e", "xd5f", "xd5f", "xd5f"}},
      {1920, 502, {"xdv6", "xdv7", "xdv8", "xdv8", "xdv8"}},
      {1280, 500, {"xd54", "xd55", "xd51", "xd5a", "xd59"}},
      {1280, -1, {"xdv4", "xdv5", "xdv1", "xdva", "xdv9"}},
  };
  const int column = r < 25 ? 0 : r < 29 ? 1 : r < 50 ? 2 : r < 59 ? 3 : 4;
  for (const Row& row : rows) {
    if (row.width != width || (row.quality != -1 && row.quality != quality)) continue;
    const char* code = row.codes[column];
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
  }
  return fourCC("xdhd");
}

}  // namespace

uint32_t videoSampleEntryFormat(int32_t codec, int32_t quality, int32_t width, bool interlaced, float rate,
                                int32_t pixelFormat) {
  switch (codec) {
    case 0:
      return lookUp({{0, fourCC("apco")}, {1, fourCC("apcn")}, {2, fourCC("apcs")}, {3, fourCC("apch")},
                     {4, fourCC("ap4h")}, {5, fourCC("ap4x")}},
                    quality, fourCC("unkn"));
    case 1: return xdcamFormat(width, quality, interlaced, rate);
    case 2: return fourCC("AVdn");
    case 3: return fourCC("AVdh");
    case 4: return lookUp({{0, fourCC("2vuy")}, {2, fourCC("v210")}, {3, fourCC("r210")}}, pixelFormat, fourCC("unkn"));
    case 10:
      if (rate < 29) return lookUp({{800, fourCC("mx3p")}, {801, fourCC("mx4p")}, {802, fourCC("mx5p")}}, quality, fourCC("unkn"));
      return lookUp({{800, fourCC("mx3n")}, {801, fourCC("mx4n")}, {802, fourCC("mx5n")}}, quality, fourCC("unkn"));
    case 13: return fourCC("avc1");
    default: return fourCC("unkn");
  }
}

uint32_t h273Primaries(int32_t v) {
  return lookUp({{2, 6}, {3, 5}, {4, 1}, {5, 9}, {6, 10}, {8, 12}, {10, 4}, {11, 7}, {12, 8}, {13, 11}, {14, 22}}, v, 2);
}

uint32_t h273Transfer(int32_t v) {
  return lookUp({{2, 6}, {3, 1}, {4, 7}, {6, 12}, {7, 8}, {8, 17}, {9, 11}, {11, 16}, {12, 18}, {14, 13}, {15, 4},
                 {16, 5}, {17, 9}, {18, 10}, {19, 14}, {20, 15}},
                v, 2);
}

uint32_t h273Matrix(int32_t v) {
  return lookUp({{2, 6}, {3, 1}, {4, 7}, {5, 8}, {6, 0}, {7, 9}, {8, 4}, {9, 5}, {10, 10}, {11, 11}, {12, 12},
                 {13, 13}, {14, 14}},
                v, 2);
}

bool pixelAspectSpacing(int32_t code, uint32_t* h, uint32_t* v) {
  static const uint32_t spacing[][2] = {{8, 9},   {10, 11}, {1, 1},  {59, 54}, {32, 27}, {40, 33},
                                        {4, 3},   {118, 81}, {15, 10}, {16, 9}, {2, 1}};
  if (code < 1 || code > 11) {
    *h = *v = 0;
    return false;
  }
  *h = spacing[code - 1][0];
  *v = spacing[code - 1][1];
  return true;
}

bool usesDnxhrEntry(const TrakInfo& info) {
  return info.width > 1920 || (info.compressionId >= 1270 && info.compressionId <= 1274);
}

AtomPtr makePasp(uint16_t width, uint16_t height, uint32_t hSpacing, uint32_t vSpacing) {
  if (hSpacing == 0 || vSpacing == 0) {
    hSpacing = vSpacing = 1;
    if (width == 720 && height == 576) hSpacing = 59, vSpacing = 54;
    if (width == 720 && height == 486) hSpacing = 10, vSpacing = 11;
  }
  auto box = makeBox(fourCC("pasp"));
  box->add(Kind::I32, hSpacing, "hSpacing");
  box->add(Kind::I32, vSpacing, "vSpacing");
  return box;
}

AtomPtr makeColr(const TrakInfo& info) {
  uint32_t p = info.primariesIndex, t = info.transferFunctionIndex, m = info.matrixIndex;
  if (p == 0 || t == 0 || m == 0) {
    if (info.width == 720 && info.height == 576) p = 5, t = 1, m = 6;
    else if (info.width == 720 && info.height == 486) p = 6, t = 1, m = 6;
    else if (info.width > 2048) p = 9, t = 16, m = 9;
    else p = 1, t = 1, m = 1;
  }
  auto box = makeBox(fourCC("colr"));
  box->add(Kind::I32, fourCC("nclc"), "Color_parameter_type");
  box->add(Kind::I16, p & 0xFFFF, "Primaries_index");
  box->add(Kind::I16, t & 0xFFFF, "Transfer_function_index");
  box->add(Kind::I16, m & 0xFFFF, "Matrix_index");
  return box;
}

AtomPtr makeFiel(int32_t interlace) {
  auto box = makeBox(fourCC("fiel"));
  box->add(Kind::U8, interlace == 0 ? 1 : 2, "Field_count");
  box->add(Kind::U8, interlace == 0 ? 0 : uint8_t(interlace & 0xFF), "Field_odrering");
  return box;
}

namespace {

AtomPtr makeAvidTag(const char* type, uint32_t third) {
  const uint32_t code = (uint32_t(uint8_t(type[0])) << 24) | (uint32_t(uint8_t(type[1])) << 16) |
                        (uint32_t(uint8_t(type[2])) << 8) | uint32_t(uint8_t(type[3]));
  auto box = makeBox(code);
  box->add(Kind::I32, code, "Unknown");
  box->add(Kind::I32, fourCC("0001"), "Unknown");
  box->add(Kind::I32, third, "Unknown");
  box->add(Kind::I32, 0, "Unknown");
  return box;
}

AtomPtr makeMdcv(const TrakInfo& info) {
  auto box = makeBox(fourCC("mdcv"));
  static const char* const names[8] = {"green_X", "green_Y", "blue_X", "blue_Y", "red_X", "red_Y", "white_X", "white_Y"};
  for (int i = 0; i < 8; ++i) box->add(Kind::I16, info.masteringPrimaries[i], names[i]);
  box->add(Kind::I32, info.maxLuminance, "maxLuminance");
  box->add(Kind::I32, info.minLuminance, "minLuminance");
  return box;
}

AtomPtr makeClli(const TrakInfo& info) {
  auto box = makeBox(fourCC("clli"));
  box->add(Kind::I16, info.maxContentLightLevel & 0xFFFF, "Content_Light_Level");
  box->add(Kind::I16, info.maxFrameAverageLightLevel & 0xFFFF, "Pic_Averate_Light_Level");
  return box;
}

AtomPtr makeVide(const TrakInfo& info, const std::string& compressor, uint32_t spatialQuality) {
  auto box = makeBox(info.format);
  for (int i = 0; i < 6; ++i) box->add(Kind::U8, 0, "Reserved_byte");
  box->add(Kind::I16, 1, "Data_reference_index");
  box->add(Kind::I16, 0, "Version");
  box->add(Kind::I16, 0, "Revision_level");
  box->add(Kind::I32, fourCC("appl"), "Vendor");
  box->add(Kind::I32, 0, "Temporal_quality");
  box->add(Kind::I32, spatialQuality, "Spatial_quality");
  box->add(Kind::I16, info.width, "Width");
  box->add(Kind::I16, info.height, "Height");
  box->addReal(Kind::Fix16, 72.0, "Horizontal_resilution");
  box->addReal(Kind::Fix16, 72.0, "Vertical_resilution");
  box->add(Kind::I32, 0, "Data_size");
  box->add(Kind::I16, 1, "Frame_count");
  box->addName32(compressor, "Compressor");
  box->add(Kind::I16, info.alpha != 0 ? 32 : 24, "Depth");
  box->add(Kind::I16, 0xFFFF, "Color_table_ID");
  return box;
}

enum class Family { ProRes, Dnxhd, Dnxhr, Xdcam, Imx, Avc, Uncompressed };

Family familyOf(const TrakInfo& info) {
  const uint32_t f = info.format;
  const std::string text = fourCCText(f);
  if (text.rfind("ap", 0) == 0) return Family::ProRes;
  if (f == fourCC("AVdn") || f == fourCC("AVdh")) return usesDnxhrEntry(info) ? Family::Dnxhr : Family::Dnxhd;
  if (text.rfind("xd", 0) == 0) return Family::Xdcam;
  if (text.rfind("mx", 0) == 0) return Family::Imx;
  if (f == fourCC("avc1")) return Family::Avc;
  return Family::Uncompressed;
}

}  // namespace

AtomPtr makeAres(uint16_t compressionId, uint16_t width, uint16_t height, int32_t interlace) {
  auto box = makeBox(fourCC("ARES"));
  box->add(Kind::I32, fourCC("ARES"), "Unknown");
  box->add(Kind::I32, fourCC("0001"), "Unknown");
  box->add(Kind::I32, uint32_t(int32_t(int16_t(compressionId))), "Compressor_ID");
  box->add(Kind::I32, width, "Width");
  if (interlace != 0) {
    box->add(Kind::I32, height >> 1, "Height");
    for (uint32_t v : {2u, 0u, 4u}) box->add(Kind::I32, v, "Unknown");
  } else {
    box->add(Kind::I32, height, "Height");
    for (uint32_t v : {1u, 0u, height == 1080 ? 5u : 6u}) box->add(Kind::I32, v, "Unknown");
  }
  for (int i = 0; i < 20; ++i) box->add(Kind::I32, 0, "Padding");
  return box;
}

AtomPtr makeAdhr(uint16_t compressionId, int16_t bitDepth) {
  const bool cid444 = compressionId == 1256 || compressionId == 1270;
  auto box = makeBox(fourCC("ADHR"));
  box->add(Kind::I32, fourCC("0001"), "Version");
  box->add(Kind::I32, compressionId, "Compressor_ID");
  box->add(Kind::I32, cid444 ? 2 : 0, "subsampling_type");
  box->add(Kind::I32, bitDepth == 10 ? 2 : bitDepth == 12 ? 3 : 1, "bps_type");
  box->add(Kind::I16, cid444 ? 1 : 0, "color_format");
  box->add(Kind::I16, 0, "color_volume");
  box->add(Kind::I16, 0, "alpha");
  box->add(Kind::I16, 0, "premult_alpha");
  return box;
}

AtomPtr makeVideoEntry(const TrakInfo& info) {
  const Family family = familyOf(info);
  AtomPtr entry;
  auto pasp = [&] { return makePasp(info.width, info.height, info.hSpacing, info.vSpacing); };
  switch (family) {
    case Family::ProRes:
      entry = makeVide(info, info.compressorName, 1023);
      if (info.colourPresent) {
        entry->addChild(makeColr(info));
        if (info.masteringDisplayPresent) entry->addChild(makeMdcv(info));
        if (info.lightLevelPresent) entry->addChild(makeClli(info));
      }
      entry->addChild(makeFiel(info.interlace));
      entry->addChild(pasp());
      entry->addChild(std::make_shared<ZeroWord>());
      break;
    case Family::Dnxhd:
      entry = makeVide(info, "Avid DNxHD", 768);
      entry->addChild(makeAvidTag("ACLR", info.avidColourLevels));
      entry->addChild(makeAvidTag("APRG", 1));
      entry->addChild(makeAres(info.compressionId, info.width, info.height, info.interlace));
      entry->addChild(pasp());
      entry->addChild(std::make_shared<ZeroWord>());
      break;
    case Family::Dnxhr:
      entry = makeVide(info, "Avid DNxHR", 512);
      entry->addChild(makeAvidTag("ACLR", info.avidColourLevels));
      entry->addChild(makeAdhr(info.compressionId, info.bitDepth));
      if (info.colourPresent) entry->addChild(makeColr(info));
      entry->addChild(pasp());
      break;
    case Family::Xdcam:
    case Family::Imx:
      entry = makeVide(info, family == Family::Xdcam ? "XDCAM" : "Mpeg IMX", 0);
      if (info.colourPresent) entry->addChild(makeColr(info));
      entry->addChild(makeFiel(info.interlace));
      entry->addChild(pasp());
      entry->addChild(std::make_shared<ZeroWord>());
      break;
    case Family::Avc: {
      entry = makeVide(info, "H264", 0);
      auto avcc = makeBox(fourCC("avcC"));
      avcc->addBytes(info.codecPrivateData, uint32_t(info.codecPrivateDataSize), "data");
      entry->addChild(avcc);
      entry->addChild(pasp());
      break;
    }
    case Family::Uncompressed:
      entry = makeVide(info, "Uncompressed", 1024);
      entry->addChild(makeColr(info));
      entry->addChild(makeFiel(info.interlace));
      entry->addChild(pasp());
      break;
  }
  return entry;
}

}  // namespace vorlan::movbox
