#include "picture_names.h"

#include <span>

namespace vorlan::metadata {
namespace {

struct NameCode {
  std::string_view name;
  int32_t code;
};

constexpr NameCode kPrimaries[] = {
    {"BT.601 NTSC", 2},     {"BT.601 PAL", 3},       {"BT.709", 4},        {"BT.2020", 5},
    {"XYZ", 6},             {"Display P3", 8},       {"BT.470 System M", 10}, {"SMPTE 240M", 11},
    {"Generic film", 12},   {"DCI P3", 13},          {"EBU Tech 3213", 14},
};

constexpr NameCode kTransfer[] = {
    {"Unspecified", 1},           {"BT.601", 2},
    {"BT.709", 3},                {"SMPTE 240M", 4},
    {"BT.1361", 6},               {"Linear", 7},
    {"SMPTE 428M", 8},            {"xvYCC", 9},
    {"PQ", 11},                   {"HLG", 12},
    {"sRGB/sYCC", 14},            {"BT.470 System M", 15},
    {"BT.470 System B/G", 16},    {"Logarithmic (100:1)", 17},
    {"Logarithmic (316.227)", 18}, {"BT.2020 (10-bit)", 19},
    {"BT.2020 (12-bit)", 20},
};

// Code 11 is written with grave accents in place of primes; code 14 begins
// with a lower-case l.
constexpr NameCode kMatrix[] = {
    {"Unspecified", 1},
    {"BT.601", 2},
    {"BT.709", 3},
    {"SMPTE 240M", 4},
    {"YCgCo", 5},
    {"Identity", 6},
    {"BT.2020 non-constant", 7},
    {"FCC 73.682", 8},
    {"BT.470 System B/G", 9},
    {"BT.2020 constant", 10},
    {"Y`D`zD`x", 11},
    {"Chromaticity-derived non-constant", 12},
    {"Chromaticity-derived constant", 13},
    {"lCtCp", 14},
};

constexpr NameCode kScan[] = {{"Progressive", 0}, {"Interlaced", 1}};
constexpr NameCode kDominance[] = {{"Top first", 0}, {"Bottom first", 1}};
constexpr NameCode kStorage[] = {{"Interleaved", 0}, {"Separated field", 1}};

struct RateName {
  std::string_view name;
  int32_t numerator;
  int32_t denominator;
};

// No entry for 48.
constexpr RateName kRates[] = {
    {"23.976", 24000, 1001}, {"24", 24, 1},    {"25", 25, 1},         {"29.97", 30000, 1001}, {"30", 30, 1},
    {"50", 50, 1},           {"59.94", 60000, 1001}, {"60", 60, 1},   {"100", 100, 1},        {"119.88", 120000, 1001},
    {"120", 120, 1},         {"200", 200, 1},  {"239.76", 240000, 1001}, {"240", 240, 1},
};

int32_t lookup(std::span<const NameCode> table, std::string_view name, int32_t none) {
  for (const NameCode& row : table)
    if (row.name == name) return row.code;
  return none;
}

constexpr int32_t kWrapperMov = 0;
constexpr int32_t kWrapperOp1a = 2;

// The interlaced codes of a MOV file by dominance and separated storage.
int32_t movInterlacedLayout(int32_t dominance, int32_t separated) {
  if (dominance == 0) return separated == 1 ? 1 : 9;
  if (dominance == 1) return separated == 1 ? 6 : 14;
  return -1;
}

}  // namespace

int32_t colorPrimariesFromName(std::string_view name) { return lookup(kPrimaries, name, 0); }
int32_t transferCharacteristicsFromName(std::string_view name) { return lookup(kTransfer, name, 0); }
int32_t matrixCoefficientsFromName(std::string_view name) { return lookup(kMatrix, name, 0); }
int32_t scanTypeFromName(std::string_view name) { return lookup(kScan, name, -1); }
int32_t fieldDominanceFromName(std::string_view name) { return lookup(kDominance, name, -1); }
int32_t fieldStorageFromName(std::string_view name) { return lookup(kStorage, name, -1); }

void frameRateRatioFromName(std::string_view name, int32_t& numerator, int32_t& denominator) {
  numerator = denominator = -1;
  for (const RateName& row : kRates) {
    if (row.name != name) continue;
    numerator = row.numerator;
    denominator = row.denominator;
    return;
  }
}

int32_t fieldLayoutFromOptions(int32_t wrapperKind, int32_t scan, int32_t dominance, int32_t storage) {
  if (scan == 0) return 0;
  if (scan == -1 || dominance == -1) return -1;
  if (wrapperKind == kWrapperOp1a) return dominance == 0 ? 1 : 6;
  if (wrapperKind != kWrapperMov) return -1;
  if (storage == -1) return -1;
  return movInterlacedLayout(dominance, storage);
}

int32_t fieldLayoutFromPreset(int32_t fieldFlag, int32_t wrapperKind, int32_t displayOrder, int32_t storedDominance) {
  if (fieldFlag == 0) return 0;
  if (fieldFlag == -1) return -1;
  if (wrapperKind == kWrapperOp1a) return displayOrder == 0 ? 1 : 6;
  if (wrapperKind != kWrapperMov) return -1;
  if (storedDominance == -1) return -1;
  return movInterlacedLayout(displayOrder, storedDominance);
}

}  // namespace vorlan::metadata
