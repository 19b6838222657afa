#include "essence_classification.h"

#include <algorithm>
#include <array>
#include <vector>

#include "trv/glue/prores_header.h"
#include "vorlan/bitstream/dnx_header.h"
#include "vorlan/bitstream/h264_sps.h"
#include "vorlan/mxf/error.h"

namespace vorlan::op1a {
namespace {

using mxf::UL;

bool isGenericContainer(const UL& c) {
  static constexpr uint8_t prefix[13] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x00, 0x0d, 0x01, 0x03, 0x01, 0x02};
  for (int i = 0; i < 13; ++i)
    if (i != 7 && c[i] != prefix[i]) return false;
  return c[7] != 0;
}

enum class Family { Dnx, Avc, MpegEs, D10, Jpeg2000, ProRes, None };

struct ContainerRule {
  Family family;
  std::array<uint8_t, 2> byte13;
  std::vector<uint8_t> byte14;  // empty: any
  std::vector<uint8_t> byte15;  // empty: any
};

const std::vector<ContainerRule>& containerRules() {
  static const std::vector<ContainerRule> rules = {
      {Family::Dnx, {0x11, 0x11}, {1, 2}, {}},
      {Family::Avc, {0x0f, 0x10}, {0x60, 0x61}, {1, 2, 3, 6, 7, 8, 9}},
      {Family::MpegEs, {0x04, 0x04}, {0x60, 0x61}, {1}},
      {Family::D10, {0x01, 0x01}, {1, 2, 3, 4, 5, 6}, {1, 2}},
      {Family::Jpeg2000, {0x0c, 0x0c}, {1, 2, 3, 4, 5, 6}, {}},
      {Family::ProRes, {0x1c, 0x1c}, {1}, {}},
  };
  return rules;
}

bool within(const std::vector<uint8_t>& set, uint8_t v) {
  return set.empty() || std::find(set.begin(), set.end(), v) != set.end();
}

Family familyOf(const UL& container) {
  if (!isGenericContainer(container)) return Family::None;
  for (const auto& r : containerRules())
    if ((container[13] == r.byte13[0] || container[13] == r.byte13[1]) && within(r.byte14, container[14]) &&
        within(r.byte15, container[15]))
      return r.family;
  return Family::None;
}

bool startsWith(const UL& ul, std::initializer_list<uint8_t> bytes) {
  size_t i = 0;
  for (uint8_t b : bytes)
    if (ul[i++] != b) return false;
  return true;
}

// DNxHD quality by compression id and rate numerator (24000 ... 60000).
struct DnxQualityRow {
  int32_t id;
  std::array<int32_t, 5> byRate;  // 24000, 25000, 30000, 50000, 60000; -1 none
};
const DnxQualityRow kDnxQuality[] = {
    {1235, {118, 119, 120, 122, 123}}, {1237, {106, 107, 108, 112, 113}}, {1238, {109, 110, 111, 114, 115}},
    {1241, {-1, 119, 120, -1, -1}},    {1242, {-1, 107, 108, -1, -1}},    {1243, {-1, 110, 111, -1, -1}},
    {1250, {116, 116, 117, 118, 120}}, {1251, {104, 104, 105, 109, 111}}, {1252, {102, 102, 103, 106, 108}},
    {1253, {100, 100, 101, 103, 104}},
};

int32_t dnxQuality(int32_t id, int32_t rateNumerator, int32_t current) {
  if (id == 1256) return 124;
  if (id == 1244 || id == 1258 || id == 1259 || id == 1260) return -1;
  if (id >= 1270 && id <= 1274) return 204 - (id - 1270);
  static constexpr int32_t rates[5] = {24000, 25000, 30000, 50000, 60000};
  for (const auto& row : kDnxQuality) {
    if (row.id != id) continue;
    for (int i = 0; i < 5; ++i)
      if (rates[i] == rateNumerator) return row.byRate[i] >= 0 ? row.byRate[i] : current;
    return current;
  }
  return current;
}

UL pictureCoding(const mxf::MetadataSet& d) { return d.has("PictureCompression") ? d.getUL("PictureCompression") : UL{}; }

// Qualities whose content packages are never regular.
bool irregularByQuality(const EssenceClass& c) { return c.quality == 602 || c.quality == 603 || c.quality == 700; }

// Layout code: how regular the content packages are.
int32_t layoutCodeOf(Op1aReader& core, const EssenceClass& c) {
  if (irregularByQuality(c)) return 1;
  if (c.codec == 0) return core.isConstantSize() ? 0 : core.picturesAllSameSize() ? 2 : 1;
  if (c.codec != 1) return 0;
  const int32_t pic = core.pictureElement(), data = core.dataElement(), sound = core.soundElement(0);
  bool irregular = core.kagSize() < 512;
  if (sound >= 0 && data >= 0 && data < sound) irregular = true;
  if (sound >= 0 && sound < pic) irregular = true;
  if (data >= 0 && data < pic) irregular = true;
  for (const auto& e : core.elements())
    if (e.slice > 1) irregular = true;
  return irregular ? 1 : 0;
}

}  // namespace

