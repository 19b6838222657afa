// A folder transcoded end to end: the real vorlan_server with every real
// tool, the engine and its plug-ins, a scan → transcode → hash contract,
// an HTTP recorder as the owner, and ffprobe judging the results.
#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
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

class Road : public RealTreeServerTest {
 protected:
  std::string contract(int id, const fs::path& in, const fs::path& out,
                       const std::string& resolution = "HD 720p") const {
    return "{\"contractId\":" + std::to_string(id) +
           R"(,"contractName":"Road","firstJobId":1,"owner":{"ip":"127.0.0.1","port":)" +
           std::to_string(owner.port()) + R"(,"UUID":"u-road"},"jobs":[)"
           R"({"id":1,"type":"scan","directory":")" + in.string() + R"(","processFile":"false","next":[2]},)"
           R"({"id":2,"type":"transcode","targetDirectory":")" + out.string() +
           R"(","codec":"ProRes","quality":"LT","wrapper":"MOV","namePattern":"[filename]_lt",)"
           R"("resolution":")" + resolution + R"(","tapeName":"[tapeName]","profile":"","colorSpace":"","setupAudio":"","next":[3]},)"
           R"({"id":3,"type":"hash_sum","directory":")" + out.string() + R"("}]})";
  }

  std::string state(int id) const { return state(std::to_string(id)); }
  std::string state(const std::string& id) const {
    const std::string body = server.request("GET", "/status/" + id).body;
    return Poco::JSON::Parser().parse(body).extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("status");
  }
  bool waitState(int id, const std::string& wanted) const { return waitState(std::to_string(id), wanted); }
  bool waitState(const std::string& id, const std::string& wanted) const {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (state(id) == wanted) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};

std::string probe(const fs::path& file, const std::string& entries) {
  return ffprobe(file, {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries", entries, "-of",
                        "default=nw=1"});
}

// The pids of running processes of the named tool that one server started
// (they work in its working folder; other tests run tools of the same name).
std::vector<int> toolProcesses(const std::string& tool, const fs::path& serverFolder) {
  std::vector<int> pids;
  std::error_code error;
  const fs::path folder = fs::canonical(serverFolder, error);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string argv0;
    std::getline(cmdline, argv0, '\0');
    if (fs::path(argv0).filename() != tool) continue;
    if (fs::read_symlink(entry.path() / "cwd", error) == folder && !error) pids.push_back(std::stoi(name));
  }
  return pids;
}

TEST_F(Road, AFolderIsTranscodedAndEveryResultHashed) {
  TempDir in, out;
  fs::copy_file(fixture(recipes::proresMovWithTimecode(10, "1920x1080", "25", "10:00:00:00")), in / "a.mov");
  fs::copy_file(fixture(recipes::proresMovWithTimecode(7, "1280x720", "25", "01:00:00:00")), in / "b.mov");
  // H.264 with FFmpeg's defaults: B-frames and an edit list.
  fs::copy_file(fixture({"road_h264.mp4", {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-frames:v", "12",
                                           "-c:v", "libx264"}}),
                in / "c.mp4");
  // DNxHD in MXF OP1a as FFmpeg writes it.
  fs::copy_file(fixture({"road_dnx.mxf", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "0.32", "-c:v",
                                          "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p"}}),
                in / "d.mxf");
  ASSERT_EQ(server.request("POST", "/add_contract", contract(51, in.path(), out.path())).status, 200);
  EXPECT_EQ(server.request("POST", "/start", R"({"contractId":51})").body, R"({"status":"SUCCESS"})");
  ASSERT_TRUE(waitState(51, "done")) << server.log();

  for (const auto& [name, frames] :
       {std::pair<const char*, const char*>{"a_lt.mov", "10"}, {"b_lt.mov", "7"}, {"c_lt.mov", "12"}, {"d_lt.mov", "8"}}) {
    SCOPED_TRACE(name);
    const fs::path result = out / name;
    ASSERT_TRUE(fs::exists(result)) << server.log();
    EXPECT_EQ(probe(result, "stream=codec_tag_string,width,height,nb_read_frames"),
              std::string("codec_tag_string=apcs\nwidth=1280\nheight=720\nnb_read_frames=") + frames + "\n");
    // The hash job put the digest beside each result.
    const auto md5 = runProgram("/usr/bin/md5sum", {result.string()}, {});
    EXPECT_EQ(readFile(out / (fs::path(name).stem().string() + ".md5")), md5.out.substr(0, 32));
  }
  // The owner heard the end once, then the report; a report file was written.
  ASSERT_TRUE(owner.waitFor(1));
  std::vector<std::string> ends;
  for (int i = 0; i < 500 && ends.size() < 2; ++i) {
    ends.clear();
    for (const auto& r : owner.requests())
      if (r.target == "/finished" || r.target == "/report") ends.push_back(r.target);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(ends, (std::vector<std::string>{"/finished", "/report"}));
  bool sawProgress = false, sawLog = false;
  for (const auto& r : owner.requests()) sawProgress |= r.target == "/progress", sawLog |= r.target == "/log";
  EXPECT_TRUE(sawProgress);
  EXPECT_TRUE(sawLog);
  EXPECT_FALSE(fs::is_empty(server.productFolder() / "reports"));
}

