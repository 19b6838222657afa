#include "wav_routes.h"

#include <limits>

namespace vorlan::wavexport {

int32_t routeFromText(const std::string& value) {
  if (value == "silence") return kRouteSilence;
  // The lowest 32-bit number has no number below it: it names no channel,
  // as every number below 1 does, instead of wrapping round to a tone.
  const int32_t n = std::stoi(value);
  return n == std::numeric_limits<int32_t>::min() ? -1 : n - 1;
}

bool routesFitSource(const RouteTable& routes, int32_t channels, int32_t sourceChannels) {
  for (int32_t i = 0; i < channels && i < kMaxOutputChannels; ++i) {
    const int32_t route = routes[static_cast<size_t>(i)];
    if (route >= kRouteSilence) continue;
    if (route < 0 || route >= sourceChannels) return false;
  }
  return true;
}

}  // namespace vorlan::wavexport
