/*
 * Checks how an extract_cc job calls vorlan_cc_extractor and what follows the run. The target
 * directory matters twice: it goes to the tool as written, and it becomes the next job's filename
 * in place of the source file. The tool's err text ends up in the log.
 */
#include "media_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class ExtractCcWorkerTest : public MediaWorkerTest {};

TEST_F(ExtractCcWorkerTest, CommandLines) {
  // With no root parameter the root is the target's parent, so /out//captions/ gives /out/; a root
  // parameter such as /base// wins and becomes /base/. TRUE in capitals does not switch cc2 on,
  // and service7 adds no flag although service3 with the same text does.
  const std::vector<ArgvCase> cases = {
      {"no channel; the root is the folder above the target",
       R"({"type":"extract_cc","targetDirectory":"/out//captions/","namePattern":"[filename]","cc2":"TRUE",
           "service7":"true"})",
       fileParams("/in//a.mxf"),
       {"--source=/in/a.mxf", "--targetDir=/out//captions/", "--filenamePattern=[filename]", "--root=/out/"}},
      {"flags in the fixed order whatever the job's order",
       R"({"type":"extract_cc","service3":"true","cc1":true,"targetDirectory":"/out/captions","namePattern":"n",
           "filename":"/j/b.mxf"})",
       fileParams("/in/a.mxf", "/base//"),
       {"--source=/j/b.mxf", "--targetDir=/out/captions", "--filenamePattern=n", "--root=/base/", "--cc1",
        "--service3"}},
  };
  for (const ArgvCase& c : cases) EXPECT_EQ(argvOf("vorlan_cc_extractor", c.job, c.params), c.argv) << c.name;
}

TEST_F(ExtractCcWorkerTest, TheTargetFolderGoesOn) {
  const char* job = R"({"type":"extract_cc","targetDirectory":"/out/captions","namePattern":"n"})";
  int list = -1;
  WorkerParams got = runRouted("vorlan_cc_extractor", "err {\"code\":0}\nexit 0\n", job, fileParams("/in/a.mxf"), &list);
  EXPECT_EQ(list, 0);
  EXPECT_EQ(param(got, "filename"), "/out/captions");
  EXPECT_EQ(param(got, "root"), "/out/");
  EXPECT_EQ(param(got, "info"), "\nextract cc for /in/a.mxf");
  // Exit 22 is reported as wrong parameters, and the failure message names the target folder where
  // the start message names the source.
  runRouted("vorlan_cc_extractor", "exit 22\n", job, fileParams("/in/a.mxf"), &list);
  EXPECT_EQ(list, 2);
  EXPECT_EQ(ownerMessages(owner_),
            (std::vector<std::string>{"log extract cc from file: <b>/in/a.mxf</b>",
                                      "log extract cc file: <b>/out/captions</b> finished",
                                      "log extract cc from file: <b>/in/a.mxf</b>",
                                      "log extract cc file: <font color=\"red\">/out/captions</font> failed. Wrong params"}));
  EXPECT_TRUE(log_.contains("extract cc returns buffer{\"code\":0}"));
}

}  // namespace
}  // namespace vorlan::server::test
