/*
 * Tests the scan job, which runs vorlan_file_scanner, reads JSON lines from its err output and
 * runs the child jobs once per file found. After a clean scan the number of files is posted to
 * /file_count and goes into the report. The exit code decides the route: 0 leads to the next jobs,
 * 1000 to the unsuccess list and 3 to no child at all; a cancelled scan hands nothing on either.
 * The last two tests follow file names through JSON escapes down to their bytes.
 */
#include "tool_worker_fixture.h"

#include "vorlan/testsupport/fixtures.h"

namespace vorlan::server::test {
namespace {

class FileScannerWorkerTest : public ToolWorkerTest {};

struct ArgsCase {
  std::string job;
  std::vector<std::string> args;
};

class ScannerArgs : public ToolWorkerTest, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(ScannerArgs, CommandLine) {
  tools_.install("vorlan_file_scanner");
  worker(GetParam().job)->run();
  const auto calls = argsOf("vorlan_file_scanner");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], GetParam().args);
}

// The text true in processFile selects single-file mode, where directory and recursive are dropped
// from the command line. The texts false, x and the empty one all mean a directory scan. For
// recursive the boolean true adds -r, but True with a capital and the number 1 do not. A doubled
// slash is collapsed, while the trailing one in /data/in/ stays.
INSTANTIATE_TEST_SUITE_P(
    Jobs, ScannerArgs,
    ::testing::Values(
        ArgsCase{R"({"type":"scan","processFile":"false","directory":"/data/in/","recursive":true})",
                 {"-d=/data/in/", "-r"}},
        ArgsCase{R"({"type":"scan","processFile":"x","directory":"/data//in","recursive":"True"})", {"-d=/data/in"}},
        ArgsCase{R"({"type":"scan","processFile":"","directory":"/d","recursive":1})", {"-d=/d"}},
        ArgsCase{R"({"type":"scan","processFile":"true","filename":"/in/x y.mxf","directory":"/d","recursive":true})",
                 {"--filename=/in/x y.mxf"}}));

TEST_F(FileScannerWorkerTest, NeitherPathStartsNoTool) {
  tools_.install("vorlan_file_scanner");
  // With processFile false the filename is not used although it is set, and there is no directory
  // to scan instead, so the worker logs a message and starts nothing.
  worker(R"({"type":"scan","processFile":"false","filename":"/in/a.mov"})")->run();
  EXPECT_TRUE(tools_.calls("vorlan_file_scanner").empty());
  EXPECT_EQ(ownerMessages(owner_), (std::vector<std::string>{"log no directory or filename is setup"}));
}

TEST_F(FileScannerWorkerTest, FansOutSortedFilesAndPostsTheCount) {
  vorlan::test::HttpRecorder node;
  // The scanner reports b before a, and a line that is no JSON sits ahead of c. With sort on, the
  // children must still see a, b, c, numbered 1 to 3.
  tools_.install("vorlan_file_scanner",
                 scanLines({"/in/b.mov", "/in/a.mov"}) + "err not json\\r\\n\n" + scanLines({"/in/c.mov"}));
  auto scan = worker(R"({"type":"scan","id":4,"processFile":"false","directory":"/in","sort":"true","ip":"127.0.0.1","port":)" +
                     std::to_string(node.port()) + "}");
  RecordingWorker child;
  scan->addNext(&child);
  scan->run();

  // Stops the test if a file is missing, as the loop below indexes the runs up to 2.
  ASSERT_EQ(child.runs.size(), 3u);
  const std::vector<std::string> names = {"/in/a.mov", "/in/b.mov", "/in/c.mov"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(param(child.runs[i], "filename"), names[i]);
    EXPECT_EQ(param(child.runs[i], "index"), std::to_string(i + 1));
    EXPECT_EQ(param(child.runs[i], "root"), "/in");
  }
  EXPECT_EQ(param(child.runs[1], "progress"), "50");  // b's 50.0, as an int
  EXPECT_EQ(scan->result(), "/in/c.mov");

  // Waits for the request to reach the recorder before its first entry is read. The count is 3, so
  // the line that is no JSON is left out. The result field is itself JSON text inside the JSON
  // body, hence the escaped quotes.
  ASSERT_TRUE(node.waitFor(1));
  EXPECT_EQ(node.requests()[0].target, "/file_count");
  EXPECT_EQ(node.requests()[0].body, R"({"UUID":"u","contractId":7,"result":"{\"fileCount\":3}"})");

  const auto messages = ownerMessages(owner_);
  ASSERT_EQ(messages.size(), 9u);
  EXPECT_EQ(messages[0], "progress 0.010000");
  EXPECT_EQ(messages[1], "log scanner started");
  EXPECT_EQ(messages[2], "progress 50.000000");  // a's "before" value travels with a's line
  EXPECT_EQ(messages[8], "progress 100");

  Poco::JSON::Object report;
  scan->collectReport(report);
  EXPECT_EQ(compactJson(report), R"({"4":{"label":"3 files processed"}})");
}

TEST_F(FileScannerWorkerTest, UnsortedLinesKeepTheirOrderAndBadLinesTakeAnIndex) {
  tools_.install("vorlan_file_scanner", scanLines({"/in/b.mov"}) + "err not json\\r\\n\n" +
                                            "err {\"filename\":\"/in/x\",\"progress\":5}\\r\\n\n" +
                                            scanLines({"/in/a.mov"}));
  auto scan = worker(R"({"type":"scan","id":4,"processFile":"true","filename":"/in/b.mov"})");
  RecordingWorker child;
  scan->addNext(&child);
  scan->run();
  ASSERT_EQ(child.runs.size(), 2u);
  EXPECT_EQ(param(child.runs[0], "filename"), "/in/b.mov");
  EXPECT_EQ(param(child.runs[1], "index"), "4");
  EXPECT_EQ(param(child.runs[1], "root"), "/in/");  // single-file mode: the file's own folder
}

TEST_F(FileScannerWorkerTest, AFailedScanRunsNoChild) {
  vorlan::test::HttpRecorder node;
  // The script names a file before it exits with 3, so children cannot be started while lines are
  // still coming in; the exit code has to be known first.
  tools_.install("vorlan_file_scanner", scanLines({"/in/a.mov"}) + "exit 3\n");
  auto scan = worker(R"({"type":"scan","processFile":"false","directory":"/in","ip":"127.0.0.1","port":)" +
                     std::to_string(node.port()) + "}");
  RecordingWorker next, afterFail;
  scan->addNext(&next);
  scan->addNextAfterFail(&afterFail);
  scan->run();
  EXPECT_EQ(scan->exitCode(), 3);
  EXPECT_TRUE(next.runs.empty());
  EXPECT_TRUE(afterFail.runs.empty());
  EXPECT_TRUE(node.requests().empty());
  EXPECT_EQ(ownerMessages(owner_), (std::vector<std::string>{"progress 0.010000", "log scanner started",
                                                             "log scanner failed Directory is empty"}));
  EXPECT_TRUE(log_.contains("file_scanner failed Directory is empty"));
}

TEST_F(FileScannerWorkerTest, ANegativeAnswerRoutesEveryFileToNextUnsuccess) {
  // Exit 1000 is not treated like exit 3: the files found are still handed out, both of them to
  // the unsuccess list.
  tools_.install("vorlan_file_scanner", scanLines({"/in/a.mov", "/in/b.mov"}) + "exit 1000\n");
  auto scan = worker(R"({"type":"scan","processFile":"false","directory":"/in"})");
  RecordingWorker next, unsuccess;
  scan->addNext(&next);
  scan->addNextUnsuccess(&unsuccess);
  scan->run();
  EXPECT_TRUE(next.runs.empty());
  EXPECT_EQ(unsuccess.runs.size(), 2u);
}

TEST_F(FileScannerWorkerTest, CancelWhileScanningHandsNothingOn) {
  vorlan::test::HttpRecorder node;
  // A file is named before the sleep, so the scan may already hold a result when it is cancelled,
  // and that must not reach the child or the node.
  tools_.install("vorlan_file_scanner", scanLines({"/in/a.mov"}) + "sleep 60000\n");
  auto scan = worker(R"({"type":"scan","processFile":"false","directory":"/in","ip":"127.0.0.1","port":)" +
                     std::to_string(node.port()) + "}");
  RecordingWorker child;
  scan->addNext(&child);
  std::thread contract([&] { scan->run(); });
  ASSERT_TRUE(waitForCalls("vorlan_file_scanner", 1));
  // Read while the tool is running; the number is needed for the /proc check after the join.
  const int pid = tools_.calls("vorlan_file_scanner")[0].pid;
  scan->stop();
  scan->setState(kStateEnding);
  contract.join();
  EXPECT_EQ(scan->exitCode(), kExitStoppedByCancel);
  EXPECT_TRUE(child.runs.empty());
  EXPECT_TRUE(node.requests().empty());
  // A killed process that has not been waited for keeps its /proc entry as a zombie, so this shows
  // that the tool was reaped as well as stopped.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  EXPECT_TRUE(log_.contains("stop file_scanner"));
}

// The scanner over a real folder: a Latin-1 name, its UTF-8 spelling
// beside it and a name JSON must escape each reach the next job as the
// file's own bytes, in byte order.
TEST_F(FileScannerWorkerTest, EveryNameReachesTheNextJobAsTheFilesOwnBytes) {
  // Runs the built scanner in place of a script, because the tool's escaping and the worker's
  // unescaping have to fit each other.
  installBuiltTool("vorlan_file_scanner");
  vorlan::test::TempDir folder;
  const std::filesystem::path mov = vorlan::test::fixture(vorlan::test::recipes::proresMovWithTimecode(1));
  // Listed in the order the children must see, since names[i] is compared with runs[i]: after caf
  // the byte c3 sorts before e9, and o comes after c. The bytes e9 and ff are no valid UTF-8 where
  // they stand, so plain JSON text could not carry them.
  const std::vector<std::string> names = {"caf\xc3\xa9.mov", "caf\xe9.mov", "odd\n\"q\"\t\\ \xff.mov"};
  for (const auto& name : names) std::filesystem::copy_file(mov, folder.path() / name);
  auto scan = worker(R"({"type":"scan","processFile":"false","sort":"true","directory":")" + folder.str() + R"("})");
  RecordingWorker child;
  scan->addNext(&child);
  scan->run();
  EXPECT_EQ(scan->exitCode(), 0);
  ASSERT_EQ(child.runs.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string filename = param(child.runs[i], "filename");
    EXPECT_EQ(filename, (folder.path() / names[i]).string());
    EXPECT_TRUE(std::filesystem::is_regular_file(filename)) << filename;
  }
}

// Lines of other writers: a pair of escapes is one character, an escaped
// backslash before "udce9" is text, a Latin-1 escape is its character.
TEST_F(FileScannerWorkerTest, OtherEscapesKeepTheirMeaning) {
  // The pair d83c dfac is U+1F3AC, in UTF-8 f0 9f 8e ac. The lone dce9 after it stands for the raw
  // byte e9, its value less dc00. By contrast 00e9 is the character U+00E9 and comes out as the
  // two bytes c3 a9.
  tools_.install("vorlan_file_scanner", scanLines({"/in/\\ud83c\\udfac\\udce9", "/in/\\\\udce9", "/in/\\u00e9"}));
  auto scan = worker(R"({"type":"scan","processFile":"false","directory":"/in"})");
  RecordingWorker child;
  scan->addNext(&child);
  scan->run();
  ASSERT_EQ(child.runs.size(), 3u);
  EXPECT_EQ(param(child.runs[0], "filename"), "/in/\xf0\x9f\x8e\xac\xe9");
  EXPECT_EQ(param(child.runs[1], "filename"), "/in/\\udce9");
  EXPECT_EQ(param(child.runs[2], "filename"), "/in/\xc3\xa9");
}

}  // namespace
}  // namespace vorlan::server::test
