// Contracts that scan a folder and deliver what they find: to S3 (s3rver),
// Frame.io and iconik (the tools' stand-in services), each through the real
// server and the real upload tool. Secrets reach the tools in their
// environment only.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <sstream>
#include <thread>

#include "server_process.h"
#include "vorlan/testsupport/background_program.h"
#include "vorlan/testsupport/http_recorder.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/test_authority.h"

namespace fs = std::filesystem;

namespace vorlan::test {
namespace {

using namespace std::chrono_literals;

const fs::path kPlugins = distDir() / "plugins";
constexpr const char* kSecret = "d3liv3ry-s3cr3t";

class TransferContract : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(in_);
    clip_ = in_ / "clip 1.mov";
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 7);
    writeFile(clip_, data);
  }

  // A scan job that finds the clip, then the delivery job.
  void runContract(int id, const std::string& delivery) {
    server_.tools().install("vorlan_file_scanner",
                            "err {\"duration\":0,\"filename\":\"" + clip_.string() +
                                "\",\"isMediaFile\":true,\"progress\":100,\"progressBefore\":0.01,\"size\":1}\r\n"
                                "exit 0\n");
    const std::string document =
        "{\"contractId\":" + std::to_string(id) + R"(,"contractName":"Delivery","firstJobId":"1","owner":)" +
        R"({"ip":"127.0.0.1","port":)" + std::to_string(owner_.port()) + R"(},"jobs":[)" +
        R"({"id":1,"type":"scan","processFile":"false","directory":")" + in_.string() + R"(","next":[2]},)" +
        delivery + "]}";
    ASSERT_EQ(server_.request("POST", "/add_contract", document).status, 200);
    server_.request("POST", "/start", "{\"contractId\":" + std::to_string(id) + "}");
    EXPECT_EQ(server_.waitContractEnd(id, 30s), "done") << server_.log();
  }

  void startServer(const std::map<std::string, std::string>& env) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    setenv("SSL_CERT_FILE", (certs_ / "ca.pem").c_str(), 1);
    server_.start();
    for (const auto& [name, value] : env) unsetenv(name.c_str());
    unsetenv("SSL_CERT_FILE");
  }

  // The tool, run through a wrapper that records its argv and whether the
  // secret's variable reached it, with extra arguments appended.
  void wrapTool(const std::string& tool, const std::string& variable, const std::string& extra = "") {
    const fs::path wrapper = server_.tools().plugins() / tool;
    fs::remove(wrapper);
    writeFile(wrapper, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (work_ / "argv.txt").string() +
                           "'\n[ -n \"$" + variable + "\" ] && echo yes > '" + (work_ / "env.txt").string() +
                           "'\nexec '" + (kPlugins / tool).string() + "' \"$@\" " + extra + "\n");
    fs::permissions(wrapper, fs::perms::owner_all);
  }

  void expectSecretKeptOut() {
    EXPECT_EQ(readFile(work_ / "argv.txt").find(kSecret), std::string::npos);
    EXPECT_EQ(readFile(work_ / "env.txt"), "yes\n");
    EXPECT_EQ(server_.log().find(kSecret), std::string::npos);
  }

  const fs::path& certs_ = standardTestAuthority();
  HttpRecorder owner_;
  ServerProcess server_;
  TempDir work_;
  fs::path in_ = work_ / "in", clip_;
};

TEST_F(TransferContract, AScannedFileGoesIntoTheBucket) {
  fs::path peers = buildDir() / "peers";
  if (!fs::exists(peers / "node_modules" / "s3rver")) peers = fs::path(SOURCE_DIR) / "build" / "peers";
  fs::create_directories(work_ / "s3");
  BackgroundProgram s3rver({"/usr/bin/node", S3RVER_PEER, peers.string(), (work_ / "s3").string(), "media"});
  startServer({});
  // Plain S3 jobs name no endpoint: the wrapper points the tool at s3rver.
  wrapTool("vorlan_s3_upload", "VORLAN_OPT_SECRET_KEY", "-uri=http://127.0.0.1:" + s3rver.firstLine());
  runContract(61, R"({"id":2,"type":"s3_upload","bucket":"media","region":"eu-west-1","accessKey":"S3RVER",)"
                  R"("secretKey":")" + std::string(kSecret) + R"(","filenamePattern":"[filename]","directory":")" +
                      work_.str() + "\"}");
  EXPECT_TRUE(server_.waitLog("s3 upload returns 0")) << server_.log();
  EXPECT_TRUE(readFile(work_ / "s3" / "media" / "clip 1.mov._S3rver_object") == readFile(clip_));
  expectSecretKeptOut();
}

TEST_F(TransferContract, AScannedFileGoesToFrameIoAndToIconik) {
  fs::create_directories(work_ / "store" / "media");
  writeFile(work_ / "routes.json",
            R"({"POST /v2/assets/folder-1/children": {"status": 200, "body": "{\"id\": \"n-1\", \"upload_urls\": )"
            R"([\"{storage}/upload/1\", \"{storage}/upload/2\"]}"}, "POST /v2/assets/old-1/version": {"status": 200}})");
  BackgroundProgram frameio({"/usr/bin/python3", FRAMEIO_TEST_SERVER, (work_ / "frameio.json").string(),
                             (work_ / "store").string(), (certs_ / "good.pem").string(), (certs_ / "good.key").string(),
                             (work_ / "routes.json").string()});
  BackgroundProgram iconik({"/usr/bin/python3", ICONIK_TEST_SERVER, (work_ / "iconik.json").string(),
                            (work_ / "iconik.bin").string(), (certs_ / "good.pem").string(),
                            (certs_ / "good.key").string()});
  std::istringstream ports(frameio.firstLine());
  std::string apiPort;
  ports >> apiPort;
  startServer({{"VORLAN_FRAMEIO_API", "https://127.0.0.1:" + apiPort},
               {"VORLAN_FRAMEIO_PAUSE_MS", "0"},
               {"VORLAN_ICONIK_API", "https://127.0.0.1:" + iconik.firstLine()}});

  wrapTool("vorlan_frame_io", "VORLAN_OPT_TOKEN");
  runContract(62, R"({"id":2,"type":"frameio_upload","devToken":")" + std::string(kSecret) +
                      R"(","parent_asset_id":"folder-1","version_asset_id":"old-1"})");
  EXPECT_TRUE(readFile(work_ / "store" / "1") + readFile(work_ / "store" / "2") == readFile(clip_)) << server_.log();
  const auto seen = Poco::JSON::Parser().parse(readFile(work_ / "frameio.json")).extract<Poco::JSON::Array::Ptr>();
  EXPECT_EQ(seen->size(), 4u);  // asset, two chunks, version
  expectSecretKeptOut();

  wrapTool("vorlan_iconik_checkin", "VORLAN_OPT_PASSWORD");
  runContract(63, R"({"id":2,"type":"iconik_upload","username":"editor@example.com","password":")" +
                      std::string(kSecret) + R"(","filenamePattern":"x","domain":"","directory":")" + in_.string() +
                      "\"}");
  EXPECT_TRUE(server_.waitLog("iconik_upload returns 0")) << server_.log();
  EXPECT_TRUE(readFile(work_ / "iconik.bin") == readFile(clip_));
  expectSecretKeptOut();
}

}  // namespace
}  // namespace vorlan::test