EssenceClass classifyEssence(Op1aReader& core, const EssenceClass& in, int32_t rateNumerator, int32_t rateDenominator) {
  EssenceClass out = in;
  mxf::MetadataSet& d = *core.pictureDescriptors().front();
  const UL container = d.has("ContainerFormat") ? d.getUL("ContainerFormat") : UL{};
  const UL pc = pictureCoding(d);
  std::vector<uint8_t> frame0;
  const bool haveFrame0 = core.readPicture(0, frame0);

  switch (familyOf(container)) {
    case Family::Dnx: {
      out.codec = 2;
      int32_t id = 1238;
      if (haveFrame0)
        bitstream::parseDnxHeader(frame0.data(), static_cast<uint32_t>(frame0.size()), &out.pixelFormat,
                                  &out.interlaced, &id);
      if (id >= 1270 && id <= 1274) out.codec = 3;
      out.quality = dnxQuality(id, rateNumerator, -1);
      break;
    }
    case Family::Avc:
      if (startsWith(pc, {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x04, 0x01, 0x02, 0x02, 0x01, 0x32, 0x30, 0x01})) {
        out.codec = 7;
        out.pixelFormat = 2;
        out.quality = 602;
        out.qualityBySize = haveFrame0;
      } else if (startsWith(pc, {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x04, 0x01, 0x02, 0x02, 0x01, 0x32})) {
        out.codec = 6;
        out.quality = 401;
        out.pixelFormat = 2;
        const uint8_t nn = pc[15];
        if (pc[14] == 0x21 && (nn == 1 || nn == 2 || nn == 3 || nn == 4 || nn == 8 || nn == 9)) {
          out.quality = 400;
          if (out.width == 1920) out.width = 1440;
          else if (out.width == 1280) out.width = 960;
        }
      } else {
        out.codec = 13;
        out.quality = 900;
        // The profiles of more than 8 bits or of 4:2:2 and 4:4:4 chroma
        // decode to v210, as the MOV reader tells them from its avcC; the
        // descriptor does not name them, the first picture's sequence set does.
        const uint32_t profile = haveFrame0 ? bitstream::h264SpsProfile(frame0.data(), frame0.size()) : 0;
        out.pixelFormat = bitstream::h264ProfileCodesBeyond8Bit420(profile) ? 2 : 0;
      }
      break;
    case Family::MpegEs:
      out.codec = 1;
      out.pixelFormat = 0;
      out.quality = 500;
      // Main Profile long GOP at High Level or High-1440 Level (FFmpeg's
      // MPEG-2 of 1280 x 720 and 1440 x 1080 pictures): 4:2:0, named as the
      // MOV reader names the same pictures.
      if (pc == UL{{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03, 0x04, 0x01, 0x02, 0x02, 0x01, 0x03, 0x03, 0x00}} ||
          pc == UL{{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03, 0x04, 0x01, 0x02, 0x02, 0x01, 0x05, 0x03, 0x00}})
        out.quality = out.width == 1440 ? 503 : 502;
      // The 1440-wide long GOP (the register's Main Profile at High-1440
      // Level). 4:2:2 Profile at High Level (01.04, FFmpeg's XDCAM HD422:
      // 1920 wide, 50 Mb/s) keeps 500, the quality its encoder writes.
      else if (pc == UL{{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x08, 0x04, 0x01, 0x02, 0x02, 0x01, 0x05, 0x03, 0x00}})
        out.quality = 501;
      break;
    case Family::D10: {
      out.codec = 10;
      out.pixelFormat = 0;
      const uint8_t r = container[14];
      out.quality = (r == 5 || r == 6) ? 800 : (r == 3 || r == 4) ? 801 : 802;
      break;
    }
    case Family::Jpeg2000: {
      out.codec = 9;
      out.pixelFormat = 0;
      if (startsWith(pc, {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x04, 0x01, 0x02, 0x02, 0x03, 0x01, 0x01})) {
        out.quality = 700;
      } else {
        out.quality = 701;
        if (haveFrame0 && rateDenominator > 0) {
          const uint64_t r = (uint64_t(rateNumerator) * frame0.size() / uint64_t(rateDenominator)) >> out.interlaced;
          static constexpr uint64_t limits[] = {15759360, 21002240, 26245120, 32798720, 65566720};
          for (int i = 0; i < 5; ++i)
            if (r < limits[i]) {
              out.quality = 702 + i;
              break;
            }
        }
      }
      if (d.isA("CDCIDescriptor") && d.has("ComponentDepth") && d.getUInt("ComponentDepth") != 8) {
        out.pixelFormat = 2;
      } else if (d.isA("RGBADescriptor")) {
        out.pixelFormat = -1;
        if (d.has("PixelLayout")) {
          const auto& layout = d.getRaw("PixelLayout");
          int depth = 0;
          for (size_t i = 0; i + 1 < layout.size() && i < 16 && layout[i] != 0; i += 2)
            if ((layout[i] == 'R' || layout[i] == 'G' || layout[i] == 'B') && layout[i + 1] <= 32)
              depth = std::max<int>(depth, layout[i + 1]);
          out.pixelFormat = depth == 8 ? 12 : depth == 10 ? 3 : depth == 12 ? 4 : depth == 16 ? 5 : -1;
        }
      }
      break;
    }
    case Family::ProRes: {
      out.codec = 0;
      const bool legacy = startsWith(pc, {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0e, 0x04, 0x02, 0x01, 0x02, 0x11});
      const bool current = startsWith(pc, {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0d, 0x04, 0x01, 0x02, 0x02, 0x03, 0x06});
      static constexpr int32_t byProfile[7] = {-1, 0, 2, 1, 3, 4, 5};
      if ((legacy || current) && pc[14] >= 1 && pc[14] <= 6) out.quality = byProfile[pc[14]];
      if (haveFrame0) {
        bool interlaced = out.interlaced != 0;
        trv::parseProResFrameHeader(frame0.data(), static_cast<uint32_t>(frame0.size()), &out.pixelFormat, &interlaced,
                                    &out.width, &out.height);
        out.interlaced = interlaced ? 1 : 0;
      }
      break;
    }
    case Family::None:
      break;
  }

  out.layoutCode = needsIndex(out) ? 0 : layoutCodeOf(core, out);
  return out;
}

bool needsIndex(const EssenceClass& c) {
  return c.qualityBySize || (!irregularByQuality(c) && (c.codec == 0 || c.codec == 1));
}

void settleIndexedClass(Op1aReader& core, EssenceClass& c) {
  if (c.qualityBySize && core.isConstantSize()) {
    const int64_t bytes = core.pictureLength(0);
    const uint64_t s = bytes >= 0 ? static_cast<uint64_t>(bytes) * uint64_t{240} : 0;
    if (s >= 461000000) c.quality = 601;
    else if (s >= 281000000) c.quality = 600;
  }
  c.layoutCode = layoutCodeOf(core, c);
}

}  // namespace vorlan::op1a
