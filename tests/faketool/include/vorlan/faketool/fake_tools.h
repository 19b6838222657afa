#pragma once
// A working folder for tests of code that starts the server's tools: a
// "plugins" folder in which each installed tool is a link to the fake tool
// program, with a script that says what it writes, how long it sleeps and
// how it exits, and a record of every call (arguments, working folder,
// standard input when the script reads it).
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vorlan::test {

struct FakeCall {
  int pid = 0;
  std::vector<std::string> args;  // without the program
  std::string cwd;
  std::string stdinData;          // when the script read standard input
  std::map<std::string, std::string> environment;  // its VORLAN_OPT_* variables
  int helperPid = 0;              // the helper process it started, if any
};

class FakeTools {
 public:
  // `root` becomes the working folder of the code under test; plugins/ is
  // created in it.
  explicit FakeTools(std::filesystem::path root);

  // plugins/<tool> runs the fake tool with this script (see fake_tool.cpp
  // for the commands). Installing again replaces the script and keeps the
  // calls.
  void install(const std::string& tool, const std::string& script = "exit 0\n") const;
  void setScript(const std::string& tool, const std::string& script) const;

  // Every call of the tool so far, in the order they started.
  std::vector<FakeCall> calls(const std::string& tool) const;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path plugins() const { return root_ / "plugins"; }

  // The fake tool program in the build tree.
  static std::filesystem::path program();

 private:
  std::filesystem::path root_;
};

// Makes a folder the process's working folder for the object's life.
class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::filesystem::path& folder);
  ~ScopedWorkingDir();
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

 private:
  std::filesystem::path previous_;
};

// Script lines for texts that contain line ends: "err a\r\n" etc. are
// written with escapes, so any text can be passed.
std::string scriptText(const std::string& text);

}  // namespace vorlan::test
