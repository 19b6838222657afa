// The "metadata_editor" job on the real server with the real tool and engine:
// a contract changes the colour description, rate and reel name of a ProRes
// MOV in place, and a second one applies a preset file.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server_process.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/http_recorder.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using namespace std::chrono_literals;

class MetadataEditorContract : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.useRealTools(fx::distDir() / "plugins");
    server_.start();
  }
  std::string endState(int id) const { return server_.waitContractEnd(id); }
  // Runs a contract of one metadata_editor job with the given members.
  std::string runJob(int id, const std::string& members) {
    const std::string contract =
        R"({"contractId":)" + std::to_string(id) + R"(,"contractName":"Meta","firstJobId":1,"owner":{"ip":"127.0.0.1","port":)" +
        std::to_string(owner_.port()) + R"(,"UUID":"u-meta"},"jobs":[{"id":1,"type":"metadata_editor","filename":")" +
        file_.string() + "\"," + members + "}]}";
    EXPECT_EQ(server_.request("POST", "/add_contract", contract).status, 200);
    EXPECT_EQ(server_.request("POST", "/start", R"({"contractId":)" + std::to_string(id) + "}").body,
              R"({"status":"SUCCESS"})");
    return endState(id);
  }
  std::string colours() const {
    return fx::runProgram("/usr/bin/mediainfo",
                          {"--Inform=Video;%colour_primaries%|%transfer_characteristics%|%matrix_coefficients%",
                           file_.string()})
        .out;
  }

  fx::HttpRecorder owner_;
  vorlan::test::ServerProcess server_;
  fx::TempDir in_;
  fs::path file_ = in_ / "clip.mov";
};

TEST_F(MetadataEditorContract, TheJobEditsTheFileInPlace) {
  fs::copy_file(fx::fixture(fx::recipes::proresMovEightTones()), file_);
  ASSERT_EQ(runJob(81, R"("colorPrimaries":"BT.2020","transferCharacteristics":"PQ",)"
                       R"("matrixCoefficients":"BT.2020 non-constant","frameRate":"50","reelID":"TAPE7",)"
                       R"("aspectRatio":"Don't change")"),
            "done")
      << server_.log();
  EXPECT_EQ(colours(), "BT.2020|PQ|BT.2020 non-constant\n");
  EXPECT_EQ(fx::ffprobe(file_, {"-v", "error", "-select_streams", "v", "-show_entries", "stream=r_frame_rate", "-of",
                                "csv=p=0"}),
            "50/1\n");
  EXPECT_NE(fx::ffprobe(file_, {"-v", "error", "-show_entries", "stream_tags=reel_name", "-of", "csv=p=0"})
                .find("TAPE7"),
            std::string::npos);
  bool finished = false;
  for (int i = 0; i < 500 && !finished; ++i) {
    for (const auto& r : owner_.requests())
      if (r.target == "/log" && r.body.find("finished") != std::string::npos) finished = true;
    if (!finished) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(finished) << server_.log();
}

TEST_F(MetadataEditorContract, ThePresetFileOfTheJob) {
  fs::copy_file(fx::fixture(fx::recipes::proresMovEightTones()), file_);
  const fs::path preset = in_ / "hdr.json";
  fx::writeFile(preset, R"({"colorPrimaries": 5, "transferCharacteristics": 12, "matrixCoefficients": 7})");
  ASSERT_EQ(runJob(82, R"("presetFile":")" + preset.string() + "\""), "done") << server_.log();
  EXPECT_EQ(colours(), "BT.2020|HLG|BT.2020 non-constant\n");
}

}  // namespace
