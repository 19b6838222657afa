#pragma once
// Where a media file's DPP XML sidecar lives: the folder, a separator, the
// file's base name and ".xml". The base name is the file name up to its last
// "."; a name without one, or whose only "." comes first (".mxf"), is kept
// whole. The folder text is joined as it is given, so one that ends in a
// separator gives a doubled one, which the file system accepts.
#include <string>

namespace vorlan::dpp {

std::string sidecarBaseName(const std::string& mediaPath);
std::string sidecarPath(const std::string& folder, const std::string& mediaPath);

}  // namespace vorlan::dpp
