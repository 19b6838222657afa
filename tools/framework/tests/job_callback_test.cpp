// The job-end filter and the engine binding, in process.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "trv/core.h"
#include "trv/logger.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "vorlan/tools/engine_binding.h"
#include "vorlan/tools/job_callback.h"

namespace {

namespace fx = vorlan::test;
using namespace vorlan::tools;

TEST(Callback, StoresTheToolResultOfTheFinalStatus) {
  struct Row {
    int32_t status;
    int32_t result;
  };
  for (const Row& row : {Row{0, 0}, Row{-1, 0}, Row{16, 0}, Row{12, 5012}, Row{26, 5026}, Row{1, 5001}}) {
    JobCompletion job;
    job.reset();
    std::thread engine([&] { job.callback()->endOfStream(1, row.status); });
    EXPECT_EQ(job.wait(), row.result) << "status " << row.status;
    engine.join();
  }
}

TEST(Callback, SetsTheEventAfterTheHolderIsGone) {
  auto holder = std::make_shared<std::atomic<int32_t>>(0);
  auto done = std::make_shared<CompletionEvent>();
  Callback* callback = Callback::create(holder, done);
  std::weak_ptr<std::atomic<int32_t>> watch = holder;
  holder.reset();
  EXPECT_EQ(callback->endOfStream(1, 12), kStatusOk);
  EXPECT_TRUE(done->isSet());
  EXPECT_TRUE(watch.expired());
  callback->release();
}

TEST(Callback, IsAQuietCountedSink) {
  JobCompletion job;
  TRVFilter* sink = job.callback();
  EXPECT_STREQ(sink->getName(), "callback");
  EXPECT_EQ(sink->setProperty(nullptr), kStatusOk);
  EXPECT_EQ(sink->getProperty(nullptr), kStatusOk);
  EXPECT_EQ(sink->append(nullptr), kStatusOk);
  EXPECT_EQ(sink->process(nullptr), kStatusOk);
  // A reference the engine keeps outlives the tool's own.
  sink->addRef();
  EXPECT_EQ(sink->release(), 1);
}

TEST(Callback, ResetWaitsForTheNextEndOnly) {
  JobCompletion job;
  job.callback()->endOfStream(1, 9);
  EXPECT_EQ(job.wait(), 5009);
  job.reset();
  EXPECT_EQ(job.result()->load(), 0);
  std::thread engine([&] { job.callback()->endOfStream(1, 0); });
  EXPECT_EQ(job.wait(), 0);
  engine.join();
}

// The real engine library from the runnable tree.
const std::string kEngineFolder = (fx::distDir() / "plugins").string();

TEST(EngineBinding, ASecondCoreSurvivesTheReleaseOfTheFirst) {
  fx::TempDir dir;
  const std::wstring log = (dir.path() / "logs" / "123.txt").wstring();
  TRVCore* first = loadCore(log, kEngineFolder);
  ASSERT_NE(first, nullptr);
  TRVCore* second = loadCore(log, kEngineFolder);
  ASSERT_NE(second, nullptr);
  releaseCore(first);
  TRVLogger* logger = nullptr;
  ASSERT_EQ(second->getLogger(&logger), kStatusOk);  // still loaded
  logger->release();
  releaseCore(second);
  releaseCore(nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "logs" / "123.txt"));
}

TEST(EngineBinding, NoLibraryGivesNoCore) {
  fx::TempDir dir;
  EXPECT_EQ(loadCore(L"x.log", dir.str()), nullptr);
  EXPECT_EQ(loadSharedCore(L"x.log", dir.str()), nullptr);
}

}  // namespace
