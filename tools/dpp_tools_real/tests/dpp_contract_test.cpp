// The DPP jobs on the real server with the real tools and engine: a
// contract edits a copy of an AS-11 file, passes it through a gate that
// names the sidecar folder, extracts its sidecar and loads the sidecar from
// that folder back into the copy.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dpp_real_support.h"
#include "server_process.h"
#include "vorlan/testsupport/http_recorder.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using namespace vorlan::test::dpp;
using namespace std::chrono_literals;

class DppContract : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.useRealTools(fx::distDir() / "plugins");
    server_.start();
  }
  // The contract's state once it has ended ("done", "error" or "canceled").
  std::string endState(int id) const { return server_.waitContractEnd(id); }
  // The owner's log messages that hold the text.
  size_t ownerLogs(const std::string& text) const {
    size_t n = 0;
    for (const auto& r : owner_.requests())
      if (r.target == "/log" && r.body.find(text) != std::string::npos) ++n;
    return n;
  }

  fx::HttpRecorder owner_;
  vorlan::test::ServerProcess server_;
  fx::TempDir in_, out_, xml_;
};

TEST_F(DppContract, EditACopyThenExtractAndLoadItsSidecar) {
  const fs::path source = makeDppFile(in_ / "show", "ep1.mxf", server_.homeDir());
  const std::string before = readFile(source);
  const std::string contract =
      R"({"contractId":71,"contractName":"Dpp","firstJobId":1,"owner":{"ip":"127.0.0.1","port":)" +
      std::to_string(owner_.port()) + R"(,"UUID":"u-dpp"},"jobs":[)"
      R"({"id":1,"type":"dpp_metadata_editor","filename":")" + source.string() + R"(","targetDirectory":")" +
      out_.str() + R"(","rootDirectory":")" + in_.str() +
      R"j(","makeCopy":true,"seriestitle":"[series_title] (HD)","programmetitle":"Ночь","next":[2]},)j"
      // The gate hands on the sidecar folder, which the extraction takes.
      R"({"id":2,"type":"metadata_condition","directory":")" + xml_.str() + R"(","next":[3]},)"
      R"({"id":3,"type":"extract_dpp_xml","directory":")" + xml_.str() + R"(","md5":true,"next":[4]},)"
      R"({"id":4,"type":"load_dpp_xml","xmlDirectory":")" + xml_.str() + R"("}]})";
  ASSERT_EQ(server_.request("POST", "/add_contract", contract).status, 200);
  EXPECT_EQ(server_.request("POST", "/start", R"({"contractId":71})").body, R"({"status":"SUCCESS"})");
  ASSERT_EQ(endState(71), "done") << server_.log();

  const fs::path copy = out_ / "show" / "ep1.mxf";
  EXPECT_TRUE(readFile(source) == before);
  const auto info = mediaInfo(copy);
  EXPECT_EQ(info.at("Series Title"), "fennotools default series title (HD)");
  EXPECT_EQ(info.at("Programme Title"), "Ночь");
  const std::string xml = readFile(xml_ / "ep1.xml");
  EXPECT_EQ(element(xml, "SeriesTitle"), "fennotools default series title (HD)");
  // The checksum of the copy as it was extracted; the load then wrote the
  // sidecar's values (some in the sidecar's own form) into its header.
  EXPECT_TRUE(std::regex_match(element(xml, "MediaChecksumValue"), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(packetSums(copy), packetSums(source));
  ASSERT_TRUE(owner_.waitFor(1));
  for (int i = 0; i < 500 && ownerLogs("XML metadata updated for file") == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ownerLogs("dpp edit finished for file"), 1u) << server_.log();
  EXPECT_EQ(ownerLogs("extracted dpp sidecard XML for file"), 1u);
  EXPECT_EQ(ownerLogs("XML metadata updated for file"), 1u);
}

}  // namespace
