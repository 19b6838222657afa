/*
 * Tests the copy and move jobs, which both run vorlan_move and differ in the -c flag that a copy
 * adds. CopierArgs compares argument lists case by case; the other tests script the tool's outcome
 * and follow it into the routed parameters, the owner's messages and the report. The path the tool
 * writes to err becomes the next job's filename. A failure goes to the after-fail jobs, and a
 * cancelled run goes to neither list.
 */
#include "tool_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class FileCopierWorkerTest : public ToolWorkerTest {};

struct ArgsCase {
  std::string job;
  WorkerParams params;
  std::vector<std::string> args;
};

class CopierArgs : public ToolWorkerTest, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(CopierArgs, CommandLine) {
  tools_.install("vorlan_move");
  auto copier = worker(GetParam().job);
  // Parameters have to be set before run(), which builds the command line from them and the job
  // together.
  for (const auto& [key, value] : GetParam().params) copier->setParam(key, value);
  copier->run();
  const auto calls = argsOf("vorlan_move");
  // An ASSERT, because calls[0] below would read past an empty vector if the tool had not been
  // started.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], GetParam().args);
}

// The source is looked up in the job's source, then its filename, then the filename parameter; an
// empty source counts as absent, as the move case shows. An empty root parameter likewise gives
// way to rootDirectory, and with neither the tool still gets a bare --root=. Paths from parameters
// are tidied, so /in/./x.mxf becomes /in/x.mxf. The text yes does not switch override on.
INSTANTIATE_TEST_SUITE_P(
    Jobs, CopierArgs,
    ::testing::Values(
        ArgsCase{R"({"type":"copy","source":"/in/a.mov","filename":"/x","directory":"/out/","namePattern":"[filename]_c","override":true,"rebuildDirectoryTree":"true"})",
                 {{"root", std::string("/in//")}},
                 {"--source=/in/a.mov", "--targetDirectory=/out/", "--root=/in/", "--filenamePattern=[filename]_c",
                  "-c", "--override", "--rebuildDirectoryTree"}},
        ArgsCase{R"({"type":"move","source":"","filename":"/in/a b.mov","directory":"/out","rootDirectory":"/in","namePattern":"n","override":"yes"})",
                 {{"root", std::string("")}},
                 {"--source=/in/a b.mov", "--targetDirectory=/out", "--root=/in", "--filenamePattern=n"}},
        ArgsCase{R"({"type":"move","directory":"/out","namePattern":"n"})",
                 {{"filename", std::string("/in/./x.mxf")}},
                 {"--source=/in/x.mxf", "--targetDirectory=/out", "--root=", "--filenamePattern=n"}}));

TEST_F(FileCopierWorkerTest, RoutesTheProducedFileAndCountsIt) {
  // The out text must not be mistaken for the result: the produced file is the one named on err.
  tools_.install("vorlan_move", "out copying\\n\nerr /out/a_c.mov\nexit 0\n");
  auto copier = worker(R"({"type":"copy","id":3,"source":"/in/a.mov","directory":"/out/","namePattern":"[filename]_c"})");
  copier->setParam("info", std::string("scan"));
  RecordingWorker next;
  copier->addNext(&next);
  copier->run();
  ASSERT_EQ(next.runs.size(), 1u);
  EXPECT_EQ(param(next.runs[0], "filename"), "/out/a_c.mov");
  EXPECT_EQ(param(next.runs[0], "directory"), "/out/");
  EXPECT_EQ(param(next.runs[0], "info"), "scan\ncopy to directory /out/");
  EXPECT_EQ(ownerMessages(owner_),
            (std::vector<std::string>{"log copy file: /in/a.mov", "log copy file: /in/a.mov finished"}));
  EXPECT_TRUE(log_.contains("command: file_copier args: --source=/in/a.mov --targetDirectory=/out/ --root= "));
  EXPECT_TRUE(log_.contains("file_copier result /out/a_c.mov"));
  // Entries are keyed by the job id, here 3. The success list carries the source's name without
  // its extension, so /in/a.mov appears as a, not as the produced a_c.
  Poco::JSON::Object report;
  copier->collectReport(report);
  EXPECT_EQ(compactJson(report),
            R"({"3":{"failed":"","failedCount":0,"label":"copied 1 files to /out/ directory \n","success":"a, ","successfulCount":1}})");
}

