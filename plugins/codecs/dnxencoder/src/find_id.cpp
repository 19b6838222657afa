#include "find_id.h"

#include <algorithm>
#include <iterator>

namespace trv::dnx {
namespace {

enum Scan : uint8_t { kAnyScan, kProgressive, kInterlaced };
enum Colour : uint8_t { kAnyColour, kYuv, kRgb };

// One way to an id: quality, height (0 any), scan, colour, the rates it
// takes (none listed: any rate), the id.
struct IdRow {
  int32_t quality, height;
  Scan scan;
  Colour colour;
  int32_t rates[2];
  int32_t id;
};

constexpr IdRow kDnxhd[] = {
    {100, 1080, kProgressive, kAnyColour, {24, 25}, 1253},
    {101, 1080, kProgressive, kAnyColour, {30}, 1253},
    {102, 720, kAnyScan, kAnyColour, {24, 25}, 1253},
    {103, 1080, kProgressive, kAnyColour, {50}, 1253},
    {103, 720, kAnyScan, kAnyColour, {25}, 1252},
    {104, 1080, kProgressive, kAnyColour, {60}, 1253},
    {104, 720, kAnyScan, kAnyColour, {24, 25}, 1251},
    {105, 720, kAnyScan, kAnyColour, {30}, 1251},
    {106, 1080, kProgressive, kAnyColour, {24}, 1237},
    {106, 720, kAnyScan, kAnyColour, {50}, 1252},
    {107, 1080, kProgressive, kAnyColour, {25}, 1237},
    {107, 1080, kInterlaced, kAnyColour, {25}, 1242},
    {108, 1080, kProgressive, kAnyColour, {30}, 1237},
    {108, 1080, kInterlaced, kAnyColour, {30}, 1242},
    {108, 720, kAnyScan, kAnyColour, {60}, 1252},
    {109, 1080, kProgressive, kAnyColour, {24}, 1238},
    {109, 720, kAnyScan, kAnyColour, {50}, 1251},
    {110, 1080, kProgressive, kAnyColour, {25}, 1238},
    {110, 1080, kInterlaced, kAnyColour, {25}, 1243},
    {111, 1080, kProgressive, kAnyColour, {30}, 1238},
    {111, 1080, kInterlaced, kAnyColour, {30}, 1243},
    {111, 720, kAnyScan, kAnyColour, {60}, 1251},
    {112, 1080, kProgressive, kAnyColour, {50}, 1237},
    {113, 1080, kProgressive, kAnyColour, {60}, 1237},
    {114, 1080, kProgressive, kAnyColour, {50}, 1238},
    {115, 1080, kProgressive, kAnyColour, {60}, 1238},
    {116, 720, kAnyScan, kAnyColour, {24, 25}, 1250},
    {117, 720, kAnyScan, kAnyColour, {30}, 1250},
    {118, 1080, kProgressive, kAnyColour, {24}, 1235},
    {118, 720, kAnyScan, kAnyColour, {50}, 1250},
    {119, 1080, kProgressive, kAnyColour, {25}, 1235},
    {119, 1080, kInterlaced, kAnyColour, {25}, 1241},
    {120, 1080, kProgressive, kAnyColour, {30}, 1235},
    {120, 1080, kInterlaced, kAnyColour, {30}, 1241},
    {120, 720, kAnyScan, kAnyColour, {60}, 1250},
    {121, 1080, kProgressive, kRgb, {24}, 1256},
    {122, 1080, kProgressive, kYuv, {50}, 1235},
    {122, 1080, kProgressive, kRgb, {25}, 1256},
    {123, 1080, kProgressive, kYuv, {60}, 1235},
    {123, 1080, kProgressive, kRgb, {30}, 1256},
    {124, 0, kAnyScan, kAnyColour, {}, 1270},
    {125, 1080, kProgressive, kAnyColour, {}, 1238},
    {125, 1080, kInterlaced, kAnyColour, {}, 1243},
    {125, 720, kAnyScan, kAnyColour, {}, 1251},
    {126, 1080, kProgressive, kAnyColour, {}, 1237},
    {126, 1080, kInterlaced, kAnyColour, {}, 1242},
    {126, 720, kAnyScan, kAnyColour, {}, 1252},
    {127, 1080, kProgressive, kAnyColour, {}, 1235},
    {127, 1080, kInterlaced, kAnyColour, {}, 1241},
    {127, 720, kAnyScan, kAnyColour, {}, 1250},
    {128, 0, kAnyScan, kAnyColour, {}, 1253},
};

constexpr int32_t kDnxhrIds[] = {1274, 1273, 1272, 1271, 1270};  // qualities 200-204
constexpr int32_t kFirstDnxhrQuality = 200, kFirstDnxhdQuality = 100, kLastDnxhdQuality = 128;

bool matches(const IdRow& row, const IdQuery& q, int32_t rate) {
  if (row.quality != q.quality) return false;
  if (row.height != 0 && row.height != q.height) return false;
  if (row.scan == kProgressive && q.interlaced) return false;
  if (row.scan == kInterlaced && !q.interlaced) return false;
  if (row.colour == kYuv && q.rgb) return false;
  if (row.colour == kRgb && !q.rgb) return false;
  if (row.rates[0] == 0) return true;
  return std::find(std::begin(row.rates), std::end(row.rates), rate) != std::end(row.rates);
}

}  // namespace

int32_t findId(const IdQuery& q, bool* warned) {
  *warned = false;
  if (q.codec == 3) {
    const int32_t i = q.quality - kFirstDnxhrQuality;
    if (i >= 0 && i < int32_t(std::size(kDnxhrIds))) return kDnxhrIds[i];
    *warned = true;
    return -1;
  }
  if (q.quality < kFirstDnxhdQuality || q.quality > kLastDnxhdQuality) {
    *warned = true;
    return -1;
  }
  // The rate rounded as single precision plus one half, truncated.
  const int32_t rate =
      q.rateDenominator != 0 ? int32_t(float(q.rateNumerator) / float(q.rateDenominator) + 0.5f) : 0;
  for (const IdRow& row : kDnxhd)
    if (matches(row, q, rate)) return row.id;
  return -1;
}

}  // namespace trv::dnx
