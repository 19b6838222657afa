/*
 * Checks trim jobs against a fake vorlan_trim: which range, audio and root arguments a job
 * produces, what the tool's path and exit code lead to, and how several runs add up in the report.
 * The expected lists share three fixed arguments, and each case appends only what differs.
 */
#include "media_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class TrimWorkerTest : public MediaWorkerTest {};

std::string trimJob(const std::string& extra) {
  return R"({"type":"trim","id":2,"targetDirectory":"/out//t","namePattern":"[filename]_cut")" + extra + "}";
}

TEST_F(TrimWorkerTest, CommandLines) {
  // Each case must yield this same source, even the last one, whose file parameter names
  // /elsewhere/b.mov: the job's own filename wins over it.
  const std::vector<std::string> fixed = {"--source=/in/a.mov", "--targetDirectory=/out/t",
                                          "--filenamePattern=[filename]_cut"};
  auto with = [&](std::initializer_list<std::string> rest) {
    std::vector<std::string> args = fixed;
    args.insert(args.end(), rest);
    return args;
  };
  // The root is the "root" parameter if it is not empty, then rootDirectory, then the target
  // folder in its cleaned form /out/t. fromStart and toEnd drop their end of the range even when
  // points are given, as true or as "true". By contrast "TRUE" does not set --override, and "Yes"
  // does not bring in the audio file.
  const std::vector<ArgvCase> cases = {
      {"no range: the five fixed arguments; root from the parameter", trimJob(""), fileParams("/in/a.mov", "/in/"),
       with({"--root=/in/", "--audioSettings="})},
      {"both forms of both ends, frames first", trimJob(R"(,"inPoint":10,"startTimecode":"10:00:00:05",
           "outPoint":"20","endTimecode":"10:00:01:00","override":"true","setupAudio":"yes","audioExportFile":"/a.json")"),
       fileParams("/in/a.mov"),
       with({"--root=/out/t", "--audioSettings=/a.json", "--override", "--inPoint=10",
             "--startTimecode=10:00:00:05", "--outPoint=20", "--endTimecode=10:00:01:00"})},
      {"from the start to the end: no range; loose flags count for nothing",
       trimJob(R"(,"inPoint":10,"outPoint":20,"fromStart":true,"toEnd":"true","override":"TRUE",
           "setupAudio":"Yes","audioExportFile":"/a.json","rootDirectory":"/r")"),
       fileParams("/in/a.mov", ""), with({"--root=/r", "--audioSettings="})},
      {"the job's source before its filename", trimJob(R"(,"source":"","filename":"/in/a.mov","outPoint":"")"),
       fileParams("/elsewhere/b.mov"), with({"--root=/out/t", "--audioSettings="})},
  };
  for (const ArgvCase& c : cases) EXPECT_EQ(argvOf("vorlan_trim", c.job, c.params), c.argv) << c.name;
}

TEST_F(TrimWorkerTest, TheToolsPathGoesOnAndTheOwnerHearsTheRange) {
  int list = -1;
  WorkerParams got = runRouted("vorlan_trim", "err /out/t/a_cut.mov \nexit 0\n",
                               trimJob(R"(,"inPoint":100,"outPoint":250)"), fileParams("/in/a.mov", "/in/"), &list);
  EXPECT_EQ(list, 0);
  // The space that the tool wrote after the path is kept.
  EXPECT_EQ(param(got, "filename"), "/out/t/a_cut.mov ");
  EXPECT_EQ(param(got, "info"), "\ntrim from 100 to 250");
  // A failed run still hands on the path the tool wrote; exit code 11 gives the owner the reason
  // "file already exists".
  got = runRouted("vorlan_trim", "err /out/t/a_cut.mov\nexit 11\n", trimJob(""), fileParams("/in/a.mov"), &list);
  EXPECT_EQ(list, 2);
  EXPECT_EQ(param(got, "filename"), "/out/t/a_cut.mov");
  EXPECT_EQ(ownerMessages(owner_),
            (std::vector<std::string>{"log trim for <b>/in/a.mov</b> file", "log trim for <b>/in/a.mov</b> file finished",
                                      "log trim for <b>/in/a.mov</b> file",
                                      "log trim failed <font color=\"red\">/in/a.mov</font> reason: file already exists"}));
  EXPECT_TRUE(log_.contains("trim finished with code: 11"));
}

TEST_F(TrimWorkerTest, TheReportCountsRunsWithHelpAsSuccess) {
  made_ = worker(trimJob(""));
  // Codes 0 and 1 both count as success and 20 as a failure, hence "x, y, " against "z, ".
  const std::pair<const char*, int> runs[] = {{"/a/x.mxf", 0}, {"/a/y.mov", 1}, {"/a/z.mov", 20}};
  for (const auto& [file, code] : runs) {
    // Installing again replaces the script with the next exit code, while the worker and its
    // counts live on.
    tools_.install("vorlan_trim", "exit " + std::to_string(code) + "\n");
    made_->setParam("filename", std::string(file));
    made_->run();
  }
  const auto entry = report().getObject("2");
  EXPECT_EQ(entry->getValue<std::string>("label"), "trim:\n");
  EXPECT_EQ(entry->getValue<std::string>("success"), "x, y, ");
  EXPECT_EQ(entry->getValue<std::string>("failed"), "z, ");
}

}  // namespace
}  // namespace vorlan::server::test
