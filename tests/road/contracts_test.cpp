// Contracts a post-production user posts, run by the real vorlan_server
// with every real tool and the engine, on sources as FFmpeg makes them by
// default: a watch folder feeding a transcode and a move, a scan routed by
// a metadata condition, a trim followed by a hash, and a transcode of a
// broken source whose failure is routed on. FFmpeg and MediaInfo judge the
// files written; the owner's messages and the report are read back.
#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "real_tree_server.h"
#include "server_process.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/http_recorder.h"
#include "vorlan/testsupport/run_program.h"

namespace fs = std::filesystem;

namespace vorlan::test {
namespace {

using namespace std::chrono_literals;

class Contracts : public RealTreeServerTest {
 protected:
  void post(int id, const std::string& jobs) { RealTreeServerTest::post(id, "Road", "u-road", jobs); }

  // The texts the owner received on one path, in order of arrival.
  std::vector<std::string> heard(const std::string& path) const {
    std::vector<std::string> texts;
    for (const auto& body : bodies(path))
      texts.push_back(
          Poco::JSON::Parser().parse(body).extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("result"));
    return texts;
  }
  bool heardLog(const std::string& text) const {
    const auto logs = heard("/log");
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
  }
  // The report file the server wrote (one per run).
  std::string reportFile() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(server.productFolder() / "reports")) files.push_back(entry.path());
    return files.size() == 1 ? readFile(files[0]) : "reports: " + std::to_string(files.size());
  }
};

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool waitFile(const fs::path& file) {
  for (int i = 0; i < 12000; ++i) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// FFmpeg decodes every stream of the file without a complaint.
std::string decodeErrors(const fs::path& file) {
  return runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"}, {}).err;
}

std::string probeVideo(const fs::path& file, const std::string& entries) {
  return ffprobe(file, {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries", entries, "-of",
                        "default=nw=1"});
}

std::string mediainfo(const fs::path& file, const std::string& inform) {
  return runProgram("/usr/bin/mediainfo", {"--Inform=" + inform, file.string()}, {}).out;
}

// The decoded pictures of a file, one MD5 each.
std::vector<std::string> pictures(const fs::path& file) {
  const auto r =
      runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v", "-f", "framemd5", "-"}, {});
  std::vector<std::string> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(',') + 2));
  return out;
}

// H.264 as FFmpeg writes it by default: B-frames, and an edit list in MP4.
FixtureRecipe h264Mp4() {
  return {"road_contracts_h264.mp4",
          {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000",
           "-frames:v", "20", "-c:v", "libx264", "-c:a", "aac", "-shortest"}};
}

