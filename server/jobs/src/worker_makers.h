#pragma once
// Constructors of the workers this library builds, for the type table.
#include <memory>

#include "vorlan/server/jobs/job_worker.h"

namespace vorlan::server {

std::shared_ptr<IJobWorker> makeFileScannerWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeWatchFolderScannerWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeFileCopierWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeHashSumWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeDeleteWorker(const Poco::JSON::Object& job);

}  // namespace vorlan::server
