// vorlan_avid_interplay_checkin against a local stand-in for the Interplay
// Assets web service (Python, 127.0.0.1, plain or TLS with a test
// authority). The OP-Atom path runs on a stand-in engine beside a copy of
// the tool and on the real engine with a clip of our OP-Atom writer; the
// real engine judges the sources that are no OP-Atom clip.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <chrono>
#include <set>
#include <thread>

#include "vorlan/testsupport/background_program.h"
#include "vorlan/testsupport/file_size_limit.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "vorlan/testsupport/test_authority.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

const fs::path kTool = fx::distDir() / "plugins" / "vorlan_avid_interplay_checkin";
constexpr const char* kResponseLog = "avidInterplayCheckinResponse.log";
constexpr const char* kErrorLog = "avidInterplayCheckin.log";

class InterplayCheckin : public ::testing::Test {
 protected:

  void SetUp() override {
    // The stand-in engine answers every source as an OP-Atom clip.
    fs::create_directories(bin_);
    fs::copy_file(kTool, bin_ / kTool.filename());
    fs::copy_file(fs::path(FAKE_ENGINE_DIR) / "libtrvcore.so", bin_ / "libtrvcore.so");
    fs::create_directories(clip_);
    aaf_.resize(100000);
    for (size_t i = 0; i < aaf_.size(); ++i) aaf_[i] = static_cast<char>(i * 7 + i / 251);
    fx::writeFile(clip_ / "Show01.aaf", aaf_);
    fs::create_directories(logs_);
  }

  // The service in a mode, with TLS when a certificate is named.
  std::unique_ptr<fx::BackgroundProgram> service(const std::string& mode, const std::string& cert = "",
                                                 const fs::path& record = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", INTERPLAY_TEST_SERVER, (record.empty() ? record_ : record).string(),
                                     (clip_ / "Show01.aaf").string(), mode};
    if (!cert.empty()) {
      argv.push_back((certs_ / (cert + ".pem")).string());
      argv.push_back((certs_ / (cert + ".key")).string());
    }
    return std::make_unique<fx::BackgroundProgram>(argv);
  }

  static std::vector<std::string> args(const std::string& filename, const std::string& url) {
    return {"--filename=" + filename, "--username=editor", "--password=p\xc3\xa4ss", "--uri=interplay://ws/Projects/Show",
            "--url=" + url, "--root=/media"};
  }

  fx::RunResult run(const std::vector<std::string>& a, const fs::path& tool, std::map<std::string, std::string> env = {}) {
    fx::RunOptions options;
    options.home = work_.path();
    options.workingDir = logs_;
    options.env = {{"VORLAN_INTERPLAY_WAIT_MS", "0"},
                   {"VORLAN_FAKE_FILEINFO", "getWrapper=4"},
                   {"VORLAN_FAKE_ENGINE_LOG", (work_ / "engine.log").string()},
                   {"SSL_CERT_FILE", (certs_ / "ca.pem").string()}};
    for (auto& [k, v] : env) options.env[k] = v;
    return fx::runProgram(tool, a, options);
  }
  fx::RunResult runStandIn(const std::vector<std::string>& a, std::map<std::string, std::string> env = {}) {
    return run(a, bin_ / kTool.filename(), std::move(env));
  }

  Poco::JSON::Object::Ptr record() const {
    if (!fs::exists(record_)) return nullptr;
    return Poco::JSON::Parser().parse(fx::readFile(record_)).extract<Poco::JSON::Object::Ptr>();
  }
  bool hasLog(const char* name) const { return fs::exists(logs_ / name); }
  std::string log(const char* name) const { return hasLog(name) ? fx::readFile(logs_ / name) : ""; }
  void clearLogs() const {
    for (const auto& e : fs::directory_iterator(logs_)) fs::remove(e.path());
    fs::remove(record_);
  }

  const fs::path& certs_ = fx::standardTestAuthority();
  fx::TempDir work_;
  fs::path bin_ = work_ / "bin", clip_ = work_ / "Show01", logs_ = work_ / "logs", record_ = work_ / "request.json";
  std::string aaf_;
};

