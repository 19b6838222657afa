#pragma once
// A watch over one temporary target: vorlan_partial_reaper, started beside
// the engine library, removes the temporary file and the writer's own
// partial files of it if this process dies (a SIGKILL included) before the
// watch is ended. Without the reaper program the watch does nothing.
#include <sys/types.h>

#include <string>

namespace vorlan::core {

class PartialWatch {
 public:
  // reaper: the program's path; temporaryPath: the temporary target.
  PartialWatch(const std::string& reaper, const std::string& temporaryPath);
  ~PartialWatch();  // ends the watch
  PartialWatch(const PartialWatch&) = delete;
  PartialWatch& operator=(const PartialWatch&) = delete;

  bool watching() const { return pid_ > 0; }
  // The job put its file in place or away: the reaper leaves everything.
  void end();

 private:
  int socket_ = -1;
  pid_t pid_ = -1;
};

// The reaper program beside the engine library.
std::string partialReaperPath();

}  // namespace vorlan::core
