#pragma once
// The watch over a hidden file that a tool writes beside its target before
// it gives the file the target's name: should the tool die first (a stopped
// job's SIGKILL), the partial reaper beside the tool's program
// (vorlan_partial_reaper) removes it, and every file whose name, leading
// dots aside, starts with its name and a dot, so that no cut-short file
// stays in the target folder for a watch folder to take up. Without the
// reaper program the watch does nothing.
#include <filesystem>

#include "vorlan/common/reaper_process.h"

namespace vorlan {

class PartWatch {
 public:
  explicit PartWatch(const std::filesystem::path& part);
  // The file was put in place or away: the reaper leaves everything.
  ~PartWatch();
  PartWatch(const PartWatch&) = delete;
  PartWatch& operator=(const PartWatch&) = delete;

  bool watching() const { return reaper_.running(); }

 private:
  ReaperProcess reaper_;
};

}  // namespace vorlan
