#pragma once
// A watch over one temporary target: vorlan_partial_reaper, started beside
// the engine library, removes the temporary file and the writer's own
// partial files of it if this process dies (a SIGKILL included) before the
// watch is ended. A clip of several files in a folder of its own (OP-Atom) is
// watched the same way: its writer's partial files go, and the folder too
// when the job made it. Without the reaper program the watch does nothing.
#include <sys/types.h>

#include <string>
#include <vector>

#include "vorlan/common/reaper_process.h"

namespace vorlan::core {

class PartialWatch {
 public:
  // reaper: the program's path; temporaryPath: the temporary target.
  PartialWatch(const std::string& reaper, const std::string& temporaryPath);
  // A clip written into its folder, each file under a hidden partial name
  // (".<file>.partial") until the clip is complete; folderMade: the job
  // makes the folder (it was not there before).
  struct Clip {
    std::string folder;
    bool folderMade = false;
  };
  PartialWatch(const std::string& reaper, const Clip& clip);
  ~PartialWatch();  // ends the watch
  PartialWatch(const PartialWatch&) = delete;
  PartialWatch& operator=(const PartialWatch&) = delete;

  bool watching() const { return reaper_.running(); }
  // The job put its file in place or away: the reaper leaves everything.
  void end();

 private:
  void start(const std::string& reaper, const std::vector<std::string>& arguments);

  ReaperProcess reaper_;
};

// The reaper program beside the engine library.
std::string partialReaperPath();

}  // namespace vorlan::core
