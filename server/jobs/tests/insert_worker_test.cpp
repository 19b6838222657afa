/*
 * Checks how an insert job and the incoming parameters become the command line of vorlan_inserter,
 * and what the worker passes on and reports once the tool has ended. The first test compares whole
 * argument lists; the second runs one job with two exit codes and then reads the report both runs
 * added to.
 */
#include "media_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class InsertWorkerTest : public MediaWorkerTest {};

TEST_F(InsertWorkerTest, CommandLines) {
  // Only true or the text "true" switches an option on, so "yes" gives no audio option and "True"
  // leaves the first job in folder mode. An empty channelCount is still passed, route2 precedes
  // route15 although the job lists them the other way round, and route16 is dropped. In the second
  // case the job's own target outranks both file names, and procAllFilesInFolder replaces the
  // pattern p with *.
  const std::vector<ArgvCase> cases = {
      {"folder mode, root from the target",
       R"({"type":"insert","namePattern":"[filename]_*","sourceDirectory":"/src//v","insertSingleFile":"True",
           "insertvideo":"true","insertcaptions":true,"insertaudio":"yes","channelCount":"","route15":"silence",
           "route2":"1","route16":"3"})",
       fileParams("/t//a.mov"),
       {"--target=/t/a.mov", "--filenamePattern=[filename]_*", "--root=/t/", "--sourceDirectory=/src/v", "--video",
        "--captions", "--channelCount=", "--route2=1", "--route15=silence"}},
      {"one file, every file of the folder, the job's target",
       R"({"type":"insert","target":"/j/b.mov","filename":"/j/c.mov","namePattern":"p","procAllFilesInFolder":"true",
           "insertSingleFile":"true","sourceFile":"/s/x.mov","setupAudio":"fromOrigin","rootDirectory":"/j"})",
       fileParams("/in/a.mov"),
       {"--target=/j/b.mov", "--filenamePattern=*", "--root=/j", "--sourceFile=/s/x.mov", "--setupAudio=fromOrigin"}},
  };
  for (const ArgvCase& c : cases) EXPECT_EQ(argvOf("vorlan_inserter", c.job, c.params), c.argv) << c.name;
}

TEST_F(InsertWorkerTest, TheTargetAndItsFolderGoOn) {
  const char* job = R"({"type":"insert","id":6,"namePattern":"p","sourceDirectory":"/src"})";
  int list = -1;
  WorkerParams got = runRouted("vorlan_inserter", "exit 1000\n", job, fileParams("/t/a.mov"), &list);
  EXPECT_EQ(list, 1);
  EXPECT_EQ(param(got, "filename"), "/t/a.mov");
  EXPECT_EQ(param(got, "directory"), "/t/");
  EXPECT_EQ(param(got, "root"), "/t/");
  EXPECT_EQ(param(got, "info"), "\ninserting from source directory/src");
  EXPECT_EQ(ownerMessages(owner_).back(), "log inserting file: <b>/src</b> finished");
  // The second argument, /base//, takes the place of the target's folder, so the directory passed
  // on is /base/ and not /t/.
  got = runRouted("vorlan_inserter", "exit 5\n", job, fileParams("/t/b.mov", "/base//"), &list);
  EXPECT_EQ(param(got, "directory"), "/base/");
  EXPECT_EQ(ownerMessages(owner_).back(),
            "log inserting failed: <font color=\"red\">/src</font> reason Source do not exists");
  const auto entry = report().getObject("6");
  EXPECT_EQ(entry->getValue<std::string>("label"), "insert to /src:\n");
  EXPECT_EQ(entry->getValue<std::string>("sourceDirectory"), "/src");
  // The entry is keyed by the job's id and shared by both runs. Only b is listed as failed, so
  // exit code 1000 for a.mov did not count as a failure.
  EXPECT_EQ(entry->getValue<std::string>("failed"), "b, ");
}

}  // namespace
}  // namespace vorlan::server::test
