#pragma once
// A helper program (a test server) that runs beside a test: started by
// absolute path with an argument vector, it says it is ready by printing
// one line on standard output, which the constructor waits for and keeps.
// The program is killed and reaped with the object.
#include <string>
#include <sys/types.h>
#include <vector>

namespace vorlan::test {

class BackgroundProgram {
 public:
  // Throws when the program cannot start or ends before its first line.
  explicit BackgroundProgram(const std::vector<std::string>& argv);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  const std::string& firstLine() const { return firstLine_; }

 private:
  pid_t pid_ = -1;
  std::string firstLine_;
};

}  // namespace vorlan::test
