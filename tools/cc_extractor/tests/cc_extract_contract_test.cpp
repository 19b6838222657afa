// An extract_cc contract on the real workflow server (127.0.0.1) runs the
// caption extractor on the real engine: a "c608" MOV's CC1 becomes
// clip.scc in the target folder, and FFmpeg reads it with the source's
// texts.
#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <thread>

#include "cc_extractor_fixtures.h"
#include "server_process.h"
#include "vorlan/testsupport/http_recorder.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CcExtractContract, AContractTurnsAMovsCaptionsIntoAnSccDeliverable) {
  HttpRecorder owner;
  ServerProcess server;
  TempDir work;
  server.start();
  fs::create_symlink(distDir() / "plugins" / "vorlan_cc_extractor", server.tools().plugins() / "vorlan_cc_extractor");
  const fs::path mov = ccfixtures::captionMov();
  const fs::path out = work / "out";
  fs::create_directories(out);
  const std::string contract = R"({"contractId":71,"contractName":"Captions","firstJobId":"1","owner":{"ip":"127.0.0.1","port":)" +
                               std::to_string(owner.port()) + R"(,"UUID":"u-1"},"jobs":[{"id":1,"type":"extract_cc","filename":")" +
                               mov.string() + R"(","targetDirectory":")" + out.string() +
                               R"(","namePattern":"clip","cc1":"true"}]})";
  ASSERT_EQ(server.request("POST", "/add_contract", contract).status, 200);
  server.request("POST", "/start", R"({"contractId":71})");
  std::string state;
  for (int i = 0; i < 1500; ++i) {
    const std::string body = server.request("GET", "/status/71").body;
    state = Poco::JSON::Parser().parse(body).extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("status");
    if (state == "done" || state == "error" || state == "canceled") break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(state, "done") << server.log();
  ASSERT_TRUE(fs::exists(out / "clip.scc")) << server.log();
  EXPECT_EQ(ccfixtures::cues(out / "clip.scc"), ccfixtures::cues(mov, {"-map", "0:s"}));
  EXPECT_EQ(ccfixtures::cues(out / "clip.scc"), (std::vector<std::string>{"HELLO THERE", "WORLD"}));
  EXPECT_TRUE(server.waitLog("extract cc returns 0")) << server.log();
}

}  // namespace
}  // namespace vorlan::test
