#pragma once
// The application base of every command-line tool. A tool declares its
// options as a table of rows and implements main(); the base parses the
// command line (Unix style: --name=value, --flag, -n value, -nvalue), keeps
// every value option's text in the configuration under its full name, prints
// the help, and turns the outcome into the process exit status:
//   help requested          1 (main does not run)
//   bad command line        78 (one line on standard error)
//   exception out of main   70 (its text on standard error)
//   otherwise               main's result code
// The status is the encoded form of the result code (vorlan/common/exit_status.h).
// A value option that the command line does not give is taken from the
// environment variable toolOptionVariable(fullName) when that is set: the
// server passes secrets that way (vorlan/common/tool_option_env.h).
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vorlan/common/tool_exit_code.h"

namespace vorlan::tools {

enum class OptionKind {
  Help,   // prints the help and stops option processing
  Value,  // takes a value, stored as text under the full name
  Flag,   // takes no value; flagGiven(fullName) tells whether it was given
};

struct OptionRow {
  OptionKind kind;
  const char* fullName;
  const char* shortName;
  const char* description;
  bool required = false;
  bool repeatable = false;
};

// The help row every tool with a help option uses.
inline constexpr OptionRow kHelpOption{OptionKind::Help, "help", "h",
                                       "display help information on command line arguments"};

class OrnCmdApp {
 public:
  // The rows are kept by reference: pass a table with static storage.
  explicit OrnCmdApp(std::span<const OptionRow> options = {});
  virtual ~OrnCmdApp();
  OrnCmdApp(const OrnCmdApp&) = delete;
  OrnCmdApp& operator=(const OrnCmdApp&) = delete;

  // Processes the command line, runs main and returns the exit status to
  // hand to the operating system (already encoded).
  int run(int argc, char** argv);

  // The tool's work; args are the arguments that are no options.
  virtual ToolExitCode main(const std::vector<std::string>& args) = 0;

  // Runs while the command line is processed, once for every value or flag
  // option in argument order, after its value is stored. An exception ends
  // option processing as a bad command line (78).
  virtual void optionProcessed(const std::string& fullName);

  // Runs after optionProcessed for every occurrence of a value option, in
  // command-line order, with the value it came with (a repeated option is
  // seen once per occurrence). A result ends the run at once with that code:
  // no further option is processed, required options are not demanded and
  // main does not run.
  virtual std::optional<ToolExitCode> optionOccurred(const std::string& fullName, const std::string& value);

  // The result when the help option was given; by default 1 and main does
  // not run. A tool whose main decides after the help overrides it.
  virtual ToolExitCode afterHelp(const std::vector<std::string>& args);

  // Prints the option help on standard output.
  void displayHelp() const;

  // The application logger: the text and a line end on standard error.
  void logInformation(const std::string& text) const;
  void logError(const std::string& text) const;
  void logCritical(const std::string& text) const;

  bool helpRequested() const;
  bool flagGiven(const std::string& fullName) const;

  // Configuration values (option values and the default configuration
  // files). Values are taken raw: "${...}" in them is never expanded.
  // A missing key without a default, or text that is no number or boolean,
  // throws (the tool then ends with 70).
  bool has(const std::string& key) const;
  std::string text(const std::string& key) const;
  std::string text(const std::string& key, const std::string& fallback) const;
  int integer(const std::string& key) const;
  int integer(const std::string& key, int fallback) const;
  bool boolean(const std::string& key, bool fallback) const;

  // Stores a value as text in the configuration under a key.
  void storeOption(const std::string& fullName, const std::string& value);

  // The executable's base name.
  std::string commandName() const;

  // The engine's log folder: the product folder followed by "/logs/".
  static std::wstring logsPath();
  // logsPath() followed by "123.txt": the engine log every media tool uses.
  static std::wstring engineLogFile();

 private:
  class Host;
  std::unique_ptr<Host> host_;
};

// The entry of a tool: int main(int argc, char** argv) { return runTool<MyApp>(argc, argv); }
template <typename App>
int runTool(int argc, char** argv) {
  App app;
  return app.run(argc, argv);
}

}  // namespace vorlan::tools
