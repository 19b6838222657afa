/*
 * Turns the labels of a picture track into codec, quality, pixel format and compression id by
 * searching constant tables. identifyPicture tries the rule rows in order, then the SMPTE
 * uncompressed forms, and otherwise returns the defaults with codec -1. DNxHD rows leave the
 * quality at -1, and dnxhdQuality supplies it from a compression id and a rate. dnxhrQuality and
 * vc3PixelFormat also work from the compression id alone or with the component depth. Nothing here
 * keeps state, so the functions can be called in any order.
 */
#include "picture_coding.h"

#include <initializer_list>

namespace vorlan::opatom {
namespace {

using mxf::UL;

// These numbers leave through PictureCoding::codec. 0 is a real codec, so an unknown essence has
// to be tested as -1, not as zero.
constexpr int32_t kCodecProRes = 0, kCodecDnxhd = 2, kCodecDnxhr = 3, kCodecUncompressed = 4, kCodecImx = 10;

// A label pattern: 16 bytes; version byte 7 compared only when exact.
struct Pattern {
  uint8_t bytes[16];
  bool anyVersion;
};

// All 16 bytes must agree apart from the version. The VC-3 coding rows hold 0x01 in byte 7, yet a
// label with 0x0a there still matches them; the same difference fails an Avid container row.
bool matches(const UL& ul, const Pattern& p) {
  for (int i = 0; i < 16; ++i)
    if (ul[i] != p.bytes[i] && !(i == 7 && p.anyVersion)) return false;
  return true;
}

// Leading label bytes shared by the rows below: the first is a whole label, the container prefix
// after it has 10 bytes and the other two have 13. A row has to add the rest, because one with too
// few still compiles and its missing bytes become zero.
#define AVID_DNX_CODING 0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0e, 0x04, 0x02, 0x01, 0x02, 0x04, 0x01, 0x00
#define AVID_CONTAINER 0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0e, 0x04
#define SMPTE_CONTAINER 0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x02
#define VC3_CODING 0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x01, 0x02, 0x02, 0x71

enum class Field { Coding, Container };

// One rule row: the label it tests, what it gives.
struct Rule {
  Field field;
  Pattern pattern;
  // Here quality is -1 where the label alone cannot tell it, and compressionId is 0 where the
  // label names none. ProRes quality does not follow the label's profile byte: 1 to 6 give 0, 2,
  // 1, 3, 4, 5.
  int32_t codec, quality, pixelFormat, compressionId;
};

const Rule kRules[] = {
    {Field::Coding, {{AVID_DNX_CODING}, false}, kCodecDnxhd, -1, 0, 0},
    {Field::Container, {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x11, 0x02, 0x00}, false}, kCodecDnxhd, -1, 0, 0},
    {Field::Coding, {{VC3_CODING, 0x28, 0x00, 0x00}, true}, kCodecDnxhr, 200, 0, 1274},
    {Field::Coding, {{VC3_CODING, 0x27, 0x00, 0x00}, true}, kCodecDnxhr, 201, 0, 1273},
    {Field::Coding, {{VC3_CODING, 0x26, 0x00, 0x00}, true}, kCodecDnxhr, 202, 0, 1272},
    {Field::Coding, {{VC3_CODING, 0x25, 0x00, 0x00}, true}, kCodecDnxhr, 203, 0, 1271},
    {Field::Coding, {{VC3_CODING, 0x24, 0x00, 0x00}, true}, kCodecDnxhr, 204, 0, 1270},
    // SMPTE VC-3 frame- and clip-wrapped essence (FFmpeg's): as Avid's DNxHD.
    {Field::Container, {{SMPTE_CONTAINER, 0x11, 0x01, 0x00}, true}, kCodecDnxhd, -1, 0, 0},
    {Field::Container, {{SMPTE_CONTAINER, 0x11, 0x02, 0x00}, true}, kCodecDnxhd, -1, 0, 0},
    {Field::Container, {{AVID_CONTAINER, 0x02, 0x01, 0x02, 0x11, 0x01, 0x00}, false}, kCodecProRes, 0, 0, 0},
    {Field::Container, {{AVID_CONTAINER, 0x02, 0x01, 0x02, 0x11, 0x02, 0x00}, false}, kCodecProRes, 2, 0, 0},
    {Field::Container, {{AVID_CONTAINER, 0x02, 0x01, 0x02, 0x11, 0x03, 0x00}, false}, kCodecProRes, 1, 0, 0},
    {Field::Container, {{AVID_CONTAINER, 0x02, 0x01, 0x02, 0x11, 0x04, 0x00}, false}, kCodecProRes, 3, 0, 0},
    {Field::Container, {{AVID_CONTAINER, 0x02, 0x01, 0x02, 0x11, 0x05, 0x00}, false}, kCodecProRes, 4, 0, 0},
    {Field::Container, {{AVID_CONTAINER, 0x02, 0x01, 0x02, 0x11, 0x06, 0x00}, false}, kCodecProRes, 5, 0, 0},
    // SMPTE RDD 44 ProRes profiles (the coding label's byte 14), as the
    // Avid containers of the same profile.
    {Field::Coding, {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0d, 0x04, 0x01, 0x02, 0x02, 0x03, 0x06, 0x01, 0x00}, true}, kCodecProRes, 0, 0, 0},
    {Field::Coding, {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0d, 0x04, 0x01, 0x02, 0x02, 0x03, 0x06, 0x02, 0x00}, true}, kCodecProRes, 2, 0, 0},
    {Field::Coding, {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0d, 0x04, 0x01, 0x02, 0x02, 0x03, 0x06, 0x03, 0x00}, true}, kCodecProRes, 1, 0, 0},
    {Field::Coding, {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0d, 0x04, 0x01, 0x02, 0x02, 0x03, 0x06, 0x04, 0x00}, true}, kCodecProRes, 3, 0, 0},
    {Field::Coding, {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0d, 0x04, 0x01, 0x02, 0x02, 0x03, 0x06, 0x05, 0x00}, true}, kCodecProRes, 4, 0, 0},
    {Field::Coding, {{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0d, 0x04, 0x01, 0x02, 0x02, 0x03, 0x06, 0x06, 0x00}, true}, kCodecProRes, 5, 0, 0},
    {Field::Container, {{AVID_CONTAINER, 0x03, 0x01, 0x02, 0x07, 0x02, 0x02}, false}, kCodecUncompressed, 300, 2, 0},
    {Field::Container, {{AVID_CONTAINER, 0x03, 0x01, 0x02, 0x07, 0x02, 0x01}, false}, kCodecUncompressed, 300, 2, 0},
    {Field::Container, {{AVID_CONTAINER, 0x03, 0x01, 0x02, 0x07, 0x02, 0x03}, false}, kCodecUncompressed, 300, 2, 0},
    {Field::Container, {{AVID_CONTAINER, 0x03, 0x01, 0x02, 0x08, 0x01, 0x00}, false}, kCodecUncompressed, 300, 3, 0},
    {Field::Container, {{SMPTE_CONTAINER, 0x01, 0x06, 0x7f}, false}, kCodecImx, 800, 0, 0},
    {Field::Container, {{SMPTE_CONTAINER, 0x01, 0x05, 0x7f}, false}, kCodecImx, 800, 0, 0},
    {Field::Container, {{SMPTE_CONTAINER, 0x01, 0x04, 0x7f}, false}, kCodecImx, 801, 0, 0},
    {Field::Container, {{SMPTE_CONTAINER, 0x01, 0x03, 0x7f}, false}, kCodecImx, 801, 0, 0},
    {Field::Container, {{SMPTE_CONTAINER, 0x01, 0x02, 0x7f}, false}, kCodecImx, 802, 0, 0},
    {Field::Container, {{SMPTE_CONTAINER, 0x01, 0x01, 0x7f}, false}, kCodecImx, 802, 0, 0},
};

