// Contracts whose jobs mail a report, check a clip in to Interplay and run
// the Odrin converter, each through its real tool, against the test peers.
#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cstdlib>
#include <thread>

#include "server_process.h"
#include "vorlan/testsupport/background_program.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/http_recorder.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/test_authority.h"

namespace fs = std::filesystem;

namespace vorlan::test {
namespace {

using namespace std::chrono_literals;

const fs::path kPlugins = distDir() / "plugins";

class DeliveryContract : public ::testing::Test {
 protected:
  void add(const std::string& jobs, int id) {
    const std::string document = "{\"contractId\":" + std::to_string(id) +
                                 R"(,"contractName":"Nightly","firstJobId":"1","owner":{"ip":"127.0.0.1","port":)" +
                                 std::to_string(owner_.port()) + R"(,"UUID":"u-1"},"jobs":[)" + jobs + "]}";
    ASSERT_EQ(server_.request("POST", "/add_contract", document).status, 200);
  }
  std::string state(int id) { return server_.contractState(id); }
  // Starts the contract and waits for it to end; its final state.
  std::string run(int id) {
    server_.request("POST", "/start", "{\"contractId\":" + std::to_string(id) + "}");
    return server_.waitContractEnd(id, 30s);
  }
  void useTool(const std::string& name) {
    fs::create_symlink(kPlugins / name, server_.tools().plugins() / name);
  }

  HttpRecorder owner_;
  ServerProcess server_;
  TempDir work_;
};

TEST_F(DeliveryContract, MailReportsGoOutPerFileAndAtTheContractsEnd) {
  const fs::path& certs = standardTestAuthority();
  const fs::path record = work_ / "mail.json";
  BackgroundProgram smtp({"/usr/bin/python3", MAIL_TEST_SERVER, (certs / "good.pem").string(),
                          (certs / "good.key").string(), record.string(), "accept"});
  setenv("SSL_CERT_FILE", (certs / "ca.pem").c_str(), 1);
  server_.writeConfig("{\"port\": " + std::to_string(server_.port()) +
                      ", \"bindAddress\": \"127.0.0.1\", \"mailSender\": \"reports@example.test\","
                      " \"mailPassword\": \"s\xc3\xa9" "cret 1\", \"smtpHost\": \"127.0.0.1\", \"smtpPort\": " +
                      smtp.firstLine() + "}");
  server_.start();
  unsetenv("SSL_CERT_FILE");
  server_.tools().install("vorlan_move", "err /out/a.mov\nexit 0\n");
  useTool("vorlan_mail_report");
  for (const char* perFile : {"true", "false"}) {
    SCOPED_TRACE(perFile);
    fs::remove(record);
    const int id = std::string(perFile) == "true" ? 41 : 42;
    add(R"({"id":1,"type":"copy","source":"/in/a.mov","directory":"/out","namePattern":"x","next":[2]},)"
        R"({"id":2,"type":"mailreport","to":"boss@example.test","subject":"Nightly report","mailPerFile":")" +
            std::string(perFile) + "\"}",
        id);
    ASSERT_EQ(run(id), "done") << server_.log();
    // A contract's mail goes out once the contract has ended.
    for (int i = 0; i < 1000 && !fs::exists(record); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(record)) << server_.log();
    const auto mail = Poco::JSON::Parser().parse(readFile(record)).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(mail->getValue<std::string>("subject"), "Nightly report");
    EXPECT_EQ(mail->getValue<std::string>("mailFrom"), "reports@example.test");
    const std::string text = mail->getValue<std::string>("text");
    EXPECT_EQ(text.rfind("Report is generated for contract \"Nightly\" from ", 0), 0u) << text;
    EXPECT_NE(text.find("\r\n\r\nfiles:\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/out/a.mov"), std::string::npos) << text;
  }
  EXPECT_EQ(server_.log().find("s\xc3\xa9" "cret"), std::string::npos);
}

TEST_F(DeliveryContract, OdrinAndInterplayJobsRunTheirTools) {
  // The Odrin runner on the real engine with a stand-in converter.
  const fs::path converter = work_ / "odrin";
  writeFile(converter,
            "#!/bin/sh\nout=$(sed -n '7s/.*--export \"\\([^\"]*\\)\".*/\\1/p' \"$2\")\nprintf converted > \"$out\"\n");
  fs::permissions(converter, fs::perms::owner_all);
  setenv("VORLAN_ODRIN_CONVERTER", converter.c_str(), 1);
  // The check-in tool on the stand-in engine, which answers OP-Atom.
  const fs::path clip = work_ / "Show01";
  fs::create_directories(clip);
  writeFile(clip / "Show01.aaf", "an AAF");
  const fs::path record = work_ / "checkin.json";
  BackgroundProgram service({"/usr/bin/python3", INTERPLAY_TEST_SERVER, record.string(), (clip / "Show01.aaf").string(),
                             "ok"});
  setenv("VORLAN_INTERPLAY_WAIT_MS", "0", 1);
  setenv("VORLAN_FAKE_FILEINFO", "getWrapper=4", 1);
  server_.start();
  for (const char* name : {"VORLAN_ODRIN_CONVERTER", "VORLAN_INTERPLAY_WAIT_MS", "VORLAN_FAKE_FILEINFO"}) unsetenv(name);
  useTool("vorlan_odrin_runner");
  fs::copy_file(kPlugins / "vorlan_avid_interplay_checkin", server_.tools().plugins() / "vorlan_avid_interplay_checkin");
  fs::copy_file(fs::path(FAKE_ENGINE_DIR) / "libtrvcore.so", server_.tools().plugins() / "libtrvcore.so");

  const fs::path source = fixture(recipes::proresMovWithTimecode(2));
  const fs::path out = work_ / "out";
  fs::create_directories(out);
  add(R"({"id":1,"type":"odrin","filename":")" + source.string() + R"(","directory":")" + out.string() +
          R"(","namePattern":"[filename]_odrin","dvo":"D7","exports":"XAVC"})",
      51);
  ASSERT_EQ(run(51), "done") << server_.log();
  EXPECT_EQ(readFile(out / (source.stem().string() + "_odrin.mov")), "converted");
  EXPECT_TRUE(server_.waitLog("odrin result 0")) << server_.log();

  add(R"({"id":1,"type":"interplay_checkin","filename":")" + clip.string() +
          R"(","username":"editor","password":"pw","uri":"interplay://ws/Show","url":"http://127.0.0.1:)" +
          service.firstLine() + R"(/assets","directory":"/media"})",
      52);
  ASSERT_EQ(run(52), "done") << server_.log();
  EXPECT_TRUE(server_.waitLog("avid_interplay_checkin returns 0")) << server_.log();
  ASSERT_TRUE(fs::exists(record));
  const auto seen = Poco::JSON::Parser().parse(readFile(record)).extract<Poco::JSON::Object::Ptr>();
  EXPECT_EQ(seen->getValue<std::string>("password"), "pw");
  EXPECT_TRUE(seen->getValue<bool>("aafMatches"));
}

}  // namespace
}  // namespace vorlan::test