TEST_F(InterplayCheckin, TheClipsAafGoesToCheckInAafWithTheCredentials) {
  const auto server = service("ok");
  const std::string url = "http://127.0.0.1:" + server->firstLine() + "/services/Assets";
  const auto r = runStandIn(args(clip_.string(), url));
  ASSERT_EQ(r.code, 0) << r.err << log(kErrorLog);
  EXPECT_EQ(r.err, clip_.string());
  EXPECT_EQ(r.out, "");
  const auto seen = record();
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->has("error")) << seen->getValue<std::string>("error");
  EXPECT_EQ(seen->getValue<std::string>("path"), "/services/Assets");
  EXPECT_EQ(seen->getValue<std::string>("version"), "HTTP/1.1");
  EXPECT_EQ(seen->getValue<std::string>("soapAction"), "\"\"");
  EXPECT_EQ(seen->getValue<std::string>("contentType"), "text/xml; charset=utf-8");
  EXPECT_TRUE(seen->getValue<bool>("envelope"));
  EXPECT_EQ(seen->getValue<std::string>("mustUnderstand"), "1");
  EXPECT_EQ(seen->getValue<std::string>("username"), "editor");
  EXPECT_EQ(seen->getValue<std::string>("password"), "p\xc3\xa4ss");
  EXPECT_EQ(seen->getValue<std::string>("uri"), "interplay://ws/Projects/Show");
  EXPECT_TRUE(seen->getValue<bool>("aafMatches"));
  EXPECT_EQ(seen->getArray("bodyChildren")->size(), 2u);
  const auto lint = fx::runProgram("/usr/bin/xmllint", {"--noout", record_.string() + ".xml"});
  EXPECT_EQ(lint.code, 0) << lint.err;
  EXPECT_EQ(log(kResponseLog).rfind("HTTP/1.", 0), 0u) << log(kResponseLog);
  EXPECT_NE(log(kResponseLog).find("CheckInAAFResponse"), std::string::npos);
  EXPECT_FALSE(hasLog(kErrorLog));

  // The password may come from the environment instead.
  clearLogs();
  auto noPassword = args(clip_.string(), url);
  noPassword.erase(noPassword.begin() + 2);
  EXPECT_EQ(runStandIn(noPassword, {{"VORLAN_OPT_PASSWORD", "from env"}}).code, 0);
  EXPECT_EQ(record()->getValue<std::string>("password"), "from env");
}

