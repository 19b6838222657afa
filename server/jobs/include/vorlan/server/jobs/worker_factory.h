#pragma once
// The job-type factory: one worker per job of a contract, chosen by the
// job's "type", and the checks a contract's job graph must pass before it is
// registered.
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vorlan/server/jobs/job_graph.h"
#include "vorlan/server/jobs/job_worker.h"

namespace vorlan::server {

// One row of the type table. `tool` is the program the worker starts below
// the server's "plugins" folder, or "" for workers that run inside the server.
struct JobTypeEntry {
  std::string_view type;
  std::string_view workerClass;
  std::string_view tool;
  bool available;  // false: the worker is not part of this build yet
};

// The 31 job types, in the order the factory tests them.
std::span<const JobTypeEntry> jobTypes();

// A job whose "type" names no worker, or a worker this build does not have.
class JobTypeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};


// A new worker for the job, holding its own copy of the job object.
// A job without "type" (or with a null "type") raises the JSON library's
// "Can not convert empty value."; a type that names no row, or a row whose
// worker is not built, raises JobTypeError. Never returns an empty pointer.
std::shared_ptr<IJobWorker> createWorker(const Poco::JSON::Object& job);


}  // namespace vorlan::server
