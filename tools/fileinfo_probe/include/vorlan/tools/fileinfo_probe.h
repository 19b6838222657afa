#pragma once
// What the file handling tools know of a file: vorlan_fileinfo, started from
// the calling tool's own folder by absolute path with the one argument
// "--file=<path>", and the whole of its standard error parsed as one JSON
// object.
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace vorlan::tools {

// Blocks until the child has ended and stores its exit status (the decoded
// result code). Throws a std::exception when the tool cannot be started
// (the status is then not written) or when its standard error is no JSON
// object (the status is written first). A report with "errorCode" is
// returned like any other: the caller judges it.
Poco::JSON::Object runFileInfoTool(const std::filesystem::path& path, int32_t& exitStatus);

// False for the sidecars the file tools pass over: ".lrv" and ".md5" in any
// letter case; true otherwise, also without an extension.
bool passesExtensionFilter(const std::filesystem::path& path);
bool passesExtensionFilter(const std::string& path);

// The folder of the running program.
std::filesystem::path programFolder();

}  // namespace vorlan::tools
