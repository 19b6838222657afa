#pragma once
// The probe of one entry of a scan: vorlan_fileinfo's report on it, read for
// what the walk decides by, with the walk's debug lines.
#include <Poco/JSON/Object.h>

#include <functional>
#include <string>

#include "folder_walk.h"

namespace vorlan::scanner {

ProbeAnswer probeEntry(const FolderEntry& entry, const std::function<void(const std::string&)>* debug);

// True for the probe report of a clip folder: "wrapper" 4 (OP-Atom) or 15
// (DPX sequence), and no "errorCode".
bool isMediaFile(const Poco::JSON::Object& report, const std::function<void(const std::string&)>* debug);

}  // namespace vorlan::scanner
