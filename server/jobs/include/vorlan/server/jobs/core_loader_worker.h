#pragma once
// Runs the core-loader tool once at service start: it loads the media
// engine with all its plug-ins and exits. No arguments, no pipes (the tool
// shares the server's standard streams), nothing reported to any owner.
#include "vorlan/server/jobs/child_process.h"
#include "vorlan/server/jobs/job_worker.h"

namespace vorlan::server {

class CoreLoaderWorker final : public IJobWorker {
 public:
  CoreLoaderWorker() : IJobWorker(0) {}

  // Starts plugins/vorlan_core_loader and waits for it; its exit status is
  // not looked at. A tool that cannot be started raises ProcessStartError.
  void run() override;
  int32_t exitCode() const override { return 0; }
  void stop() override {}
};

}  // namespace vorlan::server
