#include "vorlan/tools/fileinfo_probe.h"

#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <cctype>

#include "vorlan/server/jobs/child_process.h"

namespace vorlan::tools {

bool passesExtensionFilter(const std::string& path) {
  // The extension of the last name: from its last '.', unless the name
  // starts there (".md5" is a name without extension).
  const size_t slash = path.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return true;
  const std::string_view extension = name.substr(dot);
  const auto is = [&](std::string_view lower) {
    return extension.size() == lower.size() &&
           std::equal(extension.begin(), extension.end(), lower.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  };
  return !is(".lrv") && !is(".md5");
}

bool passesExtensionFilter(const std::filesystem::path& path) { return passesExtensionFilter(path.native()); }

std::filesystem::path programFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

Poco::JSON::Object runFileInfoTool(const std::filesystem::path& path, int32_t& exitStatus) {
  server::ChildSpec spec;
  spec.program = programFolder() / "vorlan_fileinfo";
  spec.args = {"--file=" + path.string()};
  // Standard input and output are the caller's own; standard error is the answer.
  spec.in = server::StreamMode::Inherit;
  spec.out = server::StreamMode::Inherit;
  spec.err = server::StreamMode::Pipe;
  const auto child = server::ChildProcess::start(spec);
  std::string err;
  child->communicate({}, nullptr, &err);
  child->closePipes();
  const server::ChildExit exit = child->wait();
  exitStatus = exit.signaled ? kExitFailed : exit.code;
  Poco::JSON::Parser parser;
  const Poco::JSON::Object::Ptr report = parser.parse(err).extract<Poco::JSON::Object::Ptr>();
  if (!report) throw std::runtime_error("the file info is a null object");
  return *report;
}

}  // namespace vorlan::tools