// SMPTE uncompressed picture containers: 0d.01.03.01.02.05.XX.YY.
constexpr uint8_t kUncompressedForms[][2] = {
    {0x01, 0x01}, {0x01, 0x02}, {0x01, 0x05}, {0x01, 0x06}, {0x02, 0x02}, {0x02, 0x12}, {0x02, 0x21}, {0x02, 0x22},
    {0x02, 0x29}, {0x02, 0x2a}, {0x02, 0x31}, {0x02, 0x32}, {0x02, 0x39}, {0x02, 0x3a}, {0x02, 0x41}, {0x02, 0x42},
    {0x02, 0x49}, {0x02, 0x4a}, {0x02, 0x51}, {0x02, 0x52}, {0x02, 0x59}, {0x02, 0x5a}, {0x02, 0x61}, {0x02, 0x62},
    {0x03, 0x09}, {0x03, 0x0a}, {0x03, 0x11}, {0x03, 0x12}, {0x03, 0x15}, {0x03, 0x16}, {0x03, 0x19}, {0x03, 0x1a},
    {0x03, 0x21}, {0x03, 0x22}, {0x03, 0x25}, {0x03, 0x26}};

// Compares the first 14 bytes, version included, and then looks up the last two as a pair. The two
// zeros that end the prefix only fill the array and are not compared.
bool isSmpteUncompressed(const UL& container) {
  const Pattern prefix{{SMPTE_CONTAINER, 0x05, 0x00, 0x00}, false};
  for (int i = 0; i < 14; ++i)
    if (container[i] != prefix.bytes[i]) return false;
  for (const auto& f : kUncompressedForms)
    if (container[14] == f[0] && container[15] == f[1]) return true;
  return false;
}

