/*
 * Checks the watch worker, which keeps one tool running and starts its next jobs for each event
 * line the tool writes. Most tests script the events with eventLine and a fake
 * vorlan_watch_folder; the last one runs the built tool over a real folder. Because run() blocks
 * until the tool ends, the tests that cancel it call run() on a second thread, wait for a sign of
 * life, stop the worker and join before they read the results. The tool's process must be gone
 * whenever run() is left, by a cancel or by an exception.
 */
#include "tool_worker_fixture.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "vorlan/testsupport/fixtures.h"

namespace vorlan::server::test {
namespace {

class WatchFolderWorkerTest : public ToolWorkerTest {};

// One event as the tool reports it: a JSON object ended by \r\n. scriptText turns it into a form
// that fits on one line of the fake tool's script.
std::string eventLine(const std::string& file) {
  return "err " + vorlan::test::scriptText(R"({"filename":")" + file + R"(","root":"/watch"})" "\r\n") + "\n";
}

TEST_F(WatchFolderWorkerTest, CommandLines) {
  tools_.install("vorlan_watch_folder");
  worker(R"({"type":"watch","directory":"/watch/","recursive":true,"scan":"true"})")->run();
  // A flag counts when it is true or "true"; "yes" and "True" are ignored. The folder is passed on
  // unchanged, with or without its last slash.
  worker(R"({"type":"watch","directory":"/watch","recursive":"yes","scan":"True"})")->run();
  EXPECT_EQ(argsOf("vorlan_watch_folder"),
            (std::vector<std::vector<std::string>>{{"-d=/watch/", "-r", "-scan"}, {"-d=/watch"}}));
}

TEST_F(WatchFolderWorkerTest, EachEventRunsTheNextJobsOnce) {
  // The line between the two events is not JSON. It must be passed over without running a child
  // and without ending the watch.
  tools_.install("vorlan_watch_folder",
                 eventLine("/watch/a.mov") + "err no event\\r\\n\nsleep 20\n" + eventLine("/watch/b.mov"));
  auto watch = worker(R"({"type":"watch","id":2,"directory":"/watch"})");
  RecordingWorker next, afterFail, unsuccess;
  watch->addNext(&next);
  watch->addNextAfterFail(&afterFail);
  watch->addNextUnsuccess(&unsuccess);
  watch->run();
  ASSERT_EQ(next.runs.size(), 2u);
  EXPECT_EQ(param(next.runs[1], "filename"), "/watch/b.mov");
  EXPECT_EQ(param(next.runs[1], "root"), "/watch");
  // The tool ends with events behind it, yet its end runs no child: the children belong to the
  // events.
  EXPECT_TRUE(afterFail.runs.empty());
  EXPECT_TRUE(unsuccess.runs.empty());
  EXPECT_EQ(ownerMessages(owner_), (std::vector<std::string>{"progress 1", "log watch folder finished"}));
  Poco::JSON::Object report;
  watch->collectReport(report);
  EXPECT_EQ(compactJson(report), R"({"2":{"message":"2 file processed with watch folder\n"}})");
}

TEST_F(WatchFolderWorkerTest, AMissingFolderEndsAtOnce) {
  tools_.install("vorlan_watch_folder", "exit 2\n");
  auto watch = worker(R"({"type":"watch","id":2,"directory":"/none"})");
  watch->run();
  EXPECT_EQ(watch->exitCode(), 2);
  // Exit code 2 is told to the owner as a missing folder.
  EXPECT_EQ(ownerMessages(owner_),
            (std::vector<std::string>{"progress 1", "log watch folder failed Directory do not exists"}));
}

TEST_F(WatchFolderWorkerTest, CancelEndsTheWatchWithoutFurtherEvents) {
  // The second event lies behind a long sleep, so it could arrive only if the cancel failed to end
  // the tool.
  tools_.install("vorlan_watch_folder", eventLine("/watch/a.mov") + "sleep 60000\n" + eventLine("/watch/late.mov"));
  auto watch = worker(R"({"type":"watch","id":2,"directory":"/watch"})");
  RecordingWorker next;
  watch->addNext(&next);
  std::thread contract([&] { watch->run(); });
  ASSERT_TRUE(waitForCalls("vorlan_watch_folder", 1));
  const int pid = tools_.calls("vorlan_watch_folder")[0].pid;
  // Waits up to 5 seconds (500 times 10 ms) for the first owner message, so that the stop comes
  // while the watch is under way.
  for (int i = 0; i < 500 && ownerMessages(owner_).size() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  watch->stop();
  watch->setState(kStateEnding);
  contract.join();
  // The stop may come before or after the first event is handled, so 0 and 1 runs are both right;
  // 2 would mean that the late event got through.
  EXPECT_LE(next.runs.size(), 1u);
  EXPECT_EQ(watch->exitCode(), 0);
  // An ended process keeps its /proc entry until its parent has waited for it, so this also shows
  // that the worker collected the tool.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  const auto messages = ownerMessages(owner_);
  EXPECT_EQ(messages.back(), "log watch folder finished");
  for (const auto& message : messages) EXPECT_NE(message.rfind("finished", 0), 0u) << message;
}

// An event whose member cannot become a parameter (null) runs the child with
// "value"; when that run fails too, the failure leaves the watch. It must not
// leave the watch tool running behind it.
TEST_F(WatchFolderWorkerTest, AFailureThatLeavesTheWatchEndsItsTool) {
  tools_.install("vorlan_watch_folder",
                 "err " + vorlan::test::scriptText(R"({"filename":"/watch/a.mov","odd":null})" "\r\n") +
                     "\nsleep 60000\n");
  auto watch = worker(R"({"type":"watch","id":2,"directory":"/watch"})");
  // This child throws from its runs, which is the failure that run() has to let out.
  RecordingWorker next(true);
  watch->addNext(&next);
  EXPECT_THROW(watch->run(), std::runtime_error);
  ASSERT_EQ(tools_.calls("vorlan_watch_folder").size(), 1u);
  const int pid = tools_.calls("vorlan_watch_folder")[0].pid;
  // The script still has its long sleep ahead at this point, so the process is gone only if the
  // worker ended it.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

// The next job of a watch, which runs on the watch's thread: the test waits
// for its runs.
class WaitingWorker : public IJobWorker {
 public:
  // Runs on the watch's thread while the test reads from its own, so both lists change under the
  // mutex.
  void run() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    files_.push_back(paramText("filename"));
    roots_.push_back(paramText("root"));
    ran_.notify_all();
  }
  void stop() override {}
  // The files of the first `count` runs, once they have come (20 s at most).
  std::vector<std::string> files(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is checked before waiting, so runs that came earlier are not missed. After a
    // timeout the shorter list is returned, and the caller has to check its size.
    ran_.wait_for(lock, std::chrono::seconds(20), [&] { return files_.size() >= count; });
    return files_;
  }
  std::vector<std::string> roots() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return roots_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ran_;
  std::vector<std::string> files_, roots_;
};

// The watch tool over a real folder: a Latin-1 name, its UTF-8 spelling
// beside it and a name JSON must escape each reach the next job as the
// file's own bytes, and the root as the contract's folder.
TEST_F(WatchFolderWorkerTest, EveryNameReachesTheNextJobAsTheFilesOwnBytes) {
  installBuiltTool("vorlan_watch_folder");
  vorlan::test::TempDir top;
  const std::filesystem::path folder = top.path() / "in \xc3\xa9";
  std::filesystem::create_directory(folder);
  const std::filesystem::path mov = vorlan::test::fixture(vorlan::test::recipes::proresMovWithTimecode(1));
  // Listed in byte order (0xc3 before 0xe9, "caf" before "odd"), because the result is sorted and
  // then compared index by index.
  const std::vector<std::string> names = {"caf\xc3\xa9.mov", "caf\xe9.mov", "odd\n\"q\"\t\\ \xff.mov"};
  // The files are in place before the watch starts; "scan" is what makes the tool report them.
  for (const auto& name : names) std::filesystem::copy_file(mov, folder / name);
  Poco::JSON::Object job;
  job.set("type", "watch");
  job.set("directory", folder.string());
  job.set("scan", "true");
  auto watch = createWorker(job);
  seedOwner(*watch, owner_);
  WaitingWorker next;
  watch->addNext(&next);
  std::thread contract([&] { watch->run(); });
  std::vector<std::string> files = next.files(names.size());
  watch->stop();
  watch->setState(kStateEnding);
  contract.join();
  // Stops here if names are missing, since the loop below indexes files by the length of names.
  ASSERT_EQ(files.size(), names.size());
  // The order in which the tool reports the files is not part of the check.
  std::sort(files.begin(), files.end());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(files[i], (folder / names[i]).string());
    // The path must also open the real file, which a name with changed bytes would not.
    EXPECT_TRUE(std::filesystem::is_regular_file(files[i])) << files[i];
  }
  for (const auto& root : next.roots()) EXPECT_EQ(root, folder.string());
}

}  // namespace
}  // namespace vorlan::server::test