TEST_F(InterplayCheckin, AnswersOtherThanSuccessAreFailedCheckIns) {
  const struct {
    const char* mode;
    bool responseLog;
    const char* errorText;  // in the error log
  } cases[] = {
      {"errors", true, "folder is locked"},
      {"fault", true, "check-in refused"},
      {"nobody", true, "no CheckInAAFResponse"},
      {"http500", true, "500"},
      {"ok400", true, "HTTP status 400"},
      {"ok500", true, "HTTP status 500"},
      {"404", false, "404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    clearLogs();
    const auto server = service(c.mode);
    const auto r = runStandIn(args(clip_.string(), "http://127.0.0.1:" + server->firstLine() + "/assets"));
    EXPECT_EQ(r.code, 10);
    EXPECT_EQ(r.err, clip_.string());
    EXPECT_TRUE(record());
    EXPECT_EQ(hasLog(kResponseLog), c.responseLog);
    EXPECT_NE(log(kErrorLog).find(c.errorText), std::string::npos) << log(kErrorLog);
    if (c.responseLog) {
      EXPECT_EQ(log(kResponseLog).rfind("HTTP/1.", 0), 0u) << log(kResponseLog);
    }
  }
}

// The response log follows the final answer: an interim "100 Continue"
// before it is no answer of its own, and an answer without a body other
// than a 200 is not read.
TEST_F(InterplayCheckin, TheResponseLogFollowsTheFinalAnswer) {
  const struct {
    const char* mode;
    int code;
    bool responseLog;
  } cases[] = {{"continue", 0, true}, {"202", 10, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    clearLogs();
    const auto server = service(c.mode);
    const auto r = runStandIn(args(clip_.string(), "http://127.0.0.1:" + server->firstLine() + "/assets"));
    EXPECT_EQ(r.code, c.code) << log(kErrorLog);
    EXPECT_EQ(hasLog(kResponseLog), c.responseLog);
    if (c.responseLog) {
      EXPECT_NE(log(kResponseLog).find("CheckInAAFResponse"), std::string::npos) << log(kResponseLog);
    }
  }
}

TEST_F(InterplayCheckin, AnAnswerPastItsBoundIsRefusedAndNotReadToItsEnd) {
  const auto server = service("huge");
  const auto r = runStandIn(args(clip_.string(), "http://127.0.0.1:" + server->firstLine() + "/assets"));
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(r.err, clip_.string());
  EXPECT_NE(log(kErrorLog).find("max message length exceeded"), std::string::npos) << log(kErrorLog);
  // The service says how far its answer got once its last write has ended.
  const fs::path sent = record_.string() + ".sent";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(sent) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(sent));
  EXPECT_EQ(fx::readFile(sent), "cut");
}

// The address goes into the request line and the Host field as it is: one
// with a line break, a blank or another control character would add header
// lines of its own, so nothing is sent.
TEST_F(InterplayCheckin, AnAddressWithALineBreakOrABlankIsNeverSent) {
  const auto server = service("ok");
  const std::string url = "http://127.0.0.1:" + server->firstLine() + "/assets";
  for (const std::string& bad : {url + "\r\nX-Injected:yes", url + "\rX-Injected:yes", url + "\nX-Injected:yes",
                                 url + " HTTP/1.0", url + "\t", "http://127.0.0.1\r\nX-Injected:yes:" +
                                 server->firstLine() + "/assets", url + "\x7f"}) {
    SCOPED_TRACE(bad);
    clearLogs();
    const auto r = runStandIn(args(clip_.string(), bad));
    EXPECT_EQ(r.code, 10);
    EXPECT_EQ(r.err, clip_.string());
    EXPECT_FALSE(record());
    EXPECT_FALSE(hasLog(kResponseLog));
    EXPECT_TRUE(hasLog(kErrorLog));
  }
}

// A log that cannot be written whole (the disk is full) is not put in place
// cut short: the logs of an earlier run stay as they were.
TEST_F(InterplayCheckin, ALogThatCannotBeWrittenWholeIsNotPutInPlace) {
  const auto server = service("fault");
  const std::string url = "http://127.0.0.1:" + server->firstLine() + "/assets";
  ASSERT_EQ(runStandIn(args(clip_.string(), url)).code, 10);
  const std::string response = log(kResponseLog), error = log(kErrorLog);
  ASSERT_GT(response.size(), 64u);
  ASSERT_GT(error.size(), 64u);
  for (const char* name : {kResponseLog, kErrorLog}) fx::writeFile(logs_ / name, "earlier run");
  fx::RunResult r;
  {
    const fx::FileSizeLimit full(64);
    r = runStandIn(args(clip_.string(), url));
  }
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(log(kResponseLog), "earlier run");
  EXPECT_EQ(log(kErrorLog), "earlier run");
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(logs_)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 2u);  // no temporary names left behind
  // With room for them, both logs are written whole again.
  EXPECT_EQ(runStandIn(args(clip_.string(), url)).code, 10);
  EXPECT_EQ(log(kResponseLog).size(), response.size());
  EXPECT_EQ(log(kErrorLog), error);
}

TEST_F(InterplayCheckin, RunsSideBySideNeverMixTheirLogs) {
  const auto fault = service("fault", "", work_ / "fault.json");
  const auto broken = service("http500", "", work_ / "broken.json");
  const auto url = [](const std::unique_ptr<fx::BackgroundProgram>& s) {
    return "http://127.0.0.1:" + s->firstLine() + "/assets";
  };
  std::set<std::string> alone;
  for (const auto* s : {&fault, &broken}) {
    clearLogs();
    ASSERT_EQ(runStandIn(args(clip_.string(), url(*s))).code, 10);
    alone.insert(log(kErrorLog));
  }
  ASSERT_EQ(alone.size(), 2u);
  for (int round = 0; round < 5; ++round) {
    clearLogs();
    std::thread first([&] { runStandIn(args(clip_.string(), url(fault))); });
    runStandIn(args(clip_.string(), url(broken)));
    first.join();
    EXPECT_EQ(alone.count(log(kErrorLog)), 1u) << log(kErrorLog);
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(logs_)) entries += e.is_regular_file();
    EXPECT_EQ(entries, 2u);  // the two logs, no temporary names left behind
  }
}

