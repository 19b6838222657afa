// A tool with one option of each kind. It prints what it was given on
// standard output and ends as --result or --throw tell it to.
#include <Poco/Exception.h>

#include <iostream>
#include <stdexcept>

#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/orn_cmd_app.h"

namespace {

using namespace vorlan;
using tools::OptionKind;
using tools::OptionRow;

// The last two fields say whether an option is required and whether it may be repeated: leaving
// out source or giving it twice is an error, while route may come twice. The tests compare the
// help order with this table.
constexpr OptionRow kOptions[] = {
    tools::kHelpOption,
    {OptionKind::Value, "source", "s", "source file", true, false},
    {OptionKind::Value, "route", "route", "audio route", false, true},
    {OptionKind::Value, "result", "r", "result code to return"},
    {OptionKind::Value, "throw", "t", "kind of exception to throw"},
    {OptionKind::Value, "engine", "e", "folder of an engine to load and keep"},
    {OptionKind::Flag, "debug", "d", "log debug information"},
    {OptionKind::Value, "mark", "m", "printed as it comes; \"stop\" ends with 22", false, true},
};

class SampleTool final : public tools::OrnCmdApp {
 public:
  SampleTool() : OrnCmdApp(kOptions) {}

  // Runs for each option as it is parsed, before main. Returning nullopt lets parsing go on; a
  // code ends the run with it, leaving later arguments unread.
  std::optional<ToolExitCode> optionOccurred(const std::string& name, const std::string& value) override {
    if (name != "mark") return std::nullopt;
    std::cout << "mark=" << value << ";" << std::flush;
    if (value == "stop") return kExitWrongParams;
    return std::nullopt;
  }

  ToolExitCode main(const std::vector<std::string>& args) override {
    const std::string kind = text("throw", "");
    if (kind == "poco") throw Poco::InvalidArgumentException("bad value", "x");
    if (kind == "std") throw std::runtime_error("broken");
    // An int has no common base with the exception classes, so only a catch-all handler can stop
    // it.
    if (kind == "other") throw 42;
    // Without a default, asking for a key that was never given throws, and the run ends with 70.
    if (kind == "missing") text("absent");
    // A core kept to the end of the process, never destroyed.
    if (has("engine") && !tools::loadCore(engineLogFile(), text("engine"))) return kExitCannotLoadCore;
    // source needs no default because it is required; route does, or leaving it out would throw
    // here.
    std::cout << "source=" << text("source") << ";route=" << text("route", "") << ";debug=" << flagGiven("debug")
              << ";args=";
    for (const auto& arg : args) std::cout << arg << ",";
    std::cout << std::flush;
    return integer("result", kExitOk);
  }
};

}  // namespace

int main(int argc, char** argv) { return vorlan::tools::runTool<SampleTool>(argc, argv); }
