/*
 * Runs CoreLoaderWorker against a fake loader: one run makes one call in the test folder, and a
 * loader that is not installed raises ProcessStartError.
 */
#include "tool_worker_fixture.h"
#include "vorlan/server/jobs/core_loader_worker.h"

namespace vorlan::server::test {
namespace {

class CoreLoaderWorkerTest : public ToolWorkerTest {};

TEST_F(CoreLoaderWorkerTest, RunsTheLoaderOnceWithoutArguments) {
  tools_.install("vorlan_core_loader", "exit 4\n");
  CoreLoaderWorker loader;
  loader.run();
  const auto calls = tools_.calls("vorlan_core_loader");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].args.empty());
  EXPECT_EQ(calls[0].cwd, dir_.str());
  // The loader ended with 4, but the worker reports 0: the tool's code is not taken over.
  EXPECT_EQ(loader.exitCode(), 0);
  EXPECT_TRUE(log_.contains("CoreLoaderWorker::run"));
  EXPECT_TRUE(log_.contains("CoreLoaderWorker::run. created instance"));
}

TEST_F(CoreLoaderWorkerTest, AMissingLoaderRaises) {
  CoreLoaderWorker loader;
  EXPECT_THROW(loader.run(), ProcessStartError);
}

}  // namespace
}  // namespace vorlan::server::test
