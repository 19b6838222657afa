#include "vorlan/dash_options/dash_options.h"

#include <algorithm>
#include <cstdlib>

#include "vorlan/common/tool_option_env.h"

namespace vorlan::dash {
namespace {

const OptionRow* findRow(std::span<const OptionRow> rows, const std::string& name) {
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const OptionRow& r) { return name == r.name; });
  return row == rows.end() ? nullptr : &*row;
}

}  // namespace

std::string ParsedOptions::text(const std::string& name) const {
  const auto found = texts.find(name);
  return found == texts.end() ? std::string() : found->second;
}

ParsedOptions parseDashOptions(std::span<const OptionRow> rows, const std::vector<std::string>& args) {
  ParsedOptions parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const size_t dashes = arg.rfind("--", 0) == 0 ? 2 : arg.rfind('-', 0) == 0 ? 1 : 0;
    if (dashes == 0 || arg.size() == dashes) {
      parsed.error = "bad argument: " + arg;
      return parsed;
    }
    const size_t eq = arg.find('=', dashes);
    const std::string name = arg.substr(dashes, eq == std::string::npos ? std::string::npos : eq - dashes);
    const OptionRow* row = findRow(rows, name);
    if (!row && (name == "h" || name == "help")) {
      parsed.helpRequested = true;
      return parsed;
    }
    if (!row || name.empty() || name[0] == '-') {
      parsed.error = "flag provided but not defined: -" + name;
      return parsed;
    }
    if (row->kind == OptionKind::Switch) {
      if (eq != std::string::npos) {
        parsed.error = "invalid value for flag -" + name + ": a switch takes no value";
        return parsed;
      }
      parsed.switches.insert(name);
      continue;
    }
    if (eq != std::string::npos) {
      parsed.texts[name] = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      parsed.texts[name] = args[++i];
    } else {
      parsed.error = "flag needs an argument: -" + name;
      return parsed;
    }
  }
  takeOptionsFromEnvironment(rows, parsed);
  return parsed;
}

void takeOptionsFromEnvironment(std::span<const OptionRow> rows, ParsedOptions& parsed) {
  for (const OptionRow& row : rows) {
    if (row.kind != OptionKind::Text || parsed.given(row.name)) continue;
    const std::string variable = toolOptionVariable(row.name);
    if (const char* value = std::getenv(variable.c_str())) {
      parsed.texts[row.name] = value;
      ::unsetenv(variable.c_str());
    }
  }
}

std::string usageText(const std::string& program, std::span<const OptionRow> rows) {
  std::vector<const OptionRow*> sorted;
  for (const OptionRow& row : rows) sorted.push_back(&row);
  std::sort(sorted.begin(), sorted.end(),
            [](const OptionRow* a, const OptionRow* b) { return std::string(a->name) < b->name; });
  std::string text = "Usage of " + program + ":\n";
  for (const OptionRow* row : sorted) {
    text += "  -" + std::string(row->name) + (row->kind == OptionKind::Text ? " string" : "") + "\n";
    text += "    \t" + std::string(row->help) + "\n";
  }
  return text;
}

}  // namespace vorlan::dash
