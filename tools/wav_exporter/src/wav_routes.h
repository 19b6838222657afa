#pragma once
// The output channels of a WAV export and where each takes its sound from,
// in the engine's audio-route values: 0-63 a source channel, 64 silence,
// above 64 a generated tone.
#include <array>
#include <cstdint>
#include <string>

namespace vorlan::wavexport {

inline constexpr int32_t kMaxOutputChannels = 32;
inline constexpr int32_t kRouteSilence = 64;
using RouteTable = std::array<int32_t, kMaxOutputChannels>;

// The route of an option value: "silence" is silence; otherwise a decimal
// number n (leading blanks and a sign allowed, text after the digits
// ignored) gives n - 1, so 1-64 name source channels from 1 and 65 is
// silence; the lowest 32-bit number, which has no n - 1, gives -1 (no
// channel). Throws std::invalid_argument or std::out_of_range for a value
// without a number.
int32_t routeFromText(const std::string& value);

// Whether every route of the first `channels` outputs names a source channel
// the source has (1 to sourceChannels), silence or a tone.
bool routesFitSource(const RouteTable& routes, int32_t channels, int32_t sourceChannels);

}  // namespace vorlan::wavexport
