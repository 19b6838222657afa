#include "wav_routes.h"

namespace vorlan::wavexport {

int32_t routeFromText(const std::string& value) {
  if (value == "silence") return kRouteSilence;
  return std::stoi(value) - 1;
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
