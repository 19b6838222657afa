// What a quality id makes of an H.264 stream: the library preset, whether
// the stream is AVC-Intra (and of which class) or long GOP, the pixels the
// encoder takes and the profile it codes.
#pragma once

#include <cstdint>

namespace trv::avci {

inline constexpr int32_t kQualityLongGop = 900;

enum class InputRows { kUyvy8, kV210 };

struct AvcFormat {
  int32_t preset;          // the library preset the quality selects
  int32_t intraClass;      // AVC-Intra class (50, 100, 300, 480); 0 for long GOP
  const char* profile;     // libx264's profile name
  bool chroma422;          // 4:2:2 coding, else 4:2:0
  bool tenBit;             // 10-bit coding, else 8-bit
  InputRows input;         // the rows each frame arrives in
};

// The format of a quality id; profileIdc chooses the long-GOP preset
// (66 baseline, 77 main, 100 high, any other the 4:2:2 preset).
AvcFormat avcFormat(int32_t quality, int32_t profileIdc);

// The coded width of an AVC-Intra class: class 50 codes 1920 as 1440 and
// 1280 as 960; every other class and long GOP code the width given.
int32_t codedWidth(const AvcFormat& format, int32_t width);

}  // namespace trv::avci
