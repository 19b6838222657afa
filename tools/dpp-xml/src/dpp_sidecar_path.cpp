#include "vorlan/dpp/dpp_sidecar_path.h"

namespace vorlan::dpp {

std::string sidecarBaseName(const std::string& mediaPath) {
  const size_t slash = mediaPath.rfind('/');
  const std::string name = slash == std::string::npos ? mediaPath : mediaPath.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string sidecarPath(const std::string& folder, const std::string& mediaPath) {
  return folder + "/" + sidecarBaseName(mediaPath) + ".xml";
}

}  // namespace vorlan::dpp
