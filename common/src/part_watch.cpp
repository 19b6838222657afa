/*
 * Starts the vorlan_partial_reaper that lies beside the running executable on a partial file's
 * folder and name, and ends it on destruction; nothing starts when that program is absent.
 */
#include "vorlan/common/part_watch.h"

#include <unistd.h>

#include <string>
#include <system_error>

namespace vorlan {

namespace fs = std::filesystem;

PartWatch::PartWatch(const fs::path& part) {
  std::error_code error;
  const fs::path reaper = fs::read_symlink("/proc/self/exe", error).parent_path() / "vorlan_partial_reaper";
  if (error || ::access(reaper.c_str(), X_OK) != 0) return;
  // The reaper takes the name without its leading dots.
  std::string name = part.filename().string();
  // A name of dots alone gives npos, which erases it whole.
  name.erase(0, name.find_first_not_of('.'));
  if (name.empty()) return;
  const fs::path folder = part.parent_path().empty() ? fs::path(".") : part.parent_path();
  reaper_ = startReaper(reaper.string(), {folder.string(), name});
}

PartWatch::~PartWatch() { endReaper(reaper_); }

}  // namespace vorlan
