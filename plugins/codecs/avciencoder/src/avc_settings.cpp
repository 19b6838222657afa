#include "avc_settings.h"

namespace trv::avci {
namespace {

struct QualityRow {
  int32_t quality;
  AvcFormat format;
};

// AVC-Intra classes from v210 frames: 400 class 50 (High 10 Intra, 4:2:0),
// 600 and 601 class 300 and 480 (CBG); every other quality, 602 and 603
// among them, codes with the class 100 preset.
constexpr QualityRow kIntraQualities[] = {
    {400, {18, 50, "high10", false, true, InputRows::kV210}},
    {600, {91, 300, "high422", true, true, InputRows::kV210}},
    {601, {92, 480, "high422", true, true, InputRows::kV210}},
};
constexpr AvcFormat kClass100{19, 100, "high422", true, true, InputRows::kV210};

struct ProfileRow {
  int32_t profileIdc;
  AvcFormat format;
};

// Long GOP from 2vuy frames, by the profile asked for.
constexpr ProfileRow kLongGopProfiles[] = {
    {66, {0, 0, "baseline", false, false, InputRows::kUyvy8}},
    {77, {2, 0, "main", false, false, InputRows::kUyvy8}},
    {100, {5, 0, "high", false, false, InputRows::kUyvy8}},
};
constexpr AvcFormat kLongGop422{19, 0, "high422", true, false, InputRows::kUyvy8};

}  // namespace

AvcFormat avcFormat(int32_t quality, int32_t profileIdc) {
  if (quality == kQualityLongGop) {
    for (const ProfileRow& row : kLongGopProfiles)
      if (row.profileIdc == profileIdc) return row.format;
    return kLongGop422;
  }
  for (const QualityRow& row : kIntraQualities)
    if (row.quality == quality) return row.format;
  return kClass100;
}

int32_t codedWidth(const AvcFormat& format, int32_t width) {
  if (format.intraClass != 50) return width;
  return width == 1920 ? 1440 : width == 1280 ? 960 : width;
}

}  // namespace trv::avci
