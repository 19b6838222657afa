/*
 * Runs DeleteWorker on real files, folders and links below a temporary folder and checks three
 * things together: the exit code, what is left on disk, and which next jobs were given the result.
 * A removal gives 0 and goes to next; a refused, missing or failed one gives 1 and goes to
 * after-fail. Tests of the protected folders first point HOME and the working directory into the
 * temporary folder, because the worker finds the server's own folders through them.
 */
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

// What one run left behind. The params are copies, because the worker and its recording jobs are
// gone once runDelete returns.
struct Deletion {
  int32_t code;
  std::vector<WorkerParams> next, afterFail;
};

// Connects one recording job to each of the two lists, so a test can see where the result went.
// With withInfo false the worker gets no info param at all.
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
  // The worker adds a line feed to the info it was given: "before" becomes "before\n", and a
  // missing info becomes "\n".
  EXPECT_EQ(std::get<std::string>(result.next[0].at("info")), "before\n");
}

TEST(DeleteWorker, RemovesAWholeTree) {
  TempDir dir;
  fs::create_directories(dir / "t/a/b");
  writeFile(dir / "t/a/b/c.wav", "x");
  // The tree holds a link to one of its own folders, so the removal meets t/a both as a folder and
  // through t/link.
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
  // symlink_status looks at the link itself, where a plain exists() would follow it to the folder.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_TRUE(fs::exists(dir / "folder/keep.mov"));

  // A link whose target is missing counts as a missing path: the result is 1 and the link stays.
  fs::create_symlink(dir / "gone", dir / "dangling");
  EXPECT_EQ(runDelete((dir / "dangling").string()).code, 1);
  EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "dangling")));
}

TEST(DeleteWorker, RefusesTheRootAndTheServersOwnFolders) {
  TempDir dir;
  fs::create_directories(dir / "work/plugins");
  fs::create_directories(dir / "home/Documents/Vorlan/reports");
  // From here on the protected folders are home/Documents/Vorlan and what lies below the working
  // directory work, both inside the temporary folder.
  setenv("HOME", (dir / "home").c_str(), 1);
  vorlan::test::ScopedWorkingDir cwd(dir / "work");
  // Relative names count from work, so "." is the working directory and "plugins/../plugins/" is
  // its plugins folder. The home folder and the temporary folder are refused because they contain
  // protected folders.
  for (const std::string& path : std::vector<std::string>{"/", "/.", ".", "./", "plugins", "plugins/../plugins/", (dir / "home").string(),
                                 (dir / "home/Documents/Vorlan/reports").string(), dir.str()}) {
    EXPECT_TRUE(DeleteWorker::isProtected(path)) << path;
    EXPECT_EQ(runDelete(path).code, 1) << path;
  }
  EXPECT_TRUE(fs::exists(dir / "work/plugins"));
  EXPECT_TRUE(fs::exists(dir / "home/Documents/Vorlan/reports"));
  // The protection covers the reports folder, not the files in it: a single old report can still
  // be deleted.
  writeFile(dir / "home/Documents/Vorlan/reports/old.txt", "x");
  EXPECT_EQ(runDelete((dir / "home/Documents/Vorlan/reports/old.txt").string()).code, 0);
}

