#include "delete_worker.h"

#include "vorlan/common/app_data_folder.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

namespace fs = std::filesystem;

// The path as removal would see it: absolute, with its folders resolved,
// the last component left as it is (a link is removed, not followed).
fs::path removalTarget(const fs::path& path) {
  fs::path absolute = fs::absolute(path).lexically_normal();
  if (absolute.has_filename() && absolute.filename() != "." && absolute.filename() != "..")
    return fs::weakly_canonical(absolute.parent_path()) / absolute.filename();
  return fs::weakly_canonical(absolute);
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
  const fs::path target = withoutTrailingSeparator(removalTarget(path));
  if (target == target.root_path()) return true;
  const fs::path work = fs::current_path();
  const fs::path product = fs::path(appDataFolder());
  for (const fs::path& needed : {work, work / "plugins", product, product / "logs", product / "reports"}) {
    std::error_code ec;
    const fs::path resolved = withoutTrailingSeparator(fs::weakly_canonical(needed, ec));
    if (within(ec ? needed : resolved, target)) return true;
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
  const fs::path path(file);
  int32_t code = 1;
  if (fs::exists(path)) {
    if (isProtected(path)) {
      ServiceLog::instance().info("delete refused: " + file + " is a folder the server needs");
    } else {
      std::error_code ec;
      fs::remove_all(path, ec);
      code = ec ? 1 : 0;
    }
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
