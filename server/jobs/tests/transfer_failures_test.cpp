// A transfer that did not happen is not done: whatever stops a transfer
// worker before its tool gives a result (a missing tool, a missing setting)
// leaves a failure code that the contract's status counts, and the owner
// hears of it.
#include "transfer_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class TransferFailuresTest : public TransferWorkerTest {
 protected:
  void SetUp() override { writeSettings(R"({"wasabiDomain":"wasabi.test","backblazeDomain":"b2.test"})"); }
};

// Hands a scanned file to its child, as a scan does.
class FileSource final : public IJobWorker {
 public:
  void run() override {
    JobResult result;
    result.set("filename", std::string("/in/a.mov"));
    result.set("root", std::string("/in"));
    processResult(0, result);
  }
  void stop() override {}
};

struct Transfer {
  std::string tool;
  std::string job;       // complete
  std::string required;  // a member without which the job cannot run
};

const std::vector<Transfer>& transfers() {
  static const std::vector<Transfer> rows = {
      {"vorlan_s3_upload", R"({"type":"s3_upload","id":4,"directory":"/d","bucket":"b","accessKey":"k",
          "secretKey":"s","region":"r","filenamePattern":"p"})", "bucket"},
      {"vorlan_s3_upload", R"({"type":"wasabi","id":4,"directory":"/d","bucket":"b","accessKey":"k",
          "secretKey":"s","region":"r","filenamePattern":"p"})", "bucket"},
      {"vorlan_s3_upload", R"({"type":"backblaze","id":4,"directory":"/d","bucket":"b","accessKey":"k",
          "secretKey":"s","region":"r","filenamePattern":"p"})", "secretKey"},
      {"vorlan_frame_io", R"({"type":"frameio_download","id":4,"asset_id":"A1","devToken":"t"})", "asset_id"},
      {"vorlan_frame_io", R"({"type":"frameio_upload","id":4,"token":"t","project":"P","team":"T","path":"a"})",
       "token"},
      {"vorlan_trv_checkin", R"({"type":"marloway_checkin","id":4,"address":"127.0.0.1","port":8080})", "address"},
      {"vorlan_iconik_checkin", R"({"type":"iconik_upload","id":4,"username":"u","password":"p",
          "filenamePattern":"*.mov","domain":"dom","directory":"/d"})", "domain"},
      {"vorlan_avid_interplay_checkin", R"({"type":"interplay_checkin","id":4,"username":"u","password":"p",
          "uri":"interplay://ws","url":"http://127.0.0.1:1/ws","directory":"/d"})", "uri"},
  };
  return rows;
}

TEST_F(TransferFailuresTest, AMissingToolOrSettingIsAFailureTheOwnerHears) {
  for (const Transfer& t : transfers()) {
    for (const bool toolMissing : {true, false}) {
      const std::string what = std::string(toolMissing ? "tool missing: " : "setting missing: ") + t.job;
      SCOPED_TRACE(what);
      std::filesystem::remove(tools_.plugins() / t.tool);
      Poco::JSON::Object job = json(t.job);
      if (toolMissing) {
        ASSERT_FALSE(std::filesystem::exists(tools_.plugins() / t.tool));
      } else {
        tools_.install(t.tool, "exit 0\n");
        job.remove(t.required);
      }
      owner_.clear();
      std::shared_ptr<IJobWorker> transfer = createWorker(job);
      seedOwner(*transfer, owner_);
      FileSource source;
      source.addNext(transfer.get());
      source.run();
      EXPECT_GT(transfer->exitCode(), 0);
      EXPECT_TRUE(isErrorCode(transfer->exitCode())) << transfer->exitCode();
      bool heard = false;
      for (const std::string& message : ownerMessages(owner_)) heard = heard || message.rfind("log job failed: ", 0) == 0;
      EXPECT_TRUE(heard);
      if (!toolMissing) EXPECT_TRUE(tools_.calls(t.tool).empty());
    }
  }
}

}  // namespace
}  // namespace vorlan::server::test
