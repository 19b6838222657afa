/*
 * Tests the fileinfo job, which runs vorlan_fileinfo on the file named in the parameters. The
 * tool's err text becomes both result() and the next job's filename, whatever the exit code, while
 * the exit code picks the list of jobs to run next. The owner gets no messages from these runs.
 */
#include "media_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class FileInfoWorkerTest : public MediaWorkerTest {};

TEST_F(FileInfoWorkerTest, ProbesTheParameterFileOnly) {
  EXPECT_EQ(argvOf("vorlan_fileinfo", R"({"type":"fileinfo","filename":"/job/x.mov","source":"/job/y.mov"})",
                   fileParams("/in//./a.mov")),
            (std::vector<std::string>{"--file=/in/a.mov"}));
  EXPECT_TRUE(log_.contains("command: file info args: --file=/in/a.mov "));
  // The job's own filename is no fallback, so a run without the parameter throws.
  auto probe = worker(R"({"type":"fileinfo","filename":"/job/x.mov"})");
  EXPECT_THROW(probe->run(), std::bad_variant_access);
}

TEST_F(FileInfoWorkerTest, TheToolsJsonIsTheResultAndTheChildrensFilename) {
  struct Case {
    std::string err;
    int exit;
    int list;
  };
  // The exit code must come back whole: 5003 would turn into 139 if just its low eight bits
  // survived. The error JSON is handed on like a good answer, and the last case has no err text,
  // which gives an empty result and filename.
  const Case cases[] = {
      {R"({"duration":2,"streams":[{"codec":"prores"}]})", 0, 0},
      {R"({"errorCode": 1, "message": "getFileInfo error"})", 5003, 2},
      {"", 7, 2},
  };
  for (const Case& c : cases) {
    int list = -1;
    const std::string script = (c.err.empty() ? "" : "err " + vorlan::test::scriptText(c.err) + "\n") +
                               "out ignored\nexit " + std::to_string(c.exit) + "\n";
    const WorkerParams got =
        runRouted("vorlan_fileinfo", script, R"({"type":"fileinfo","directory":"/d//e"})", fileParams("/in/a.mov"), &list);
    EXPECT_EQ(list, c.list);
    EXPECT_EQ(made_->exitCode(), c.exit);
    EXPECT_EQ(made_->result(), c.err);
    EXPECT_EQ(param(got, "filename"), c.err);
    EXPECT_EQ(param(got, "directory"), "/d/e");
    EXPECT_EQ(param(got, "info"), "\n");
    EXPECT_TRUE(log_.contains("file info result " + c.err));
  }
  EXPECT_TRUE(ownerMessages(owner_).empty());
}

TEST_F(FileInfoWorkerTest, NoResultBeforeARun) {
  EXPECT_EQ(worker(R"({"type":"fileinfo"})")->result(), "");
}

}  // namespace
}  // namespace vorlan::server::test