TEST_F(InterplayCheckin, NothingIsSentWhereThePeerOrTheAafFails) {
  // A port that is bound but not listening refuses connections.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t size = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/assets";
  // One that listens and never answers.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in silentAddr{};
  silentAddr.sin_family = AF_INET;
  silentAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(silent, reinterpret_cast<sockaddr*>(&silentAddr), sizeof silentAddr);
  listen(silent, 4);
  size = sizeof silentAddr;
  getsockname(silent, reinterpret_cast<sockaddr*>(&silentAddr), &size);
  const std::string stalled = "http://127.0.0.1:" + std::to_string(ntohs(silentAddr.sin_port)) + "/assets";
  fx::writeFile(work_ / "Show01_v1.mxf", "one file of a clip");
  fs::create_directories(work_ / "Folded" / "Folded.aaf");
  // A kernel attribute file claims 4096 bytes and holds a few.
  fs::create_directories(work_ / "Short");
  fs::create_symlink("/sys/devices/system/cpu/online", work_ / "Short" / "Short.aaf");
  // A sparse AAF past the largest length one message can carry.
  fs::create_directories(work_ / "Huge");
  fx::writeFile(work_ / "Huge" / "Huge.aaf", "");
  fs::resize_file(work_ / "Huge" / "Huge.aaf", uint64_t{1} << 31);

  const struct {
    const char* what;
    const char* cert;  // the service's, "" for none
    std::string source;
    bool errorLog;
  } cases[] = {
      {"connection refused", "", clip_.string(), true},
      {"service never answers", "", clip_.string(), true},
      {"empty url", "", clip_.string(), true},
      {"untrusted certificate", "self", clip_.string(), true},
      {"certificate for another name", "wrong", clip_.string(), true},
      {"a single mxf file: its AAF lies beneath it", "good", (work_ / "Show01_v1.mxf").string(), false},
      {"a trailing separator: the AAF is \".aaf\"", "good", clip_.string() + "/", false},
      {"the AAF is a folder", "good", (work_ / "Folded").string(), false},
      {"the AAF reads short of its length", "good", (work_ / "Short").string(), false},
      {"the AAF is too long for one message", "good", (work_ / "Huge").string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clearLogs();
    std::unique_ptr<fx::BackgroundProgram> server;
    std::string url = std::string(c.what) == "empty url" ? "" : refused;
    if (std::string(c.what) == "service never answers") url = stalled;
    if (*c.cert) {
      server = service("ok", c.cert);
      url = "https://127.0.0.1:" + server->firstLine() + "/assets";
    }
    const auto r = runStandIn(args(c.source, url), {{"VORLAN_INTERPLAY_TRANSFER_TIMEOUT_S", "1"}});
    EXPECT_EQ(r.code, 10) << r.err;
    EXPECT_EQ(r.err, c.source);
    EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes on standard output";
    EXPECT_FALSE(record());
    EXPECT_FALSE(hasLog(kResponseLog));
    EXPECT_EQ(hasLog(kErrorLog), c.errorLog) << log(kErrorLog);
  }
  close(fd);
  close(silent);

  // Verified TLS carries the check-in.
  clearLogs();
  const auto server = service("ok", "good");
  const auto r = runStandIn(args(clip_.string(), "https://127.0.0.1:" + server->firstLine() + "/assets"));
  EXPECT_EQ(r.code, 0) << log(kErrorLog);
  ASSERT_TRUE(record());
  EXPECT_TRUE(record()->getValue<bool>("aafMatches"));
  // And the trailing separator's ".aaf" is sent when it is there.
  clearLogs();
  fx::writeFile(clip_ / ".aaf", aaf_);
  EXPECT_EQ(runStandIn(args(clip_.string() + "/", "https://127.0.0.1:" + server->firstLine() + "/a")).code, 0);
  EXPECT_TRUE(record()->getValue<bool>("aafMatches"));
}

TEST_F(InterplayCheckin, TheRealEngineJudgesTheSource) {
  const fs::path mov = fx::fixture(fx::recipes::proresMovWithTimecode(2));
  const fs::path text = work_ / "notes.txt";
  fx::writeFile(text, "not media\n");
  const fs::path lonely = work_ / "alone" / kTool.filename();
  fs::create_directories(lonely.parent_path());
  fs::copy_file(kTool, lonely);
  auto without = [&](const std::string& name) {
    auto a = args(mov.string(), "http://127.0.0.1:9/");
    std::erase_if(a, [&](const std::string& s) { return s.rfind("--" + name + "=", 0) == 0; });
    return a;
  };
  const struct {
    const char* what;
    std::vector<std::string> args;
    fs::path tool;
    vorlan::ToolExitCode code;
    std::string err;
  } cases[] = {
      {"missing", args((work_ / "gone").string(), ""), kTool, 5, (work_ / "gone").string()},
      {"a text file", args(text.string(), ""), kTool, 5003, text.string()},
      {"an ffmpeg MOV", args(mov.string(), ""), kTool, 8, mov.string()},
      {"no engine library", args(mov.string(), ""), lonely, 7, mov.string()},
      {"help", {"--help"}, kTool, 1, ""},
      {"no root", without("root"), kTool, 78, "?"},
      {"no username", without("username"), kTool, 70, "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run(c.args, c.tool);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.err != "?") {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(hasLog(kErrorLog));
    EXPECT_FALSE(hasLog(kResponseLog));
  }
}

TEST_F(InterplayCheckin, TheRealEngineChecksInAClipFolderOfOurWriterWithItsAaf) {
  // The clip folder and its AAF as the OP-Atom writer makes them (through
  // the rewrap tool), named alike as the tool expects.
  const fs::path movie = fx::fixture(
      {"dnxhd_tc.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t",
        "0.4", "-ac", "2", "-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-c:a", "pcm_s24le", "-timecode",
        "10:00:00:00"}});
  const fs::path made = work_ / "made";
  fs::create_directories(made);
  const auto rewrap = fx::runProgram(fx::distDir() / "plugins" / "vorlan_rewrap",
                                     {"--source=" + movie.string(), "--targetDirectory=" + made.string(),
                                      "--filenamePattern=Take7", "-cbr=0", "--dstWrapper=opAtom MXF",
                                      "--root=" + movie.parent_path().string()},
                                     {.home = work_.path(), .workingDir = work_.path()});
  ASSERT_EQ(rewrap.code, 0) << rewrap.err;
  const fs::path folder = made / "Take7";
  const fs::path aaf = folder / "Take7.aaf";
  ASSERT_TRUE(fs::exists(aaf));
  fx::BackgroundProgram server({"/usr/bin/python3", INTERPLAY_TEST_SERVER, record_.string(), aaf.string(), "ok"});
  const std::string url = "http://127.0.0.1:" + server.firstLine() + "/services/Assets";
  const auto r = run(args(folder.string(), url), kTool);
  ASSERT_EQ(r.code, 0) << r.err << log(kErrorLog);
  EXPECT_EQ(r.err, folder.string());
  const auto seen = record();
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->has("error"));
  EXPECT_TRUE(seen->getValue<bool>("aafMatches"));
  EXPECT_EQ(seen->getValue<std::string>("uri"), "interplay://ws/Projects/Show");
  EXPECT_FALSE(hasLog(kErrorLog));

  // One track file of the clip is a clip for the engine too, but its AAF
  // would lie beneath it: the check-in fails and sends nothing.
  clearLogs();
  const fs::path track = folder / "Take7_V01.mxf";
  const auto single = run(args(track.string(), url), kTool);
  EXPECT_EQ(single.code, 10) << single.err;
  EXPECT_FALSE(record());
}

}  // namespace