TEST_F(Road, ADpxSequenceKeepsItsColours) {
  TempDir in, out;
  const fs::path dpx = fixtureSequence({"road_%04d.dpx", {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25",
                                                          "-frames:v", "4", "-pix_fmt", "gbrp10be"}});
  fs::copy(dpx, in / "plates");
  ASSERT_EQ(server.request("POST", "/add_contract", contract(54, in.path(), out.path(), "as source")).status, 200);
  EXPECT_EQ(server.request("POST", "/start", R"({"contractId":54})").body, R"({"status":"SUCCESS"})");
  ASSERT_TRUE(waitState(54, "done")) << server.log();
  const fs::path result = out / "plates_lt.mov";
  EXPECT_EQ(probe(result, "stream=codec_tag_string,nb_read_frames"), "codec_tag_string=apcs\nnb_read_frames=4\n");
  // Each picture against its own DPX frame, both as 10-bit RGB at the same size.
  for (int frame = 0; frame < 4; ++frame) {
    const std::string n = std::to_string(frame);
    const auto r = runProgram("/usr/bin/ffmpeg",
                              {"-v", "info", "-f", "image2", "-i", (in / "plates" / "road_%04d.dpx").string(), "-i",
                               result.string(), "-lavfi",
                               "[0:v]select=eq(n\\," + n + "),setpts=N,format=gbrp10le[a];[1:v]select=eq(n\\," +
                                   n + "),setpts=N,format=gbrp10le[b];[a][b]psnr",
                               "-f", "null", "-"},
                              {});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("average:([0-9.]+)"))) << r.err;
    EXPECT_GE(std::stod(m[1]), 30.0) << "frame " << frame;
  }
}

