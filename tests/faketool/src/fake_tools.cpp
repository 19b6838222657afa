/*
 * Lays out fake tools on disk and reads back what they recorded. Each tool is a link to one shared
 * program, with its script and its call records in files beside the link. FakeTools holds nothing
 * but the root path, so the files carry all state between a test and the running tools.
 */
#include "vorlan/faketool/fake_tools.h"

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

namespace vorlan::test {

namespace fs = std::filesystem;

// Made absolute so that a later change of the working folder, as by ScopedWorkingDir, does not
// move it.
FakeTools::FakeTools(fs::path root) : root_(fs::absolute(std::move(root))) {
  fs::create_directories(plugins());
}

fs::path FakeTools::program() { return VORLAN_FAKE_TOOL_PROGRAM; }

void FakeTools::install(const std::string& tool, const std::string& script) const {
  const fs::path link = plugins() / tool;
  if (!fs::exists(fs::symlink_status(link))) fs::create_symlink(program(), link);
  setScript(tool, script);
}

void FakeTools::setScript(const std::string& tool, const std::string& script) const {
  const fs::path file = plugins() / (tool + ".script");
  const fs::path temporary = plugins() / (tool + ".script.new");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << script;
    if (!out) throw std::runtime_error("cannot write " + temporary.string());
  }
  // The rename swaps the script in one step: a tool starting meanwhile reads the old or the new
  // one, not half of it.
  fs::rename(temporary, file);
}

// One call can span several lines, joined by pid: the first makes the entry, later stdin or helper
// lines fill it in. When a pid is reused, later lines go to its newest call; those of an unknown
// pid are dropped.
std::vector<FakeCall> FakeTools::calls(const std::string& tool) const {
  std::vector<FakeCall> calls;
  std::map<int, size_t> byPid;
  std::ifstream in(plugins() / (tool + ".calls"));
  std::string line;
  while (std::getline(in, line)) {
    Poco::JSON::Parser parser;
    auto object = parser.parse(line).extract<Poco::JSON::Object::Ptr>();
    const int pid = object->getValue<int>("pid");
    if (object->has("stdin")) {
      if (byPid.count(pid)) calls[byPid[pid]].stdinData = object->getValue<std::string>("stdin");
      continue;
    }
    if (object->has("helper")) {
      if (byPid.count(pid)) calls[byPid[pid]].helperPid = object->getValue<int>("helper");
      continue;
    }
    FakeCall call;
    call.pid = pid;
    call.cwd = object->getValue<std::string>("cwd");
    auto args = object->getArray("args");
    for (size_t i = 0; i < args->size(); ++i) call.args.push_back(args->getElement<std::string>(i));
    if (const auto env = object->getObject("env"))
      for (const auto& [name, value] : *env) call.environment[name] = value.convert<std::string>();
    byPid[pid] = calls.size();
    calls.push_back(std::move(call));
  }
  return calls;
}

ScopedWorkingDir::ScopedWorkingDir(const fs::path& folder) : previous_(fs::current_path()) {
  fs::current_path(folder);
}

ScopedWorkingDir::~ScopedWorkingDir() {
  std::error_code ec;
  fs::current_path(previous_, ec);
}

// A raw line end would cut the command in two, since the tool reads its script line by line.
std::string scriptText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

}  // namespace vorlan::test