// An OP-Atom file dropped into a watched folder is transcoded and the
// result moved on; the folder is watched until the contract is canceled.
TEST_F(Contracts, AWatchFolderFeedsATranscodeThenAMove) {
  TempDir watched, staging, delivered;
  fs::copy_file(fixture(recipes::dnxhdOpAtom(5)), watched / "first.mxf");
  post(61, R"({"id":1,"type":"watch","directory":")" + watched.str() + R"(","scan":"true","next":[2]},)"
           R"({"id":2,"type":"transcode","targetDirectory":")" + staging.str() +
           R"(","codec":"ProRes","quality":"LT","wrapper":"MOV","namePattern":"[filename]_lt",)"
           R"("resolution":"as source","tapeName":"","profile":"","colorSpace":"","setupAudio":"","next":[3]},)"
           R"({"id":3,"type":"move","directory":")" + delivered.str() + R"(","namePattern":"[filename]"})");
  ASSERT_TRUE(waitFile(delivered / "first_lt.mov")) << server.log();
  // A file that arrives while the folder is watched goes the same way.
  fs::copy_file(fixture(recipes::dnxhdOpAtom(3)), watched / "second.mxf");
  ASSERT_TRUE(waitFile(delivered / "second_lt.mov")) << server.log();
  for (const auto& [name, frames] : {std::pair<const char*, const char*>{"first_lt.mov", "5"}, {"second_lt.mov", "3"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(probeVideo(delivered / name, "stream=codec_tag_string,width,height,nb_read_frames"),
              std::string("codec_tag_string=apcs\nwidth=1920\nheight=1080\nnb_read_frames=") + frames + "\n");
    EXPECT_EQ(decodeErrors(delivered / name), "");
    EXPECT_EQ(mediainfo(delivered / name, "Video;%Format%"), "ProRes\n");
  }
  // Moved: nothing stays in the staging folder.
  for (int i = 0; i < 500 && !fs::is_empty(staging.path()); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::is_empty(staging.path())) << namesIn(staging.path()).front();
  // The move job has counted both files once the owner heard their ends.
  for (int i = 0; i < 12000 && !(heardLog("move file: " + (staging / "first_lt.mov").string() + " finished") &&
                                 heardLog("move file: " + (staging / "second_lt.mov").string() + " finished"));
       ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.contractState(61), "processing");
  server.request("POST", "/cancel", R"({"contractId":61})");
  ASSERT_EQ(server.waitContractEnd(61), "canceled") << server.log();
  ASSERT_TRUE(waitEnd());
  EXPECT_EQ(heard("/finished"), std::vector<std::string>{R"({"message": "CANCELED"})"});
  const std::string report = reportFile();
  EXPECT_NE(report.find(" file processed with watch folder"), std::string::npos) << report;
  EXPECT_NE(report.find("moved 2 files to " + delivered.str()), std::string::npos) << report;
  EXPECT_EQ(namesIn(delivered.path()), (std::vector<std::string>{"first_lt.mov", "second_lt.mov"}));
}

// A folder of mixed sources: the MXF files are rewrapped into MOV, the
// others go to the "nextUnsuccess" job and are copied aside unchanged. A
// file that does not meet the condition is no failure, the last one (the
// WAV file, in name order) included.
TEST_F(Contracts, AConditionRoutesMxfToARewrapAndTheRestAside) {
  TempDir in, wrapped, aside;
  fs::copy_file(fixture(h264Mp4()), in / "a.mp4");
  fs::copy_file(fixture(recipes::proresMovWithTimecode(6, "320x180", "25", "10:00:00:00")), in / "b.mov");
  fs::copy_file(fixture(recipes::dnxhdMxf(4)), in / "c.mxf");
  fs::copy_file(fixture(recipes::mpeg2Mxf(6)), in / "d.mxf");
  fs::copy_file(fixture(recipes::wav(0.5, 2, "pcm_s24le", 48000)), in / "e.wav");
  post(62, R"({"id":1,"type":"scan","directory":")" + in.str() + R"(","processFile":"false","sort":"true","next":[2]},)"
           R"({"id":2,"type":"metadata_condition","wrapper":"mxf","next":[3],"nextUnsuccess":[4]},)"
           R"({"id":3,"type":"rewrap","targetDirectory":")" + wrapped.str() +
           R"(","cbr":"0","wrapper":"MOV","filenamePattern":"[filename]_rw","setupAudio":""},)"
           R"({"id":4,"type":"copy","directory":")" + aside.str() + R"(","namePattern":"[filename]"})");
  ASSERT_TRUE(waitEnd()) << server.log();
  EXPECT_EQ(namesIn(wrapped.path()), (std::vector<std::string>{"c_rw.mov", "d_rw.mov"}));
  for (const char* name : {"c", "d"}) {
    SCOPED_TRACE(name);
    const fs::path result = wrapped / (std::string(name) + "_rw.mov");
    EXPECT_EQ(pictures(result), pictures(in / (std::string(name) + ".mxf")));
    EXPECT_EQ(decodeErrors(result), "");
    EXPECT_EQ(mediainfo(result, "General;%Format%"), "MPEG-4\n");
  }
  EXPECT_EQ(namesIn(aside.path()), (std::vector<std::string>{"a.mp4", "b.mov", "e.wav"}));
  for (const char* name : {"a.mp4", "b.mov", "e.wav"})
    EXPECT_EQ(runProgram("/usr/bin/cmp", {(in / name).string(), (aside / name).string()}, {}).code, 0) << name;
  EXPECT_EQ(heard("/finished"), std::vector<std::string>{R"({"message": "DONE"})"});
  EXPECT_TRUE(heardLog("do not pass condition"));
  const std::string report = reportFile();
  EXPECT_NE(report.find("5 files processed"), std::string::npos) << report;
  EXPECT_NE(report.find("copied 3 files to " + aside.str()), std::string::npos) << report;
  EXPECT_EQ(server.contractState(62), "done") << server.log();
}

