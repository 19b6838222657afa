#include "delete_worker.h"

#include <optional>

#include "vorlan/common/app_data_folder.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

namespace fs = std::filesystem;

// The path that removal acts on: trailing separators stripped, then the
// folder part resolved as the system resolves it (links followed, ".."
// after the link) and the last name kept as it is, so that a link is
// removed itself and never its target. None for an empty path, one whose
// last component is "." or "..", and one with a NUL, which the system would
// read only up to the NUL.
std::optional<fs::path> removalTarget(const fs::path& given) {
  std::string text = given.string();
  if (text.find('\0') != std::string::npos) return std::nullopt;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text.empty()) return std::nullopt;
  const fs::path path(text);
  if (path == path.root_path()) return path;
  const fs::path name = path.filename();
  if (name == "." || name == "..") return std::nullopt;
  const fs::path absolute = fs::absolute(path);
  std::error_code ec;
  const fs::path parent = fs::weakly_canonical(absolute.parent_path(), ec);
  return (ec ? absolute.parent_path() : parent) / name;
}

fs::path withoutTrailingSeparator(fs::path path) {
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
  return path;
}

// `folder` is `outer` or lies below it, compared by path components.
bool within(const fs::path& folder, const fs::path& outer) {
  auto f = folder.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++f)
    if (f == folder.end() || *f != *o) return false;
  return true;
}

}  // namespace

DeleteWorker::DeleteWorker(const Poco::JSON::Object& job) : job_(deepCopy(job)) {}

bool DeleteWorker::isProtected(const fs::path& path) {
  const std::optional<fs::path> target = removalTarget(path);
  if (!target || *target == target->root_path()) return true;
  const fs::path work = fs::current_path();
  const fs::path product = fs::path(appDataFolder());
  for (const fs::path& needed : {work, work / "plugins", product, product / "logs", product / "reports"}) {
    std::error_code ec;
    const fs::path resolved = withoutTrailingSeparator(fs::weakly_canonical(needed, ec));
    if (within(ec ? needed : resolved, *target)) return true;
  }
  return false;
}

void DeleteWorker::setState(int32_t state) {
  if (state == kStateEnding) stop();
  if (state == kStateProcessing) stopped_.store(false);
  IJobWorker::setState(state);
}

void DeleteWorker::run() {
  std::lock_guard lock(mutex_);
  const std::string file = jobText(job_, "file");
  if (stopped_.load()) {
    setExitCode(kExitStoppedByCancel);
    return;
  }
  int32_t code = 1;
  const std::optional<fs::path> target = removalTarget(fs::path(toLocalPath(file)));
  // A link counts as existing when its target does; a dangling one is absent.
  if (target && fs::exists(*target)) {
    if (isProtected(*target)) {
      ServiceLog::instance().info("delete refused: " + file + " is a folder the server needs");
    } else {
      std::error_code ec;
      fs::remove_all(*target, ec);
      code = ec || fs::exists(fs::symlink_status(*target)) ? 1 : 0;
    }
  } else if (!target) {
    ServiceLog::instance().info("delete refused: " + file + " does not name one file, folder or link");
  }
  setExitCode(code);
  packAndProcess(code, file);
}

void DeleteWorker::packAndProcess(int32_t code, const std::string& file) {
  Poco::JSON::Object result;
  result.set("filename", file);
  result.set("result", code);
  const std::string info = hasParam("info") ? paramText("info") : std::string();
  result.set("info", info + "\n" + statusLine());
  processResult(code, result);
}

std::shared_ptr<IJobWorker> makeDeleteWorker(const Poco::JSON::Object& job) {
  return std::make_shared<DeleteWorker>(job);
}

}  // namespace vorlan::server
