#include "media_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class MetadataConditionWorkerTest : public MediaWorkerTest {};

TEST_F(MetadataConditionWorkerTest, EachPresentConditionIsOneArgumentInTableOrder) {
  const std::vector<ArgvCase> cases = {
      {"no condition", R"({"type":"metadata_condition"})", fileParams("/in//a.mov"), {"--source=/in/a.mov"}},
      {"all, in the fixed order; empty sizes pass 0",
       R"({"type":"metadata_condition","filename":"/j/b.mxf","startTimecode":"10:00:00:00","date":"2024",
           "nameFilter":"*b*","codec":"","fps":25,"height":"","width":"","wrapper":"mxf"})",
       {},
       {"--source=/j/b.mxf", "--wrapper=mxf", "--width=0", "--height=0", "--fps=25", "--codec=", "--nameFilter=*b*",
        "--date=2024", "--startTimecode=10:00:00:00"}},
  };
  for (const ArgvCase& c : cases) EXPECT_EQ(argvOf("vorlan_metadata_condition", c.job, c.params), c.argv) << c.name;
}

TEST_F(MetadataConditionWorkerTest, TheAnswerPicksTheBranch) {
  const char* job = R"({"type":"metadata_condition","width":"","codec":"prores","date":"x","directory":"/d//"})";
  struct Case {
    int code;
    int list;
    std::string verdict;
  };
  const Case cases[] = {
      {0, 0, "<font color=\"green\">pass condition</font>"},
      {1000, 1, "<font color=\"grey\">do not pass condition</font>"},
      {1, 2, "<font color=\"red\">failed condition check</font> with code 1"},
      {5003, 2, "<font color=\"red\">failed condition check</font> with code 5003"},
  };
  for (const Case& c : cases) {
    int list = -1;
    const WorkerParams got = runRouted("vorlan_metadata_condition", "err unread\nexit " + std::to_string(c.code) + "\n",
                                       job, fileParams("/in/a.mov"), &list);
    EXPECT_EQ(list, c.list);
    EXPECT_EQ(param(got, "filename"), "/in/a.mov");
    EXPECT_EQ(param(got, "directory"), "/d//");  // unchanged
    EXPECT_EQ(param(got, "info"), "\nmetadata filtering width is  codec is prores data is x");
    EXPECT_EQ(ownerMessages(owner_).back(), "log file /in/a.mov " + c.verdict);
  }
}

TEST_F(MetadataConditionWorkerTest, AJobWithoutFolderStillHandsOnTheFile) {
  const WorkerParams got =
      runRouted("vorlan_metadata_condition", "exit 0\n", R"({"type":"metadata_condition","rootDirectory":"/r"})",
                fileParams("/in/a.mov"));
  EXPECT_EQ(param(got, "filename"), "/in/a.mov");
  EXPECT_EQ(param(got, "root"), "/r");
  EXPECT_EQ(param(got, "value"), "<missing>");
}

}  // namespace
}  // namespace vorlan::server::test