// A cut of H.264 with B-frames and an edit list, then its digest.
TEST_F(Contracts, ATrimOfH264IsHashed) {
  TempDir in, out;
  const fs::path source = fixture(h264Mp4());
  fs::copy_file(source, in / "a.mp4");
  post(63, R"({"id":1,"type":"scan","directory":")" + in.str() + R"(","processFile":"false","next":[2]},)"
           R"({"id":2,"type":"trim","targetDirectory":")" + out.str() +
           R"(","namePattern":"[filename]_cut","inPoint":"5","outPoint":"14","next":[3]},)"
           R"({"id":3,"type":"hash_sum","directory":")" + out.str() + R"("})");
  ASSERT_TRUE(waitEnd()) << server.log();
  EXPECT_EQ(server.contractState(63), "done");
  const auto names = namesIn(out.path());
  ASSERT_EQ(names.size(), 2u) << server.log();
  const fs::path cut = out / names[1];
  EXPECT_EQ(names[0], cut.stem().string() + ".md5");
  const std::vector<std::string> frames = pictures(source);
  ASSERT_EQ(frames.size(), 20u);
  EXPECT_EQ(pictures(cut), std::vector<std::string>(frames.begin() + 5, frames.begin() + 15));
  EXPECT_EQ(decodeErrors(cut), "");
  EXPECT_EQ(mediainfo(cut, "Video;%FrameCount%"), "10\n");
  const auto md5 = runProgram("/usr/bin/md5sum", {cut.string()}, {});
  EXPECT_EQ(readFile(out / names[0]), md5.out.substr(0, 32));
  EXPECT_EQ(heard("/finished"), std::vector<std::string>{R"({"message": "DONE"})"});
}

// A broken source fails its transcode: no partial file stays, the failure
// goes to the "nextAfterFail" job, and the contract ends in error even
// though the next file succeeds.
TEST_F(Contracts, AFailedTranscodeIsRoutedOnAndReportedAsFailed) {
  TempDir in, out, failed;
  // The movie box first, then half of the media data cut off.
  const fs::path whole = fixture({"road_contracts_faststart.mp4",
                                  {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-frames:v", "50", "-c:v",
                                   "libx264", "-movflags", "+faststart"}});
  fs::copy_file(whole, in / "broken.mp4");
  fs::resize_file(in / "broken.mp4", fs::file_size(whole) / 2);
  // A whole file after it: its success does not hide the failure.
  fs::copy_file(whole, in / "whole.mp4");
  post(64, R"({"id":1,"type":"scan","directory":")" + in.str() + R"(","processFile":"false","sort":"true","next":[2]},)"
           R"({"id":2,"type":"transcode","targetDirectory":")" + out.str() +
           R"(","codec":"ProRes","quality":"LT","wrapper":"MOV","namePattern":"[filename]_lt",)"
           R"("resolution":"as source","tapeName":"","profile":"","colorSpace":"","setupAudio":"","next":[3],)"
           R"("nextAfterFail":[4]},)"
           R"({"id":3,"type":"hash_sum","directory":")" + out.str() + R"("},)"
           R"({"id":4,"type":"copy","source":")" + (in / "broken.mp4").string() + R"(","directory":")" +
           failed.str() + R"(","namePattern":"[filename]"})");
  ASSERT_TRUE(waitEnd()) << server.log();
  EXPECT_EQ(server.contractState(64), "error");
  EXPECT_EQ(namesIn(out.path()), (std::vector<std::string>{"whole_lt.md5", "whole_lt.mov"}));
  EXPECT_EQ(probeVideo(out / "whole_lt.mov", "stream=codec_tag_string,nb_read_frames"),
            "codec_tag_string=apcs\nnb_read_frames=50\n");
  EXPECT_EQ(decodeErrors(out / "whole_lt.mov"), "");
  EXPECT_EQ(namesIn(failed.path()), std::vector<std::string>{"broken.mp4"});
  EXPECT_TRUE(heardLog("transcoding failed: ")) << server.log();
  EXPECT_EQ(heard("/finished"), std::vector<std::string>{R"({"message": "DONE"})"});
  const std::string report = reportFile();
  EXPECT_NE(report.find("transcode ProRes LT:\n\nSuccess file processed 1 files whole, \n"
                        "Failed file processed 1 files broken, \n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("copied 1 files to " + failed.str()), std::string::npos) << report;
}

}  // namespace
}  // namespace vorlan::test
