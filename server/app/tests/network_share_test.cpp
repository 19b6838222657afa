// A folder on a network share, through the real server: the server runs in
// a mount namespace of its own whose mount table names a temporary folder
// as the cifs share //filer/media. The tools are started with the local
// folder, whichever form the contract used; the owner, the report and the
// endpoint that stands in for the node hear the network form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "server_process.h"
#include "vorlan/testsupport/http_recorder.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace vorlan::test {
namespace {

using namespace std::chrono_literals;

class NetworkShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("/usr/bin/unshare -rm /bin/true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no user and mount namespaces here (unshare -rm)";
    fs::create_directories(share.path() / "in");
    writeFile(share.path() / "in/a.mov", "x");
    writeFile(mountInfo.path() / "mountinfo",
              "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
              "40 22 0:40 / " +
                  share.str() + " rw,relatime - cifs //filer/media rw,vers=3.0\n");
    // The server reads its own /proc/self/mountinfo: the shell puts the
    // table over it and then becomes the server, keeping its process id.
    server.setLauncher({"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                        "mount --bind \"$0\" /proc/$$/mountinfo && exec \"$@\"",
                        (mountInfo.path() / "mountinfo").string()});
    server.tools().install("vorlan_file_scanner", scriptText("err {\"duration\":0,\"filename\":\"" + share.str() +
                                                             "/in/a.mov\",\"isMediaFile\":true,\"progress\":100,"
                                                             "\"progressBefore\":0.01,\"size\":1}\r\n") +
                                                      "\nexit 0\n");
    server.tools().install("vorlan_move", "err " + share.str() + "/out/x.mov\nexit 0\n");
    server.start();
  }

  std::string contract() const {
    const std::string node = std::to_string(owner.port());
    return R"({"contractId":61,"firstJobId":"1","owner":{"ip":"127.0.0.1","port":)" + node +
           R"(,"UUID":"u-1"},"jobs":[)"
           R"({"id":1,"type":"scan","processFile":"false","directory":"//filer/media/in","next":[2]},)"
           R"({"id":2,"type":"copy","directory":"//filer/media/out","namePattern":"x","next":[3]},)"
           R"({"id":3,"type":"call_endpoint","url":"127.0.0.1","port":")" +
           node + R"(","path":"/processFile","method":"POST","protocol":"http","UUID":"s-1"}]})";
  }

  std::vector<RecordedRequest> waitFor(const std::string& target) const {
    for (int i = 0; i < 500; ++i) {
      std::vector<RecordedRequest> found;
      for (const RecordedRequest& r : owner.requests())
        if (r.target == target) found.push_back(r);
      if (!found.empty()) return found;
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }

  TempDir share{"vorlan-share"};
  TempDir mountInfo{"vorlan-mountinfo"};
  HttpRecorder owner;
  ServerProcess server;
};

TEST_F(NetworkShareTest, ToolsGetLocalPathsAndOtherMachinesTheNetworkForm) {
  ASSERT_EQ(server.request("POST", "/add_contract", contract()).status, 200);
  ASSERT_EQ(server.request("POST", "/start", R"({"contractId":61})").status, 200);
  const auto report = waitFor("/report");
  ASSERT_EQ(report.size(), 1u);

  const auto scans = server.tools().calls("vorlan_file_scanner");
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0].args, (std::vector<std::string>{"-d=" + share.str() + "/in"}));
  const auto copies = server.tools().calls("vorlan_move");
  ASSERT_EQ(copies.size(), 1u);
  const std::vector<std::string> expected = {"--source=" + share.str() + "/in/a.mov",
                                             "--targetDirectory=" + share.str() + "/out",
                                             "--root=" + share.str() + "/in", "--filenamePattern=x", "-c"};
  EXPECT_EQ(copies[0].args, expected);

  std::string logs;
  for (const RecordedRequest& r : owner.requests())
    if (r.target == "/log") logs += r.body + "\n";
  EXPECT_NE(logs.find("copy file: //filer/media/in/a.mov finished"), std::string::npos) << logs;
  EXPECT_EQ(logs.find(share.str()), std::string::npos) << logs;
  EXPECT_NE(report[0].body.find("copied 1 files to //filer/media/out directory"), std::string::npos) << report[0].body;
  const auto processed = waitFor("/processFile");
  ASSERT_EQ(processed.size(), 1u);
  EXPECT_EQ(processed[0].body, R"({"UUID":"s-1","filename":"//filer/media/out/x.mov","progress":100})");

  EXPECT_EQ(server.request("GET", "/have_access?path=//filer/media/in/a.mov").body, R"({"fileFound":true})");
  EXPECT_EQ(server.request("GET", "/have_access?path=//filer/media/in/b.mov").body, R"({"fileFound":false})");
}

}  // namespace
}  // namespace vorlan::test
