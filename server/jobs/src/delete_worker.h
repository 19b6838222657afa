#pragma once
// The "delete" job: removes one file, one folder with everything below it,
// or one link (never its target), inside the server. It refuses the root
// folder and the folders the server itself needs (its working folder and
// its tools, the product folder with its logs and reports) and every folder
// that holds one of them. After a cancel it removes nothing.
#include <atomic>
#include <filesystem>
#include <mutex>

#include <Poco/JSON/Object.h>

#include "vorlan/server/jobs/job_worker.h"

namespace vorlan::server {

class DeleteWorker final : public IJobWorker {
 public:
  explicit DeleteWorker(const Poco::JSON::Object& job);

  void run() override;
  // A removal under way is not interrupted; once the contract is cancelled
  // or ending, the job removes nothing more.
  void stop() override { stopped_.store(true); }
  void setState(int32_t state) override;

  // True when removing `path` would remove "/" or a folder the server needs.
  static bool isProtected(const std::filesystem::path& path);

 private:
  void packAndProcess(int32_t code, const std::string& file);

  Poco::JSON::Object job_;
  std::mutex mutex_;
  std::atomic<bool> stopped_{false};
};

}  // namespace vorlan::server
