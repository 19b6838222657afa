#include "media_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class OdrinWorkerTest : public MediaWorkerTest {};

TEST_F(OdrinWorkerTest, CommandLines) {
  const std::vector<ArgvCase> cases = {
      {"the root from the parameter; the target folder is not used",
       R"j({"type":"odrin","namePattern":"[filename]","dvo":"note; $(x)","exports":["mov","mxf"],"override":"true",
           "directory":"/d","targetDirectory":"/unused"})j",
       fileParams("/in//a.mov", "/base/"),
       {"--source=/in/a.mov", "--targetDirectory=/base//", "--filenamePattern=[filename]", "--dvo=note; $(x)",
        "--exportFormat=[\"mov\",\"mxf\"]", "--root=/base/", "--override"}},
      {"without a root the job's directory",
       R"({"type":"odrin","namePattern":"n","dvo":"","exports":"prores","override":"TRUE","directory":"/d//e",
           "filename":"/j/b.mov"})",
       {},
       {"--source=/j/b.mov", "--targetDirectory=/d/e/", "--filenamePattern=n", "--dvo=", "--exportFormat=prores",
        "--root=/d/e"}},
  };
  for (const ArgvCase& c : cases) EXPECT_EQ(argvOf("vorlan_odrin_runner", c.job, c.params), c.argv) << c.name;
}

TEST_F(OdrinWorkerTest, TheRunnersPathGoesOnUntrimmed) {
  const char* job = R"({"type":"odrin","namePattern":"n","dvo":"d","exports":"e","directory":"/d//"})";
  int list = -1;
  WorkerParams got =
      runRouted("vorlan_odrin_runner", "err /d/a.mov \nout line\nexit 0\n", job, fileParams("/in/a.mov"), &list);
  EXPECT_EQ(list, 0);
  EXPECT_EQ(param(got, "filename"), "/d/a.mov ");
  EXPECT_EQ(param(got, "directory"), "/d//");
  EXPECT_EQ(param(got, "info"), "\nodrin worker");
  runRouted("vorlan_odrin_runner", "err /in/a.mov\nexit 14\n", job, fileParams("/in/a.mov"), &list);
  EXPECT_EQ(list, 2);
  const auto messages = ownerMessages(owner_);
  EXPECT_EQ(messages[0], "log odrin <b>/in/a.mov</b> file");
  EXPECT_EQ(messages[1], "log odrin run for <b>/in/a.mov</b> file finished");
  EXPECT_EQ(messages[3], "log odrin run failed for <font color=\"red\">/in/a.mov</font> reason: Odrin error");
}

}  // namespace
}  // namespace vorlan::server::test
