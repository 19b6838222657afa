#include <gtest/gtest.h>

#include <filesystem>

#include "../src/delete_worker.h"
#include "vorlan/faketool/fake_tools.h"
#include "vorlan/testsupport/temp_dir.h"
#include "worker_test_support.h"

namespace vorlan::server::test {
namespace {

namespace fs = std::filesystem;
using vorlan::test::TempDir;
using vorlan::test::writeFile;

struct Deletion {
  int32_t code;
  std::vector<WorkerParams> next, afterFail;
};

Deletion runDelete(const std::string& file, bool withInfo = true) {
  Poco::JSON::Object job;
  job.set("type", std::string("delete"));
  job.set("file", file);
  DeleteWorker worker(job);
  RecordingWorker next, afterFail;
  worker.addNext(&next);
  worker.addNextAfterFail(&afterFail);
  if (withInfo) worker.setParam("info", std::string("before"));
  worker.run();
  return {worker.exitCode(), next.runs, afterFail.runs};
}

TEST(DeleteWorker, RemovesAFileAndRoutesItsResult) {
  TempDir dir;
  writeFile(dir / "a.mov", "x");
  Deletion result = runDelete((dir / "a.mov").string());
  EXPECT_FALSE(fs::exists(dir / "a.mov"));
  EXPECT_EQ(result.code, 0);
  ASSERT_EQ(result.next.size(), 1u);
  EXPECT_EQ(std::get<std::string>(result.next[0].at("filename")), (dir / "a.mov").string());
  EXPECT_EQ(std::get<int32_t>(result.next[0].at("result")), 0);
  EXPECT_EQ(std::get<std::string>(result.next[0].at("info")), "before\n");
}

TEST(DeleteWorker, RemovesAWholeTree) {
  TempDir dir;
  fs::create_directories(dir / "t/a/b");
  writeFile(dir / "t/a/b/c.wav", "x");
  fs::create_symlink(dir / "t/a", dir / "t/link");
  EXPECT_EQ(runDelete((dir / "t").string()).code, 0);
  EXPECT_FALSE(fs::exists(dir / "t"));
}

TEST(DeleteWorker, MissingPathGoesToAfterFail) {
  TempDir dir;
  Deletion result = runDelete((dir / "nothing").string(), false);
  EXPECT_EQ(result.code, 1);
  ASSERT_EQ(result.afterFail.size(), 1u);
  EXPECT_EQ(std::get<int32_t>(result.afterFail[0].at("result")), 1);
  EXPECT_EQ(std::get<std::string>(result.afterFail[0].at("info")), "\n");
}

TEST(DeleteWorker, ALinkGoesAndItsTargetStays) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  writeFile(dir / "folder/keep.mov", "x");
  fs::create_symlink(dir / "folder", dir / "link");
  EXPECT_EQ(runDelete((dir / "link").string()).code, 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_TRUE(fs::exists(dir / "folder/keep.mov"));

  fs::create_symlink(dir / "gone", dir / "dangling");
  EXPECT_EQ(runDelete((dir / "dangling").string()).code, 1);
  EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "dangling")));
}

TEST(DeleteWorker, RefusesTheRootAndTheServersOwnFolders) {
  TempDir dir;
  fs::create_directories(dir / "work/plugins");
  fs::create_directories(dir / "home/Documents/Vorlan/reports");
  setenv("HOME", (dir / "home").c_str(), 1);
  vorlan::test::ScopedWorkingDir cwd(dir / "work");
  for (const std::string& path : std::vector<std::string>{"/", "/.", ".", "./", "plugins", "plugins/../plugins/", (dir / "home").string(),
                                 (dir / "home/Documents/Vorlan/reports").string(), dir.str()}) {
    EXPECT_TRUE(DeleteWorker::isProtected(path)) << path;
    EXPECT_EQ(runDelete(path).code, 1) << path;
  }
  EXPECT_TRUE(fs::exists(dir / "work/plugins"));
  EXPECT_TRUE(fs::exists(dir / "home/Documents/Vorlan/reports"));
  writeFile(dir / "home/Documents/Vorlan/reports/old.txt", "x");
  EXPECT_EQ(runDelete((dir / "home/Documents/Vorlan/reports/old.txt").string()).code, 0);
}

TEST(DeleteWorker, RemovesNothingOnceTheContractEnds) {
  TempDir dir;
  writeFile(dir / "source.mov", "x");
  Poco::JSON::Object job;
  job.set("file", (dir / "source.mov").string());
  DeleteWorker worker(job);
  RecordingWorker next, afterFail;
  worker.addNext(&next);
  worker.addNextAfterFail(&afterFail);
  worker.setState(kStateEnding);
  worker.run();
  EXPECT_TRUE(fs::exists(dir / "source.mov"));
  EXPECT_EQ(worker.exitCode(), kExitStoppedByCancel);
  EXPECT_TRUE(next.runs.empty() && afterFail.runs.empty());
}

TEST(DeleteWorker, WithoutFileNothingIsRouted) {
  Poco::JSON::Object job;
  DeleteWorker worker(job);
  RecordingWorker afterFail;
  worker.addNextAfterFail(&afterFail);
  EXPECT_THROW(worker.run(), Poco::InvalidAccessException);
  EXPECT_EQ(worker.exitCode(), -1);
  EXPECT_TRUE(afterFail.runs.empty());
}

}  // namespace
}  // namespace vorlan::server::test
