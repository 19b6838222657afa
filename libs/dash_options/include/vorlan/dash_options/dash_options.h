#pragma once
// The command line of the self-contained transfer tools: every option with
// one or two leading dashes, its value after "=" or in the next argument;
// switches take no value. "-h", "-help" (or with two dashes) asks for the
// usage list. A text option that the command line does not give is taken
// from the variable VORLAN_OPT_<NAME> (vorlan/common/tool_option_env.h),
// which is then cleared, so that secrets never need to be in argv.
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace vorlan::dash {

enum class OptionKind { Text, Switch };

struct OptionRow {
  const char* name;
  const char* help;
  OptionKind kind = OptionKind::Text;
};

struct ParsedOptions {
  bool helpRequested = false;
  std::string error;  // not empty: the command line was refused
  std::map<std::string, std::string> texts;
  std::set<std::string> switches;

  // The option's text; empty when it was not given.
  std::string text(const std::string& name) const;
  bool given(const std::string& name) const { return texts.count(name) != 0; }
  bool on(const std::string& name) const { return switches.count(name) != 0; }
};

// Parses the arguments after the program name. Stops at the first problem
// (unknown option, missing value, value given to a switch, bare argument).
ParsedOptions parseDashOptions(std::span<const OptionRow> rows, const std::vector<std::string>& args);

// The environment step alone: fills the text options that `parsed` lacks.
void takeOptionsFromEnvironment(std::span<const OptionRow> rows, ParsedOptions& parsed);

// The usage list: "Usage of <program>:" and for every option
// "  -name string" (or "  -name" for a switch) and "    \t<help>".
std::string usageText(const std::string& program, std::span<const OptionRow> rows);

}  // namespace vorlan::dash
