#include "vorlan/tools/fileinfo_probe.h"

#include <Poco/JSON/Parser.h>

#include "vorlan/server/jobs/child_process.h"

namespace vorlan::tools {

Poco::JSON::Object runFileInfoTool(const std::filesystem::path& path, int32_t& exitStatus) {
  server::ChildSpec spec;
  spec.program = programFolder() / "vorlan_fileinfo";
  spec.args = {"--file=" + path.string()};
  // Standard input and output are the caller's own; standard error is the answer.
  spec.in = server::StreamMode::Inherit;
  spec.out = server::StreamMode::Inherit;
  spec.err = server::StreamMode::Pipe;
  // In the calling tool's process group: a stopped job's kill of that group
  // ends the probe too.
  spec.ownProcessGroup = false;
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