TEST_F(Road, ACancelKillsTheTranscodeAndNothingFollows) {
  TempDir in, out;
  // Long enough to be caught while it is written (FFmpeg's fast ProRes coder makes it).
  fs::copy_file(fixture({"prores_long.mov",
                         {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "150", "-c:v",
                          "prores_aw", "-pix_fmt", "yuv422p10le"}}),
                in / "long.mov");
  ASSERT_EQ(server.request("POST", "/add_contract", contract(52, in.path(), out.path())).status, 200);
  EXPECT_EQ(server.request("POST", "/start", R"({"contractId":52})").body, R"({"status":"SUCCESS"})");
  std::vector<int> running;
  for (int i = 0; i < 3000 && running.empty(); ++i) {
    running = toolProcesses("vorlan_transcoder", server.workDir());
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(running.empty()) << server.log();
  // Held stopped, and let run in short slices only until its target is
  // being written, so the cancel always meets a transcode that has not ended
  // (the kill reaches a stopped process too).
  ::kill(running[0], SIGSTOP);
  for (int i = 0; i < 30000 && fs::is_empty(out.path()); ++i) {
    ::kill(running[0], SIGCONT);
    std::this_thread::sleep_for(1ms);
    ::kill(running[0], SIGSTOP);
  }
  ASSERT_FALSE(fs::is_empty(out.path()));
  server.request("POST", "/cancel", R"({"contractId":52})");
  ASSERT_TRUE(waitState(52, "canceled")) << server.log();
  for (int i = 0; i < 500 && processAlive(running[0]); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(processAlive(running[0]));
  // No partial target is left: the engine's reaper removes what the killed
  // tool was writing.
  for (int i = 0; i < 500 && !fs::is_empty(out.path()); ++i) std::this_thread::sleep_for(10ms);
  for (const auto& entry : fs::directory_iterator(out.path())) ADD_FAILURE() << "left: " << entry.path();
  EXPECT_TRUE(toolProcesses("vorlan_hash_sum", server.workDir()).empty());
}

TEST_F(Road, FilesThatMeetTheConditionAreCopiedAndHashed) {
  TempDir in, out;
  fs::copy_file(fixture(recipes::proresMovWithTimecode(5, "320x180", "25", "10:00:00:00")), in / "a.mov");
  fs::copy_file(fixture(recipes::wav(1.0, 2, "pcm_s24le", 48000)), in / "b.wav");
  writeFile(in / "c.txt", "not media");
  const std::string document =
      R"({"contractId":53,"contractName":"Files","firstJobId":1,"owner":{"ip":"127.0.0.1","port":)" +
      std::to_string(owner.port()) + R"(,"UUID":"u-files"},"jobs":[)"
      R"({"id":1,"type":"scan","directory":")" + in.str() + R"(","processFile":"false","next":[2]},)"
      R"({"id":2,"type":"metadata_condition","wrapper":"mov","fps":"25p","next":[3]},)"
      R"({"id":3,"type":"copy","directory":")" + out.str() + R"(","namePattern":"[filename]_copy","next":[4]},)"
      R"({"id":4,"type":"hash_sum","directory":")" + out.str() + R"("}]})";
  ASSERT_EQ(server.request("POST", "/add_contract", document).status, 200);
  EXPECT_EQ(server.request("POST", "/start", R"({"contractId":53})").body, R"({"status":"SUCCESS"})");
  // The text file cannot be probed: its condition job fails, so the
  // contract ends in error once every file has been through.
  ASSERT_TRUE(waitState(53, "error")) << server.log();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a_copy.md5", "a_copy.mov"}));
  EXPECT_EQ(runProgram("/usr/bin/cmp", {(in / "a.mov").string(), (out / "a_copy.mov").string()}, {}).code, 0);
  const auto md5 = runProgram("/usr/bin/md5sum", {(out / "a_copy.mov").string()}, {});
  EXPECT_EQ(readFile(out / "a_copy.md5"), md5.out.substr(0, 32));
}

// The decoded pictures of a file, one MD5 each, as FFmpeg gives them.
std::vector<std::string> pictures(const fs::path& file) {
  const auto r = runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v", "-f", "framemd5", "-"}, {});
  std::vector<std::string> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(',') + 2));
  return out;
}

std::string timecodeOf(const fs::path& file) {
  return ffprobe(file, {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream_tags=timecode", "-of",
                        "default=nw=1:nk=1"});
}

TEST_F(Road, EveryFileIsRewrappedTrimmedAndRestriped) {
  TempDir in, wrapped, cut;
  const fs::path source = fixture(recipes::proresMovWithTimecode(12, "320x180", "25", "10:00:00:00"));
  fs::copy_file(source, in / "a.mov");
  const std::string document =
      R"({"contractId":55,"contractName":"Edit","firstJobId":1,"owner":{"ip":"127.0.0.1","port":)" +
      std::to_string(owner.port()) + R"(,"UUID":"u-edit"},"jobs":[)"
      R"({"id":1,"type":"scan","directory":")" + in.str() + R"(","processFile":"false","next":[2]},)"
      R"({"id":2,"type":"rewrap","targetDirectory":")" + wrapped.str() +
      R"(","cbr":"0","wrapper":"MOV","filenamePattern":"[filename]_rw","setupAudio":"","next":[3]},)"
      R"({"id":3,"type":"trim","targetDirectory":")" + cut.str() +
      R"(","namePattern":"[filename]_cut","inPoint":"2","outPoint":"6","next":[4]},)"
      R"({"id":4,"type":"restripe","timecode":"01:00:00:00","increment":"00:00:00:00","incEnabled":"false",)"
      R"("dropFrame":"false"}]})";
  ASSERT_EQ(server.request("POST", "/add_contract", document).status, 200);
  EXPECT_EQ(server.request("POST", "/start", R"({"contractId":55})").body, R"({"status":"SUCCESS"})");
  ASSERT_TRUE(waitState(55, "done")) << server.log();
  const std::vector<std::string> frames = pictures(source);
  EXPECT_EQ(pictures(wrapped / "a_rw.mov"), frames);
  EXPECT_EQ(pictures(cut / "a_rw_cut.mov"), std::vector<std::string>(frames.begin() + 2, frames.begin() + 7));
  // The restripe job then started the cut's time code anew.
  EXPECT_EQ(timecodeOf(cut / "a_rw_cut.mov"), "01:00:00:00\n");
}