TEST_F(FileCopierWorkerTest, AFailedMoveGoesToAfterFailWithAnEmptyFile) {
  // Exit 11 maps to the reason that the file already exists. As nothing came on err, the
  // after-fail job gets an empty filename and not the source path.
  tools_.install("vorlan_move", "exit 11\n");
  auto mover = worker(R"({"type":"move","id":3,"source":"/in/a.mov","directory":"/out","namePattern":"n"})");
  RecordingWorker afterFail;
  mover->addNextAfterFail(&afterFail);
  mover->run();
  ASSERT_EQ(afterFail.runs.size(), 1u);
  EXPECT_EQ(param(afterFail.runs[0], "filename"), "");
  EXPECT_EQ(ownerMessages(owner_).back(),
            "log move file: <font color=\"red\">/in/a.mov</font> failed. reason: file already exists");
  Poco::JSON::Object report;
  mover->collectReport(report);
  EXPECT_EQ(report.getObject("3")->getValue<std::string>("failed"), "a, ");
}

TEST_F(FileCopierWorkerTest, AToolThatCrashesIsAFailure) {
  // A process killed by a signal has no exit code of its own, so the worker has to supply
  // kExitFailed and take the failure route.
  tools_.install("vorlan_move", "signal 11\n");
  auto copier = worker(R"({"type":"copy","id":3,"source":"/in/a.mov","directory":"/out","namePattern":"n"})");
  RecordingWorker next, afterFail;
  copier->addNext(&next);
  copier->addNextAfterFail(&afterFail);
  copier->run();
  EXPECT_EQ(copier->exitCode(), kExitFailed);
  EXPECT_TRUE(log_.contains("killed by signal 11"));
  EXPECT_TRUE(next.runs.empty());
  EXPECT_EQ(afterFail.runs.size(), 1u);
}

TEST_F(FileCopierWorkerTest, AStoppedCopyRoutesNothing) {
  // The sleep keeps the tool alive until the cancel arrives, so the err line after it is not
  // reached.
  tools_.install("vorlan_move", "sleep 60000\nerr /out/partial.mov\n");
  auto copier = worker(R"({"type":"copy","id":3,"source":"/in/a.mov","directory":"/out","namePattern":"n"})");
  RecordingWorker next, afterFail;
  copier->addNext(&next);
  copier->addNextAfterFail(&afterFail);
  std::thread contract([&] { copier->run(); });
  // Holds the cancel back until the tool has recorded its call, so that there is a running process
  // to stop.
  ASSERT_TRUE(waitForCalls("vorlan_move", 1));
  copier->setState(kStateEnding);
  // Until this join run() may still be using the worker and the recorders in the other thread, so
  // the checks come after it.
  contract.join();
  EXPECT_EQ(copier->exitCode(), kExitStoppedByCancel);
  EXPECT_TRUE(next.runs.empty());
  EXPECT_TRUE(afterFail.runs.empty());
  EXPECT_EQ(ownerMessages(owner_), (std::vector<std::string>{"log copy file: /in/a.mov"}));
  Poco::JSON::Object report;
  copier->collectReport(report);
  EXPECT_EQ(report.getObject("3")->getValue<int>("successfulCount"), 0);
  EXPECT_TRUE(log_.contains("stop file_copier"));
}

// The report does not depend on a run: the job names no source and no tool is installed, yet id 3
// gets an entry with zero files.
TEST_F(FileCopierWorkerTest, ACopyThatNeverRanStillFilesItsEntry) {
  auto copier = worker(R"({"type":"copy","id":3,"directory":"/out","namePattern":"n"})");
  Poco::JSON::Object report;
  copier->collectReport(report);
  EXPECT_EQ(report.getObject("3")->getValue<std::string>("label"), "copied 0 files to /out directory \n");
}

}  // namespace
}  // namespace vorlan::server::test
