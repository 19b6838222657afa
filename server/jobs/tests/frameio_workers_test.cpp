/*
 * Tests the frameio_download and frameio_upload jobs, which share the tool vorlan_frame_io. They
 * check the arguments and the token handed to the tool, that the token stays out of the log, and
 * which file the next job receives. A download takes that name from the JSON the tool writes to
 * err and falls back to a path built from the target folder when the tool fails. Stopping an
 * upload runs no further jobs.
 */
#include <thread>

#include "media_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class FrameIoWorkersTest : public MediaWorkerTest {};

TEST_F(FrameIoWorkersTest, CommandLines) {
  // Without a folder the download goes beside the file; a folder that is not a text, such as 3,
  // gives way to rootDirectory. The token is expected as VORLAN_OPT_TOKEN and not as a -token
  // argument. The key devToken is used as soon as it is present, even when empty, so the last case
  // passes an empty token and not t2.
  const std::vector<ArgvCase> cases = {
      {"download into the file's folder", R"({"type":"frameio_download","asset_id":"A1","devToken":"tok"})",
       fileParams("/media/clip.mov"), {"-download", "-asset_id=A1", "-target_folder=/media/", "VORLAN_OPT_TOKEN=tok"}},
      {"download, folder not a text", R"({"type":"frameio_download","asset_id":"A1","devToken":"tok","folder":3,
       "rootDirectory":"/r"})", fileParams("/media/clip.mov"),
       {"-download", "-asset_id=A1", "-target_folder=/r", "VORLAN_OPT_TOKEN=tok"}},
      {"upload by names", R"({"type":"frameio_upload","token":"Zq9tk","project":"P","team":"T","path":"a/b"})",
       fileParams("/m//c.mov"), {"-filename=/m/c.mov", "--upload", "-project_name=P", "-team=T", "-file_path=a/b",
                                 "VORLAN_OPT_TOKEN=Zq9tk"}},
      {"upload as a version", R"({"type":"frameio_upload","devToken":"","token":"t2","parent_asset_id":"",
       "version_asset_id":"V"})", fileParams("/m/c.mov"),
       {"-filename=/m/c.mov", "--upload", "-parent_asset=V", "-folder_asset=", "VORLAN_OPT_TOKEN="}},
  };
  for (const ArgvCase& c : cases) EXPECT_EQ(argvOf("vorlan_frame_io", c.job, c.params), c.argv) << c.name;
  EXPECT_TRUE(log_.contains("command: frame io upload args: -filename=/m/c.mov -token=******** --upload"));
  // Zq9tk occurs in the third job as its token and nowhere else in these cases, so finding it in a
  // log line would mean that the masking had missed a place.
  for (const auto& line : log_.lines()) EXPECT_EQ(line.find("Zq9tk"), std::string::npos) << line;
}

TEST_F(FrameIoWorkersTest, DownloadHandsOnTheFileTheToolWrote) {
  const char* job = R"({"type":"frameio_download","asset_id":"A1","devToken":"t","folder":"/out"})";
  int ran = -1;
  WorkerParams got = runRouted("vorlan_frame_io", "err {\"filename\":\"/out/asset.mov\"}\\n\nexit 0\n", job,
                               fileParams("/media/day1/clip.mov"), &ran);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(param(got, "filename"), "/out/asset.mov");
  EXPECT_EQ(param(got, "root"), "");
  EXPECT_EQ(param(got, "info"), "\nFrame IO download");
  // With no JSON to name the written file, the next job gets the folder followed by the source's
  // whole path: /out and /media/day1/clip.mov give /out/media/day1/clip.mov. The start message of
  // both runs names that same path.
  got = runRouted("vorlan_frame_io", "exit 1\n", job, fileParams("/media/day1/clip.mov"), &ran);
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(param(got, "filename"), "/out/media/day1/clip.mov");
  const auto messages = ownerMessages(owner_);
  EXPECT_EQ(messages[0], "log frame io download <b>/out/media/day1/clip.mov</b> file");
  EXPECT_EQ(messages[1], "log frame io download for <b>/out/asset.mov</b> file finished");
  EXPECT_EQ(messages[3], "log frame io download failed <font color=\"red\">/out/media/day1/clip.mov</font>");
}

// The tool names a path's bytes that are no UTF-8 as escapes of their own;
// the next jobs get the very bytes, as the file on disk is named.
TEST_F(FrameIoWorkersTest, DownloadHandsOnTheWrittenNamesOwnBytes) {
  const char* job = R"({"type":"frameio_download","asset_id":"A1","devToken":"t","folder":"/out"})";
  // An escape from dc80 to dcff stands for one raw byte, its value less dc00: dce9 gives e9, dcff
  // gives ff and dcc3 gives c3. The ordinary escape 003c stays a character, the less-than sign.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"filename":"/out/caf\udce9/asset.mov"})", "/out/caf\xe9/asset.mov"},
      {R"({"filename":"/out/\udcff\udcc3 \u003c.mov"})", "/out/\xff\xc3 <.mov"},
  };
  for (const auto& [line, name] : cases) {
    SCOPED_TRACE(line);
    int ran = -1;
    const WorkerParams got = runRouted("vorlan_frame_io", "err " + vorlan::test::scriptText(line + "\n") + "\nexit 0\n",
                                       job, fileParams("/media/day1/clip.mov"), &ran);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(param(got, "filename"), name);
  }
}

TEST_F(FrameIoWorkersTest, FailuresRouteMinusOneAndStopsRouteNothing) {
  // The upload names neither a project nor an asset, so it fails before the tool is started. The
  // scripted exit 0 therefore plays no part: the failure list runs, with the source file as
  // filename.
  int ran = -1;
  WorkerParams got = runRouted("vorlan_frame_io", "exit 0\n", R"({"type":"frameio_upload","devToken":"t"})",
                               fileParams("/m/c.mov", "/m"), &ran);
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(param(got, "filename"), "/m/c.mov");
  EXPECT_TRUE(tools_.calls("vorlan_frame_io").empty());
  EXPECT_TRUE(log_.contains("frame io uploading exception: "));

  tools_.install("vorlan_frame_io", "sleep 60000\nexit 0\n");
  auto upload = worker(R"({"type":"frameio_upload","devToken":"t","parent_asset_id":"F","version_asset_id":"V"})");
  RecordingWorker children[3];
  upload->addNext(&children[0]);
  upload->addNextAfterFail(&children[2]);
  upload->setParam("filename", std::string("/m/c.mov"));
  std::thread contract([&] { upload->run(); });
  // The stop has to meet a running tool, so the test first waits for the recorded call. Here
  // stop() alone, without a change of state, must keep both the next and the after-fail jobs from
  // running.
  ASSERT_TRUE(waitForCalls("vorlan_frame_io", 1));
  upload->stop();
  contract.join();
  EXPECT_TRUE(children[0].runs.empty());
  EXPECT_TRUE(children[2].runs.empty());
}

}  // namespace
}  // namespace vorlan::server::test