// DNxHD quality by compression id at 24000, 25000, 30000, 50000, 60000.
struct QualityRow {
  int32_t id;
  // One quality per entry of kQualityRates, in the same order; -1 marks a rate the id has no
  // quality for.
  int32_t at[5];
};
const QualityRow kDnxhdQualities[] = {
    {1235, {118, 119, 120, 122, 123}}, {1237, {106, 107, 108, 112, 113}}, {1238, {109, 110, 111, 114, 115}},
    {1241, {-1, 119, 120, -1, -1}},    {1242, {-1, 107, 108, -1, -1}},    {1243, {-1, 110, 111, -1, -1}},
    {1250, {116, 116, 117, 118, 120}}, {1251, {104, 104, 105, 109, 111}}, {1252, {102, 102, 103, 106, 108}},
    {1253, {100, 100, 101, 103, 104}}, {1256, {124, 124, 124, 124, 124}},
};
// The position found here indexes QualityRow::at, so a new rate needs a new column in every row.
constexpr int32_t kQualityRates[5] = {24000, 25000, 30000, 50000, 60000};

}  // namespace

PictureCoding identifyPicture(const UL& coding, const UL& container) {
  for (const Rule& r : kRules)
    if (matches(r.field == Field::Coding ? coding : container, r.pattern))
      return {r.codec, r.quality, r.pixelFormat, r.compressionId};
  // Reached only when no rule row matched. These forms report pixel format 0, while the Avid
  // uncompressed rows give 2 or 3.
  if (isSmpteUncompressed(container)) return {kCodecUncompressed, 300, 0, 0};
  return {};
}

// The rate must match exactly, and the denominator plays no part. Id 1242 at 25000 takes column 1
// and gives 107; at 24000 the row itself answers -1, and a rate such as 48000 runs through to the
// final -1.
int32_t dnxhdQuality(int32_t id, int32_t rateNumerator) {
  for (const QualityRow& row : kDnxhdQualities) {
    if (row.id != id) continue;
    for (int i = 0; i < 5; ++i)
      if (kQualityRates[i] == rateNumerator) return row.at[i];
  }
  return -1;
}

// Counts down as the id goes up: 1270 gives 204, 1271 gives 203 and 1274 gives 200. The DNxHR rows
// of kRules hold the same pairs, so both have to change together.
int32_t dnxhrQuality(int32_t id) { return id >= 1270 && id <= 1274 ? 204 - (id - 1270) : -1; }

// The DNxHD and DNxHR rule rows carry pixel format 0, so 2 or 3 for such a clip has to come from
// here. For the first group of ids, a depth other than 12 or 16, including an unknown one, gives
// 2. The depth does not affect the second group.
int32_t vc3PixelFormat(int32_t id, int32_t depth) {
  if (id == 1235 || id == 1241 || id == 1250 || id == 1271) return depth == 12 ? 1 : depth == 16 ? 6 : 2;
  if (id == 1256 || id == 1270) return 3;
  return 0;
}

}  // namespace vorlan::opatom