// Links, trailing separators and "."/".." never make a delete reach past the
// named entry: a link goes and its target stays; a path that resolves into
// the server's own folders only after a link is followed is still refused.
TEST(DeleteWorker, LinksAndDotsNeverReachPastTheNamedEntry) {
  struct Case {
    std::string file;  // below the test folder
    int32_t code;
    std::vector<std::string> gone, kept;
  };
  // Three rules meet here. A link named last is removed itself, with or without trailing slashes:
  // chain1/ removes chain1 and leaves chain2 and the target. Links earlier in the path are
  // followed, so link/f.mov removes target/f.mov, and lnkProduct/logs is refused because it
  // resolves to the protected logs folder. A name ending in "." or ".." is refused even for an
  // ordinary folder: target/. gives 1, while target// is removed.
  const std::vector<Case> cases = {
      {"link/", 0, {"link"}, {"target/f.mov"}},
      {"link", 0, {"link"}, {"target/f.mov"}},
      {"link//", 0, {"link"}, {"target/f.mov"}},
      {"filelink", 0, {"filelink"}, {"target/f.mov"}},
      {"dangling", 1, {}, {"dangling"}},
      {"dangling/", 1, {}, {"dangling"}},
      {"chain1/", 0, {"chain1"}, {"chain2", "target/f.mov"}},
      {"link/f.mov", 0, {"target/f.mov"}, {"link", "target"}},
      {"lnkLogs/..", 1, {}, {"home/Documents/Vorlan/service.conf", "home/Documents/Vorlan/logs/service.log"}},
      {"lnkLogs/../", 1, {}, {"home/Documents/Vorlan/service.conf"}},
      {"lnkLogs/.", 1, {}, {"home/Documents/Vorlan/logs/service.log"}},
      {"lnkProduct/..", 1, {}, {"home/Documents/Vorlan/service.conf"}},
      {"lnkProduct/logs", 1, {}, {"home/Documents/Vorlan/logs/service.log"}},
      {"lnkProduct/logs/", 1, {}, {"home/Documents/Vorlan/logs/service.log"}},
      {"lnkProduct/x/../logs", 1, {}, {"home/Documents/Vorlan/logs/service.log"}},
      {"lnkProduct/service.conf", 0, {"home/Documents/Vorlan/service.conf"}, {"home/Documents/Vorlan/logs"}},
      {"lnkProduct", 0, {"lnkProduct"}, {"home/Documents/Vorlan/service.conf"}},
      {"lnkWork/", 0, {"lnkWork"}, {"work/plugins"}},
      {"target/.", 1, {}, {"target/f.mov"}},
      {"target/sub/..", 1, {}, {"target/f.mov"}},
      {"target//", 0, {"target"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Each case gets a fresh tree, since many of them remove entries that later ones need.
    TempDir dir;
    fs::create_directories(dir / "target/sub");
    writeFile(dir / "target/f.mov", "x");
    fs::create_directories(dir / "work/plugins");
    fs::create_directories(dir / "home/Documents/Vorlan/logs");
    writeFile(dir / "home/Documents/Vorlan/service.conf", "{}");
    writeFile(dir / "home/Documents/Vorlan/logs/service.log", "log");
    fs::create_symlink(dir / "target", dir / "link");
    fs::create_symlink(dir / "target/f.mov", dir / "filelink");
    fs::create_symlink(dir / "gone", dir / "dangling");
    fs::create_symlink(dir / "target", dir / "chain2");
    fs::create_symlink(dir / "chain2", dir / "chain1");
    fs::create_symlink(dir / "home/Documents/Vorlan/logs", dir / "lnkLogs");
    fs::create_symlink(dir / "home/Documents/Vorlan", dir / "lnkProduct");
    fs::create_symlink(dir / "work", dir / "lnkWork");
    setenv("HOME", (dir / "home").c_str(), 1);
    // Declared after dir and so destroyed before it: the folder still exists when this goes out of
    // scope.
    vorlan::test::ScopedWorkingDir cwd(dir / "work");

    EXPECT_EQ(runDelete(dir.str() + "/" + c.file).code, c.code);
    // Both loops ask about the entry itself without following it. With a plain exists() the kept
    // link "dangling" would look removed.
    for (const std::string& entry : c.gone) EXPECT_FALSE(fs::exists(fs::symlink_status(dir / entry))) << entry;
    for (const std::string& entry : c.kept) EXPECT_TRUE(fs::exists(fs::symlink_status(dir / entry))) << entry;
  }
}

// The system reads a path only up to its first NUL, so a name with one
// would remove what its first part names, past the checks on the whole name.
TEST(DeleteWorker, ANameWithANulRemovesNothing) {
  TempDir dir;
  fs::create_directories(dir / "work/plugins");
  fs::create_directories(dir / "home/Documents/Vorlan/logs");
  writeFile(dir / "a.mov", "x");
  setenv("HOME", (dir / "home").c_str(), 1);
  vorlan::test::ScopedWorkingDir cwd(dir / "work");
  // Built by count, because a string made from the literal "\0" would be empty.
  const std::string nul(1, '\0');
  // Cut at the NUL, these name an ordinary file, the working directory and the product folder. The
  // first is not protected, so only a check for the NUL itself keeps a.mov.
  for (const std::string& path :
       {(dir / "a.mov").string() + nul, (dir / "work").string() + nul, (dir / "home/Documents/Vorlan").string() + nul}) {
    SCOPED_TRACE(path);
    const Deletion result = runDelete(path);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.afterFail.size(), 1u);
  }
  EXPECT_TRUE(fs::exists(dir / "a.mov"));
  EXPECT_TRUE(fs::exists(dir / "work/plugins"));
  EXPECT_TRUE(fs::exists(dir / "home/Documents/Vorlan/logs"));
}

TEST(DeleteWorker, ARemovalThatFailsIsAFailure) {
  // No one, root included, may remove a file of /proc.
  const Deletion result = runDelete("/proc/self/status");
  // The path exists, so this 1 comes from the removal and not from a missing file.
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.afterFail.size(), 1u);
  EXPECT_TRUE(fs::exists("/proc/self/status"));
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
  // The state is set before run(), so the worker has to look at it before it touches the file.
  // Nothing else would stop this deletion: source.mov exists and is not protected.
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
  // A job without "file" is not treated as a failed deletion: the exception leaves run(), the code
  // is -1 instead of 1, and after-fail gets nothing.
  EXPECT_THROW(worker.run(), Poco::InvalidAccessException);
  EXPECT_EQ(worker.exitCode(), -1);
  EXPECT_TRUE(afterFail.runs.empty());
}

}  // namespace
}  // namespace vorlan::server::test
