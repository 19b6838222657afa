// vorlan_frame_io against a local stand-in for Frame.io's API and storage
// (Python, TLS with the test authority, API and storage on ports of their
// own): the folder walk, the asset body byte for byte, chunks reassembled,
// versions, downloads kept inside the target folder, and the failures.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <sstream>
#include <thread>

#include "download_name.h"
#include "frameio_json.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/testsupport/background_program.h"
#include "vorlan/testsupport/stand_in_requests.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "vorlan/testsupport/test_authority.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

const fs::path kTool = fx::distDir() / "plugins" / "vorlan_frame_io";
constexpr const char* kToken = "fio-t0ken-secret";

using Seen = vorlan::test::StandInRequest;

using Routes = std::map<std::string, std::string>;  // "GET /v2/teams" -> body (status 200)

class FrameIoTransfer : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(work_ / "store" / "media"); }

  // Routes as "METHOD path" -> JSON answer object text.
  void serve(const std::map<std::string, std::string>& routes, const std::string& cert = "good") {
    std::string json = "{";
    for (const auto& [request, answer] : routes) json += (json.size() > 1 ? "," : "") + vorlan::frameio::jsonString(request) + ":" + answer;
    fx::writeFile(work_ / "routes.json", json + "}");
    server_.reset();
    server_ = std::make_unique<fx::BackgroundProgram>(std::vector<std::string>{
        "/usr/bin/python3", FRAMEIO_TEST_SERVER, (work_ / "record.json").string(), (work_ / "store").string(),
        (certs_ / (cert + ".pem")).string(), (certs_ / (cert + ".key")).string(), (work_ / "routes.json").string()});
    std::istringstream ports(server_->firstLine());
    ports >> apiPort_ >> storagePort_;
  }

  static std::string ok(const std::string& body, int status = 200) {
    return "{\"status\":" + std::to_string(status) + ",\"body\":" + vorlan::frameio::jsonString(body) + "}";
  }

  fx::RunResult run(const std::vector<std::string>& args, std::chrono::milliseconds timeout = fx::RunOptions{}.timeout) {
    fx::RunOptions options;
    options.timeout = timeout;
    options.env = {{"SSL_CERT_FILE", (certs_ / "ca.pem").string()},
                   {"VORLAN_FRAMEIO_API", "https://127.0.0.1:" + apiPort_},
                   {"VORLAN_FRAMEIO_PAUSE_MS", "0"},
                   {"VORLAN_OPT_TOKEN", kToken}};
    auto r = fx::runProgram(kTool, args, options);
    EXPECT_EQ(r.out.find(kToken), std::string::npos);
    EXPECT_EQ(r.err.find(kToken), std::string::npos);
    return r;
  }

  std::vector<Seen> seen() const { return vorlan::test::readStandInRequests(work_ / "record.json"); }
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    for (const auto& s : seen()) lines.push_back(s.field("method") + " " + s.field("path"));
    return lines;
  }

  std::string uploads(int count) const {
    std::string list;
    for (int i = 1; i <= count; ++i)
      list += (i > 1 ? ", " : "") + std::string("\"{storage}/upload/") + std::to_string(i) + "\"";
    return "{\"id\": \"new-1\", \"upload_urls\": [" + list + "]}";
  }

  const fs::path& certs_ = fx::standardTestAuthority();
  fx::TempDir work_;
  std::unique_ptr<fx::BackgroundProgram> server_;
  std::string apiPort_, storagePort_;
};

