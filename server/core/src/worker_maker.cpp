/*
 * Returns the given maker, or a wrapper around createWorker when the maker is empty.
 */
#include "vorlan/server/core/worker_maker.h"

#include "vorlan/server/jobs/worker_factory.h"

namespace vorlan::server {

WorkerMaker workerMakerOrFactory(WorkerMaker maker) {
  if (maker) return maker;
  return [](const Poco::JSON::Object& job) { return createWorker(job); };
}

}  // namespace vorlan::server
