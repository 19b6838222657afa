// What a decoder said about a movie's first picture, kept for the process:
// a tool and the job it starts each open the same file, and decoding a long-
// GOP picture (libavcodec's start-up included) is most of an open's cost.
// Answers are found by the decoder's whole input, so a file changed between
// two opens is decoded again.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vorlan::mov {

struct ProbeInput {
  int32_t codec = -1;
  int32_t pixelFormat = -1;
  std::vector<uint8_t> config;
  std::vector<uint8_t> picture;
};

struct ProbeAnswer {
  bool hasGeometry = false;
  int32_t width = 0, height = 0, interlace = 0;
  bool hasPixelFormat = false;
  int32_t pixelFormat = 0;
};

// The answer given earlier for the same input, if any.
std::optional<ProbeAnswer> rememberedProbe(const ProbeInput& input);
// Keeps the answer (the few most recent inputs are kept).
void rememberProbe(ProbeInput input, const ProbeAnswer& answer);

}  // namespace vorlan::mov