TEST_F(FrameIoTransfer, AnUploadWalksToTheFolderAndSendsItsChunks) {
  const fs::path file = work_ / "a<b>&c.mov";
  fx::writeFile(file, "0123456789");
  serve({{"GET /v2/teams", ok(R"([{"id": "t-1", "name": "Studio"}, {"id": "t-2", "name": "Studio"}])")},
         {"GET /v2/teams/t-1/projects", ok(R"([{"id": "p-1", "name": "Show", "root_asset_id": "root-1"}])")},
         {"GET /v2/assets/root-1/children", ok(R"([{"id": "s-1", "name": "Shots"}, {"id": "s-2", "name": "Shots"}])")},
         {"GET /v2/assets/s-2/children", ok(R"([{"id": "d-1", "name": "Day 1", "extra": [1]}])")},
         {"POST /v2/assets/d-1/children", ok(uploads(3))},
         {"POST /v2/assets/old-1/version", ok("{}")}});
  const auto r = run({"-filename=" + file.string(), "--upload", "-project_name=Show", "-team=Studio",
                      "-file_path=/Shots//Day 1/", "-parent_asset=old-1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("chunkSize 4\n"), std::string::npos) << r.out;
  EXPECT_EQ(requests(), (std::vector<std::string>{"GET /v2/teams", "GET /v2/teams/t-1/projects",
                                                  "GET /v2/assets/root-1/children", "GET /v2/assets/s-2/children",
                                                  "POST /v2/assets/d-1/children", "PUT /upload/1", "PUT /upload/2",
                                                  "PUT /upload/3", "POST /v2/assets/old-1/version"}));
  const auto all = seen();
  const std::string mime = fx::runProgram("/usr/bin/file", {"--mime-type", "-b", file.string()}).out;
  EXPECT_EQ(all[4].field("body"), "{\n\t\"name\": \"a\\u003cb\\u003e\\u0026c.mov\",\n\t\"type\": \"file\",\n\t\"filetype\": \"" +
                             mime.substr(0, mime.size() - 1) + "\",\n\t\"filesize\": 10,\n\t\"is_realtime_upload\": false\n}");
  EXPECT_EQ(all[4].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(all[8].field("body"), "{\n\t\"next_asset_id\": \"new-1\"\n}");
  for (const auto& s : all) {
    SCOPED_TRACE(s.field("path"));
    EXPECT_EQ(s.header("Authorization"), s.field("host") == "api" ? std::string("Bearer ") + kToken : "<none>");
    if (s.field("host") == "storage") {
      EXPECT_EQ(s.header("Content-Type"), mime.substr(0, mime.size() - 1));
      EXPECT_EQ(s.header("x-amz-acl"), "private");
    }
  }
  EXPECT_EQ(fx::readFile(work_ / "store" / "1") + fx::readFile(work_ / "store" / "2") + fx::readFile(work_ / "store" / "3"),
            "0123456789");
  EXPECT_EQ(fx::readFile(work_ / "store" / "3"), "89");
}

TEST_F(FrameIoTransfer, ChunksSplitTheFileRoundedUp) {
  const struct {
    size_t size;
    int addresses;
    std::vector<size_t> chunks;
  } cases[] = {{10, 3, {4, 4, 2}}, {2, 4, {1, 1, 0, 0}}, {0, 3, {0, 0, 0}}, {1000003, 2, {500002, 500001}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::mt19937 random(static_cast<unsigned>(c.size));
    std::string data(c.size, '\0');
    for (char& ch : data) ch = static_cast<char>(random());
    const fs::path file = work_ / "clip.bin";
    fx::writeFile(file, data);
    serve({{"POST /v2/assets/f-1/children", ok(uploads(c.addresses))}});
    const auto r = run({"-filename=" + file.string(), "-token=" + std::string(kToken), "-upload", "-folder_asset=f-1"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string joined;
    for (int i = 1; i <= c.addresses; ++i) {
      const std::string part = fx::readFile(work_ / "store" / std::to_string(i));
      EXPECT_EQ(part.size(), c.chunks[i - 1]);
      joined += part;
    }
    EXPECT_TRUE(joined == data);
    EXPECT_EQ(requests().front(), "POST /v2/assets/f-1/children");  // no team lookup
  }
}

TEST_F(FrameIoTransfer, TheFolderWalkRules) {
  const fs::path file = work_ / "clip.mov";
  fx::writeFile(file, "abc");
  const Routes base = {{"GET /v2/teams", ok(R"([{"id": "t-1", "name": "Studio"}])")},
                       {"GET /v2/teams/t-1/projects", ok(R"([{"id": "p-1", "name": "Show", "root_asset_id": "root-1"}])")},
                       {"GET /v2/teams//projects", ok(R"([])")},
                       {"GET /v2/assets/root-1/children", ok(R"([{"id": "s-1", "name": "Shots"}])")},
                       {"GET /v2/assets/s-1/children", ok(R"([])")},
                       {"POST /v2/assets/root-1/children", ok(uploads(1))},
                       {"POST /v2/assets//children", ok(uploads(1))}};
  const struct {
    std::string team, filePath;
    int code;
    std::string last;  // the last API request
  } cases[] = {
      {"Studio", "Missing/Deeper", 0, "POST /v2/assets/root-1/children"},
      {"Studio", "Shots/Missing", 1, "GET /v2/assets/s-1/children"},
      {"Studio", "", 0, "POST /v2/assets/root-1/children"},
      {"Nobody", "", 0, "POST /v2/assets//children"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.team + " " + c.filePath);
    serve(base);
    const auto r = run({"-upload", "-filename=" + file.string(), "-team=" + c.team, "-project_name=Show",
                        "-file_path=" + c.filePath});
    EXPECT_EQ(r.code, c.code) << r.err;
    std::vector<std::string> api;
    for (const auto& s : seen())
      if (s.field("host") == "api") api.push_back(s.field("method") + " " + s.field("path"));
    EXPECT_EQ(api.back(), c.last);
    if (c.code) EXPECT_NE(r.err.find("asser not found"), std::string::npos) << r.err;
  }
}

// A refused lookup is no empty list: the upload does not go on into
// another folder than the one asked for.
TEST_F(FrameIoTransfer, ARefusedLookupFailsTheUpload) {
  const fs::path file = work_ / "clip.mov";
  fx::writeFile(file, "abc");
  const Routes base = {{"GET /v2/teams", ok(R"([{"id": "t-1", "name": "Studio"}])")},
                       {"GET /v2/teams/t-1/projects", ok(R"([{"id": "p-1", "name": "Show", "root_asset_id": "root-1"}])")},
                       {"GET /v2/assets/root-1/children", ok(R"([{"id": "s-1", "name": "Shots"}])")},
                       {"POST /v2/assets/root-1/children", ok(uploads(1))},
                       {"POST /v2/assets//children", ok(uploads(1))}};
  for (const std::string refused : {"GET /v2/teams", "GET /v2/teams/t-1/projects", "GET /v2/assets/root-1/children"}) {
    SCOPED_TRACE(refused);
    Routes routes = base;
    routes[refused] = ok("[]", 403);
    serve(routes);
    const auto r = run({"-upload", "-filename=" + file.string(), "-team=Studio", "-project_name=Show",
                        "-file_path=Shots"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(requests().back(), refused);
    EXPECT_NE(r.err.find("status 403"), std::string::npos) << r.err;
  }
}

TEST_F(FrameIoTransfer, ModeSwitchesAndTheCommandLine) {
  const fs::path file = work_ / "clip.mov";
  fx::writeFile(file, "abc");
  serve({{"POST /v2/assets/f-1/children", ok(uploads(1))}});
  EXPECT_EQ(run({"-upload", "-download", "-filename=" + file.string(), "-folder_asset=f-1", "-asset_id=x"}).code, 0);
  EXPECT_EQ(requests(), (std::vector<std::string>{"POST /v2/assets/f-1/children", "PUT /upload/1"}));
  serve({});
  EXPECT_EQ(run({"-filename=" + file.string()}).code, 0);
  EXPECT_TRUE(seen().empty());
  fx::RunOptions noToken;
  const auto missing = fx::runProgram(kTool, {"-upload"}, noToken);
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("token"), std::string::npos);
  EXPECT_EQ(run({"-upload", "-colour=red"}).code, 1);
  EXPECT_EQ(fx::runProgram(kTool, {"--help"}).code, 0);
  EXPECT_TRUE(seen().empty());
}

TEST_F(FrameIoTransfer, ADownloadLandsWholeInsideTheTargetFolder) {
  std::mt19937 random(9);
  std::string media(3000000, '\0');
  for (char& c : media) c = static_cast<char>(random());
  fx::writeFile(work_ / "store" / "media" / "clip", media);
  const fs::path target = work_ / "in" / "sub";
  serve({{"GET /v2/assets/a-1", ok(R"({"name": "../clip.mov", "original": "{storage}/media/clip"})")}});
  const auto r = run({"-download", "-asset_id=a-1", "-target_folder=" + target.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "{\"filename\":" + vorlan::frameio::jsonString((target / "clip.mov").string()) + "}\n");
  EXPECT_TRUE(fx::readFile(target / "clip.mov") == media);
  const auto all = seen();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(all[1].header("Authorization"), "<none>");
  EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
}

// The result line names the file by its own bytes: a target folder whose
// name is no UTF-8 (a Latin-1 "\xe9") reads back whole as the server reads
// tool lines, and names the file written; a UTF-8 name's line is as always.
TEST_F(FrameIoTransfer, TheResultLineNamesTheWrittenFileByItsOwnBytes) {
  fx::writeFile(work_ / "store" / "media" / "clip", "media bytes");
  ASSERT_EQ(vorlan::frameio::jsonString(work_.str()), "\"" + work_.str() + "\"");
  const struct {
    std::string folder;  // the target folder's name
    std::string inLine;  // as the line spells it
  } cases[] = {
      {"caf\xe9", "caf\\udce9"},
      {"\xff\xc3 \xed\xa0\x80", "\\udcff\\udcc3 \\udced\\udca0\\udc80"},
      {"caf\xc3\xa9 <&>", "caf\xc3\xa9 \\u003c\\u0026\\u003e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inLine);
    const fs::path target = work_ / c.folder / "sub";
    serve({{"GET /v2/assets/a-1", ok(R"({"name": "clip.mov", "original": "{storage}/media/clip"})")}});
    const auto r = run({"-download", "-asset_id=a-1", "-target_folder=" + target.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "{\"filename\":\"" + work_.str() + "/" + c.inLine + "/sub/clip.mov\"}\n");
    const auto line = vorlan::server::parseToolLine(r.err.substr(0, r.err.find('\n')));
    const std::string filename = line->getValue<std::string>("filename");
    EXPECT_EQ(filename, (target / "clip.mov").string());
    EXPECT_EQ(fx::readFile(filename), "media bytes");
  }
}

// A media answer in chunks lands whole; one cut before its last chunk is
// a failure (in FailedDownloadsAndUploadsEndWithOneAndLeaveNoFile).
TEST_F(FrameIoTransfer, AChunkedMediaAnswerLandsWhole) {
  const fs::path target = work_ / "in";
  serve({{"GET /v2/assets/a-1", ok(R"({"name": "clip.mov", "original": "{storage}/media/clip"})")},
         {"GET /media/clip", R"({"status": 200, "body": "chunked media bytes", "chunked": true})"}});
  const auto r = run({"-download", "-asset_id=a-1", "-target_folder=" + target.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fx::readFile(target / "clip.mov"), "chunked media bytes");
}

// An asset name of the whole 255 bytes a name may have lands under that
// name: the download's hidden name beside it is cut to fit.
TEST_F(FrameIoTransfer, ADownloadOfTheLongestNameLandsUnderIt) {
  fx::writeFile(work_ / "store" / "media" / "clip", "media bytes");
  std::string japanese;
  for (int i = 0; i < 83; ++i) japanese += "\xE5\x90\x8D";  // 83 three-byte characters
  for (const std::string& name : {std::string(251, 'n') + ".mov", japanese + ".mov"}) {
    SCOPED_TRACE(name.size());
    const fs::path target = work_ / ("in" + std::to_string(name.size()));
    serve({{"GET /v2/assets/a-1", ok(R"({"name": ")" + name + R"(", "original": "{storage}/media/clip"})")}});
    const auto r = run({"-download", "-asset_id=a-1", "-target_folder=" + target.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(fx::readFile(target / name), "media bytes");
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
  }
}

TEST_F(FrameIoTransfer, ATokenWithALineBreakSendsNothing) {
  const fs::path file = work_ / "clip.mov";
  fx::writeFile(file, "abc");
  serve({{"POST /v2/assets/f-1/children", ok(uploads(1))}});
  fx::RunOptions options;
  options.env = {{"SSL_CERT_FILE", (certs_ / "ca.pem").string()},
                 {"VORLAN_FRAMEIO_API", "https://127.0.0.1:" + apiPort_},
                 {"VORLAN_OPT_TOKEN", std::string(kToken) + "\r\nX-Injected: yes"}};
  const auto r = fx::runProgram(kTool, {"-upload", "-filename=" + file.string(), "-folder_asset=f-1"}, options);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("control character"), std::string::npos);
  EXPECT_EQ(r.err.find(kToken), std::string::npos);
  EXPECT_TRUE(seen().empty());
}

TEST_F(FrameIoTransfer, FailedDownloadsAndUploadsEndWithOneAndLeaveNoFile) {
  fx::writeFile(work_ / "store" / "media" / "clip", "media bytes");
  const fs::path target = work_ / "in";
  const std::string media = "\"original\": \"{storage}/media/clip\"";
  const struct {
    std::string asset;        // the asset answer
    std::string mediaAnswer;  // an answer for the media request; "" leaves the stored bytes
  } downloads[] = {
      {"{\"name\": \"..\", " + media + "}", ""},
      {"{\"name\": \"sub/.\", " + media + "}", ""},
      {"{\"name\": \"\", " + media + "}", ""},
      {"{\"name\": \"a\\u0000b\", " + media + "}", ""},
      {"{\"name\": 5, " + media + "}", ""},
      {"[]", ""},
      {"{\"name\": \"clip.mov\", \"original\": \"http://127.0.0.1:1/media/clip\"}", ""},
      {"{\"name\": \"clip.mov\"}", ""},
      {"{\"name\": \"clip.mov\", " + media + "}", ok("error page", 404)},
      {"{\"name\": \"clip.mov\", " + media + "}", R"({"status": 200, "body": "short", "truncate": true})"},
      {"{\"name\": \"clip.mov\", " + media + "}",
       R"({"status": 200, "body": "short", "truncate": true, "chunked": true})"},
  };
  for (const auto& d : downloads) {
    SCOPED_TRACE(d.asset + d.mediaAnswer);
    Routes routes = {{"GET /v2/assets/a-1", ok(d.asset)}};
    if (!d.mediaAnswer.empty()) routes["GET /media/clip"] = d.mediaAnswer;
    serve(routes);
    const auto r = run({"-download", "-asset_id=a-1", "-target_folder=" + target.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.find("filename"), std::string::npos) << r.err;
    EXPECT_TRUE(!fs::exists(target) || fs::is_empty(target));
  }
  const fs::path file = work_ / "clip.mov";
  fx::writeFile(file, "0123456789");
  std::string tooMany = R"({"id": "n", "upload_urls": [)";
  for (int i = 0; i < 10001; ++i) tooMany += std::string(i ? "," : "") + "\"{storage}/upload/1\"";
  tooMany += "]}";
  const struct {
    Routes routes;
    std::string lastRequest;
  } uploadCases[] = {
      {{{"POST /v2/assets/f-1/children", ok(uploads(2))}, {"PUT /upload/2", ok("", 500)}}, "PUT /upload/2"},
      {{{"POST /v2/assets/f-1/children", ok(uploads(2))}, {"POST /v2/assets/old/version", ok("", 404)}},
       "POST /v2/assets/old/version"},
      {{{"POST /v2/assets/f-1/children", ok(R"({"id": "n", "upload_urls": ["http://127.0.0.1:1/u"]})")}},
       "POST /v2/assets/f-1/children"},
      {{{"POST /v2/assets/f-1/children", ok(R"({"id": "n", "upload_urls": []})")}}, "POST /v2/assets/f-1/children"},
      {{{"POST /v2/assets/f-1/children", ok(R"({"id": "n", "upload_urls": [7]})")}}, "POST /v2/assets/f-1/children"},
      {{{"POST /v2/assets/f-1/children", ok(tooMany)}}, "POST /v2/assets/f-1/children"},
  };
  for (const auto& u : uploadCases) {
    SCOPED_TRACE(u.lastRequest);
    serve(u.routes);
    const auto r = run({"-upload", "-filename=" + file.string(), "-folder_asset=f-1", "-parent_asset=old"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(requests().back(), u.lastRequest);
  }
}

// The asset is made for the file as it was when its size was taken: a file
// written to after that (before its first chunk, or between two) is not
// sent as if it were that file, and the run fails.
TEST_F(FrameIoTransfer, ASourceWrittenToWhileItIsSentFailsTheUpload) {
  const fs::path file = work_ / "clip.mov";
  const auto growing = [&](const std::string& body) {
    return "{\"status\": 200, \"body\": " + vorlan::frameio::jsonString(body) +
           ", \"grow\": " + vorlan::frameio::jsonString(file.string()) + "}";
  };
  const struct {
    Routes routes;
    std::string lastRequest;
  } cases[] = {
      {{{"POST /v2/assets/f-1/children", growing(uploads(2))}}, "POST /v2/assets/f-1/children"},
      {{{"POST /v2/assets/f-1/children", ok(uploads(2))}, {"PUT /upload/1", growing("")}}, "PUT /upload/1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastRequest);
    fx::writeFile(file, "0123456789");
    serve(c.routes);
    const auto r = run({"-upload", "-filename=" + file.string(), "-folder_asset=f-1", "-parent_asset=old"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(requests().back(), c.lastRequest);
    EXPECT_NE(r.err.find("changed while it was sent"), std::string::npos) << r.err;
  }
}

TEST_F(FrameIoTransfer, AChunkAnswerThatNeverEndsEndsTheRun) {
  const fs::path file = work_ / "clip.mov";
  fx::writeFile(file, "0123456789");
  serve({{"POST /v2/assets/f-1/children", ok(uploads(2))}, {"PUT /upload/1", R"({"endless": true})"}});
  const auto r = run({"-upload", "-filename=" + file.string(), "-folder_asset=f-1"}, std::chrono::seconds(30));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(requests().back(), "PUT /upload/1");
}

// A download killed while its bytes come in (a stopped job's SIGKILL to the
// tool's group) leaves no hidden part in the target folder for a folder
// watch to take up.
TEST_F(FrameIoTransfer, ADownloadKilledWhileItsBytesComeLeavesNoPart) {
  const fs::path target = work_ / "in";
  serve({{"GET /v2/assets/a-1", ok(R"({"name": "clip.mov", "original": "{storage}/media/clip"})")},
         {"GET /media/clip", R"({"endless": true})"}});
  const pid_t pid = fx::startInOwnGroup(
      kTool, {"-download", "-asset_id=a-1", "-target_folder=" + target.string()},
      fx::environmentWith({{"SSL_CERT_FILE", (certs_ / "ca.pem").string()},
                           {"VORLAN_FRAMEIO_API", "https://127.0.0.1:" + apiPort_},
                           {"VORLAN_FRAMEIO_PAUSE_MS", "0"},
                           {"VORLAN_OPT_TOKEN", kToken}}));
  ASSERT_GT(pid, 0);
  const auto settled = [&](bool wantEmpty) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      const bool empty = !fs::exists(target, error) || fs::is_empty(target, error);
      if (empty == wantEmpty) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  const bool partWritten = settled(false);
  ::kill(-pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(partWritten);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(settled(true));
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(target, error)) ADD_FAILURE() << entry.path();
}

TEST_F(FrameIoTransfer, APeerThatDoesNotVerifyGetsNoToken) {
  const fs::path file = work_ / "clip.mov";
  fx::writeFile(file, "abc");
  for (const char* cert : {"wrong", "self"}) {
    SCOPED_TRACE(cert);
    serve({{"POST /v2/assets/f-1/children", ok(uploads(1))}}, cert);
    EXPECT_EQ(run({"-upload", "-filename=" + file.string(), "-folder_asset=f-1"}).code, 1);
    EXPECT_TRUE(seen().empty());
  }
}

TEST(FrameIoNames, TheLastElementOnlyAndNothingThatLeavesTheFolder) {
  using vorlan::frameio::downloadName;
  EXPECT_EQ(downloadName("../clip.mov"), "clip.mov");
  EXPECT_EQ(downloadName("a\\b\\clip.mov"), "clip.mov");
  EXPECT_EQ(downloadName("clip.mov"), "clip.mov");
  for (const char* refused : {"", ".", "..", "a/..", "a/", "x\\.."}) EXPECT_EQ(downloadName(refused), std::nullopt) << refused;
  EXPECT_EQ(vorlan::frameio::targetPath("/in//sub/", "clip.mov"), "/in/sub/clip.mov");
  EXPECT_EQ(vorlan::frameio::targetPath("D:\\in", "clip.mov"), "D:\\in/clip.mov");
  EXPECT_EQ(vorlan::frameio::jsonString("\t\"q\"\\ \x01 \xff \xe2\x80\xa8 <&>"),
            "\"\\t\\\"q\\\"\\\\ \\u0001 \\ufffd \\u2028 \\u003c\\u0026\\u003e\"");
  EXPECT_EQ(vorlan::frameio::jsonString("/a \xff\xe9 <\xe2\x80\xa8", vorlan::StrayBytes::lowSurrogates),
            "\"/a \\udcff\\udce9 \\u003c\\u2028\"");
}

}  // namespace

namespace {

TEST(FrameIoTimeouts, AnApiThatNeverAnswersEndsTheRun) {
  // Listening, never accepting: the handshake waits for the idle limit.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 8), 0);
  socklen_t length = sizeof address;
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  fx::RunOptions options;
  options.env = {{"VORLAN_FRAMEIO_API", "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port))},
                 {"VORLAN_TRANSFER_IDLE_TIMEOUT_MS", "300"},
                 {"VORLAN_FRAMEIO_PAUSE_MS", "0"}};
  options.timeout = std::chrono::seconds(20);
  const auto r = fx::runProgram(kTool, {"-download", "-asset_id=a", "-target_folder=/tmp", "-token=t"}, options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.code, 1);
  close(silent);
}

}  // namespace
