#pragma once
// How the runner and the queue make a job's worker: the job-type factory,
// unless a test gives its own.
#include <functional>
#include <memory>

namespace Poco::JSON {
class Object;
}

namespace vorlan::server {

class IJobWorker;

using WorkerMaker = std::function<std::shared_ptr<IJobWorker>(const Poco::JSON::Object& job)>;

// The maker itself, or the job-type factory when it is empty.
WorkerMaker workerMakerOrFactory(WorkerMaker maker);

}  // namespace vorlan::server
