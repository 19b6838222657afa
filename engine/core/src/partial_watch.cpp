#include "vorlan/core/partial_watch.h"

#include <unistd.h>

#include <string_view>

#include "vorlan/common/partial_target_name.h"
#include "vorlan/core/module_path.h"

namespace vorlan::core {

namespace {

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The temporary file's name without its extension: the writers' partial
// files of it start with it. A target without an extension has none to
// lose: the name keeps its ".part-<pid>-<n>", or the reaper would take the
// older target ("clip") and its neighbours ("clip.mov") for this job's.
std::string stemOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && isPartialFileName(std::string_view(name).substr(0, dot)))
    name.resize(dot);
  return name;
}

}  // namespace

std::string partialReaperPath() {
  const std::string module = getModulePath();
  const size_t slash = module.rfind('/');
  return (slash == std::string::npos ? std::string() : module.substr(0, slash + 1)) + "vorlan_partial_reaper";
}

PartialWatch::PartialWatch(const std::string& reaper, const std::string& temporaryPath) {
  start(reaper, {folderOf(temporaryPath), stemOf(temporaryPath)});
}

PartialWatch::PartialWatch(const std::string& reaper, const Clip& clip) {
  start(reaper, {"--clip", clip.folder, clip.folderMade ? "made" : "kept"});
}

void PartialWatch::start(const std::string& reaper, const std::vector<std::string>& arguments) {
  if (::access(reaper.c_str(), X_OK) != 0) return;
  reaper_ = startReaper(reaper, arguments);
}

PartialWatch::~PartialWatch() { end(); }

void PartialWatch::end() { endReaper(reaper_); }

}  // namespace vorlan::core