TEST_F(Road, TheTrimRequestCutsByTimeCode) {
  TempDir in, out;
  const fs::path source = fixture(recipes::proresMovWithTimecode(12, "320x180", "25", "10:00:00:00"));
  fs::copy_file(source, in / "a.mov");
  const auto reply = server.request("POST", "/trim",
                                    R"({"source":")" + (in / "a.mov").string() +
                                        R"(","startTimecode":"10:00:00:03","endTimecode":"10:00:00:08","target":")" +
                                        (out / "cut.mov").string() + R"("})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  std::smatch id;
  ASSERT_TRUE(std::regex_search(reply.body, id, std::regex(R"re("jobId":"([0-9a-f-]{36})")re"))) << reply.body;
  ASSERT_TRUE(waitState(id[1].str(), "done")) << server.log();
  const std::vector<std::string> frames = pictures(source);
  EXPECT_EQ(pictures(out / "cut.mov"), std::vector<std::string>(frames.begin() + 3, frames.begin() + 9));
  EXPECT_EQ(timecodeOf(out / "cut.mov"), "10:00:00:03\n");
}

}  // namespace
}  // namespace vorlan::test

namespace vorlan::test {
namespace {

// A folder edited in place by one contract: the insert job finds each
// file's source in the mirrored source folder by name and overwrites its
// pictures from where the source's time code falls; the audio-insert job
// then replaces its sound with a WAV file's from a time code on.
TEST_F(Road, FilesAreInsertedIntoInPlaceFromASourceFolderAndAWav) {
  auto clip = [](const std::string& name, const std::string& picture, const std::string& timecode) {
    return fixture({name,
                    {"-f", "lavfi", "-i", picture + "size=160x90:rate=25", "-f", "lavfi", "-i",
                     "sine=frequency=1000:sample_rate=48000", "-t", "0.4", "-c:v", "prores_ks", "-c:a", "pcm_s24le",
                     "-timecode", timecode}});
  };
  const fs::path original = clip("road_insert_target.mov", "testsrc2=", "10:00:00:00");
  const fs::path insert = clip("road_insert_source.mov", "color=c=red:", "10:00:00:03");
  const fs::path wav =
      fixture({"road_insert_tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "0.4",
                                        "-c:a", "pcm_s24le"}});
  TempDir media, sources;
  fs::copy_file(original, media / "ep1.mov");
  fs::copy_file(insert, sources / "ep1.mov");
  const std::string document =
      R"({"contractId":56,"contractName":"Insert","firstJobId":1,"owner":{"ip":"127.0.0.1","port":)" +
      std::to_string(owner.port()) + R"(,"UUID":"u-insert"},"jobs":[)"
      R"({"id":1,"type":"scan","directory":")" + media.str() + R"(","processFile":"false","next":[2]},)"
      R"({"id":2,"type":"insert","namePattern":"[filename]","sourceDirectory":")" + sources.str() +
      R"(","insertvideo":"true","next":[3]},)"
      R"({"id":3,"type":"audio_insert","namePattern":"*","insertSingleFile":"true","sourceFile":")" + wav.string() +
      R"(","channelCount":1,"route0":"1","tcSource":"custom","insertTc":"10:00:00:03","crossfade":0}]})";
  ASSERT_EQ(server.request("POST", "/add_contract", document).status, 200);
  EXPECT_EQ(server.request("POST", "/start", R"({"contractId":56})").body, R"({"status":"SUCCESS"})");
  ASSERT_TRUE(waitState(56, "done")) << server.log();
  const fs::path target = media / "ep1.mov";
  const auto before = pictures(original), after = pictures(target), inserted = pictures(insert);
  ASSERT_EQ(after.size(), before.size());
  for (size_t f = 0; f < after.size(); ++f) EXPECT_EQ(after[f], f < 3 ? before[f] : inserted[f - 3]) << "frame " << f;
  auto sound = [](const fs::path& file) {
    return runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:a", "-f", "s24le", "-"}).out;
  };
  const std::string a = sound(original), b = sound(target), w = sound(wav);
  const size_t frame = 1920 * 3, from = 3 * frame, n = 7 * frame;
  // The job replaces all the existing sound by default: silence before the
  // WAV's.
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(b.substr(0, from), std::string(from, '\0'));
  EXPECT_EQ(b.compare(from, n, w, 0, n), 0);
  EXPECT_EQ(runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", target.string(), "-f", "null", "-"}).err, "");
}

}  // namespace
}  // namespace vorlan::test
