#include "r3d_file_info.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "trv/glue/timecode.h"
#include "trv/identifiers.h"
#include "trv/pixel_format.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::r3dreader {

namespace {
constexpr int32_t kQuality = 300;
constexpr int32_t kAudioCodecNone = 2;
}  // namespace

std::string layerPath(const wchar_t* path) {
  if (path == nullptr) return {};
  try {
    return pathToUtf8(path);
  } catch (...) {
    return {};
  }
}

R3DFileInfo::R3DFileInfo(const VorlanR3dApi& api) : api_(api) { v_.bitrate = 1; }

bool R3DFileInfo::open(const wchar_t* path) {
  const std::string converted = layerPath(path);
  if (converted.empty()) return false;
  try {
    return load(converted);
  } catch (...) {
    return false;
  }
}

bool R3DFileInfo::load(const std::string& path) {
  auto destroy = api_.clip_destroy;
  std::unique_ptr<VorlanR3dClip, decltype(destroy)> clip(api_.clip_create(), destroy);
  if (!clip || api_.clip_load(clip.get(), path.c_str()) != 0) return false;
  trv::FileInfoValues v = v_;
  v.width = v.aspectNumerator = api_.clip_width(clip.get());
  v.height = v.aspectDenominator = api_.clip_height(clip.get());
  v.wrapper = kWrapperR3d;
  v.codec = kCodecUncompressed;
  v.quality = kQuality;
  v.duration = v.essenceDuration = api_.clip_frame_count(clip.get());
  v.interlaced = 0;
  int32_t numerator = 0, denominator = 1;
  api_.clip_metadata_int(clip.get(), "framerate_numerator", &numerator);
  api_.clip_metadata_int(clip.get(), "framerate_denominator", &denominator);
  v.rateNumerator = numerator;
  v.rateDenominator = denominator;
  v.timebase = 0;
  if (denominator != 0) {
    // A rate past what a 32-bit count holds leaves the clip without a timebase.
    const float timebase = static_cast<float>(numerator) / static_cast<float>(denominator) + 0.5f;
    if (timebase > -2147483648.0f && timebase < 2147483648.0f) v.timebase = static_cast<int32_t>(timebase);
  }
  trv::TimeFields start;
  char separator = 0;
  const char* text = api_.clip_timecode(clip.get(), 0);
  if (text != nullptr)
    std::sscanf(text, "%d:%d:%d%c%d", &start.hours, &start.minutes, &start.seconds, &separator, &start.frames);
  v.dropFlag = separator == ';' ? 1 : 0;
  start.dropFlag = v.dropFlag;
  // The fields come from the clip as they are: a start past what a 32-bit
  // count holds leaves the clip at 0, like a text that does not read.
  const int64_t seconds = std::abs(int64_t{start.hours}) * 3600 + std::abs(int64_t{start.minutes}) * 60 +
                          std::abs(int64_t{start.seconds});
  const bool fits = seconds <= INT32_MAX &&
                    seconds * std::abs(int64_t{v.timebase}) + std::abs(int64_t{start.frames}) <= INT32_MAX;
  v.timecode = fits ? static_cast<int32_t>(trv::timecodeToFrames(start, v.timebase)) : 0;
  v.colorSpace = kPixelFormatRgb16;
  v.audioChannels = v.audioTracks = 0;
  v.endianness = 1;
  v.audioCodec = kAudioCodecNone;
  v_ = v;
  return true;
}

}  // namespace vorlan::r3dreader
