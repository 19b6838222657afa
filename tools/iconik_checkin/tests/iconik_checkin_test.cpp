// vorlan_iconik_checkin against a local stand-in for iconik's API and
// storage (Python, TLS with the test authority): the requests byte for
// byte, both logins, the streamed PUT, and the exit table.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "vorlan/testsupport/background_program.h"
#include "vorlan/testsupport/not_regular_files.h"
#include "vorlan/testsupport/stand_in_requests.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "vorlan/testsupport/test_authority.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

// The tool runs as a child process, so the tests judge it only by its exit code, its two output
// streams and the requests the server recorded.
const fs::path kTool = fx::distDir() / "plugins" / "vorlan_iconik_checkin";
// Holds a blank and a two-byte UTF-8 letter: 9 characters, 10 bytes. The login body must carry
// these bytes unescaped. The letter after \xb6 is no hex digit, so the escape ends where it
// should.
constexpr const char* kPassword = "pa55 w\xc3\xb6rd";

using Seen = vorlan::test::StandInRequest;

// A test calls serve() first, then run(), then reads seen() or steps(). run() dereferences
// server_, which is null until serve() has been called.
class IconikCheckin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed seed gives the same bytes on each run. The length 300000 comes back in the
    // expected "size" member and in the PUT's Content-Length, so change them together.
    std::mt19937 random(5);
    std::string data(300000, '\0');
    for (char& c : data) c = static_cast<char>(random());
    fx::writeFile(file_, data);
  }

  // `answers` is a JSON object keyed by step name that overrides the server's usual answer to that
  // step; "{}" overrides nothing. `cert` picks the certificate and key pair. A repeated call
  // replaces the server, and the new one is constructed before the old one is destroyed.
  void serve(const std::string& answers = "{}", const std::string& cert = "good") {
    server_ = std::make_unique<fx::BackgroundProgram>(std::vector<std::string>{
        "/usr/bin/python3", ICONIK_TEST_SERVER, (work_ / "record.json").string(), (work_ / "uploaded").string(),
        (certs_ / (cert + ".pem")).string(), (certs_ / (cert + ".key")).string(), answers});
  }

  fx::RunResult run(std::vector<std::string> args, bool passwordInEnvironment = true,
                    std::chrono::milliseconds timeout = fx::RunOptions{}.timeout) {
    fx::RunOptions options;
    options.timeout = timeout;
    // The certificate file makes the test authority the trusted one. The server's first output
    // line is its port, so the address is known only once it is up.
    options.env = {{"SSL_CERT_FILE", (certs_ / "ca.pem").string()},
                   {"VORLAN_ICONIK_API", "https://127.0.0.1:" + server_->firstLine()}};
    if (passwordInEnvironment) options.env["VORLAN_OPT_PASSWORD"] = kPassword;
    auto r = fx::runProgram(kTool, args, options);
    // Each run made through this helper also checks that the password shows on neither stream and
    // no "token-" value on standard error. These are EXPECTs, so the caller still gets its result.
    EXPECT_EQ(r.out.find(kPassword), std::string::npos);
    EXPECT_EQ(r.err.find(kPassword), std::string::npos);
    EXPECT_EQ(r.err.find("token-"), std::string::npos);
    return r;
  }

  // The order matters to TheExitTable: it replaces element 0 to change the file and pops the last
  // element to drop the domain.
  std::vector<std::string> args(const std::string& domain = "") const {
    return {"--filename=" + file_.string(), "--username=editor@example.com", "--root=/media",
            "--filenamePattern=[filename]", "--domain=" + domain};
  }

  // Reads the record file anew on each call, so a result taken before a run does not show that
  // run's requests.
  std::vector<Seen> seen() const { return vorlan::test::readStandInRequests(work_ / "record.json"); }

  std::vector<std::string> steps() const {
    std::vector<std::string> names;
    for (const auto& s : seen()) names.push_back(s.field("step"));
    return names;
  }

  const fs::path& certs_ = fx::standardTestAuthority();
  fx::TempDir work_;
  // The blank in the name has to survive into the asset title, the file set name and
  // "original_name".
  fs::path file_ = work_ / "Clip 01.mov";
  // Declared last, so it is destroyed first, while the directory holding its record and upload
  // files still exists.
  std::unique_ptr<fx::BackgroundProgram> server_;
};

TEST_F(IconikCheckin, TheEightStepsCarryTheirBodiesAndHeaders) {
  serve();
  const auto r = run(args());
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_EQ(r.err, file_.string());
  EXPECT_EQ(r.out, "");
  const auto all = seen();
  // Nine requests: the login and the eight steps after it. This is an ASSERT because the loop
  // below indexes the nine-row table by request number.
  ASSERT_EQ(all.size(), 9u);
  const std::string api = "127.0.0.1:" + server_->firstLine();
  // Rows stand in sending order, and bodies are compared as text, so the order of the JSON members
  // counts too. The ids in later paths and bodies, such as asset-1 and set-1, are those the server
  // gave in earlier answers.
  const struct {
    const char* step;
    const char* method;
    std::string path;
    std::string body;
  } expected[] = {
      {"login", "POST", "/API/auth/v1/auth/simple/login/",
       std::string("{\"email\":\"editor@example.com\",\"password\":\"") + kPassword + "\"}"},
      {"asset", "POST", "/API/assets/v1/assets/?apply_default_acls=true", "{\"title\":\"Clip 01.mov\",\"type\":\"ASSET\"}"},
      {"format", "POST", "/API/files/v1/assets/asset-1/formats/",
       "{\"metadata\":[{\"internet_media_type\":\"\"}],\"name\":\"ORIGINAL\"}"},
      {"file_set", "POST", "/API/files/v1/assets/asset-1/file_sets/",
       "{\"format_id\":\"format-1\",\"name\":\"Clip 01.mov\",\"base_dir\":\"\",\"component_ids\":[]}"},
      {"file", "POST", "/API/files/v1/assets/asset-1/files/",
       "{\"format_id\":\"format-1\",\"directory_path\":\"\",\"file_set_id\":\"set-1\",\"original_name\":\"Clip "
       "01.mov\",\"type\":\"FILE\",\"size\":300000,\"storage_id\":\"storage-1\"}"},
      {"start", "POST", "/upload/session?name=clip", ""},
      {"put", "PUT", "/upload/data?upload_id=u-1", ""},
      {"close", "PATCH", "/API/files/v1/assets/asset-1/files/file-1/", "{\"progress_processed\":100,\"status\":\"CLOSED\"}"},
      {"keyframes", "POST", "/API/files/v1/assets/asset-1/files/file-1/keyframes/",
       "{\"priority\":5,\"set_as_custom_keyframe\":true,\"use_storage_transcode_ignore_pattern\":true}"},
  };
  for (size_t i = 0; i < all.size(); ++i) {
    const Seen& s = all[i];
    SCOPED_TRACE(expected[i].step);
    EXPECT_EQ(s.field("step"), expected[i].step);
    EXPECT_EQ(s.field("method"), expected[i].method);
    EXPECT_EQ(s.field("path"), expected[i].path);
    EXPECT_EQ(s.field("body"), expected[i].body);
    // HTTP/1.0 closes the connection after an answer unless the client asks otherwise, hence the
    // Keep-Alive header checked with it.
    EXPECT_EQ(s.field("version"), "HTTP/1.0");
    EXPECT_EQ(s.header("Connection"), "Keep-Alive");
    EXPECT_EQ(s.header("Host"), api);
    // The two transfer requests go to the storage address iconik handed out, so they must not
    // carry the session's App-ID and token. The login has no session yet and carries none either.
    const bool transfer = s.field("step") == "start" || s.field("step") == "put";
    const bool session = !transfer && s.field("step") != "login";
    EXPECT_EQ(s.header("App-ID"), session ? "app-1" : "<none>");
    EXPECT_EQ(s.header("Auth-Token"), session ? "token-1" : "<none>");
    EXPECT_EQ(s.header("Authorization"), "<none>");
    if (!transfer) {
      EXPECT_EQ(s.header("Content-Type"), "application/json");
      EXPECT_EQ(s.header("Accept"), "application/json");
      // The length counts bytes, not characters: in the login body the password adds 10, not 9.
      EXPECT_EQ(s.header("Content-Length"), std::to_string(s.field("body").size()));
    }
  }
  // Indexes 5 and 6 are the "start" and "put" rows of the table above.
  EXPECT_EQ(all[5].header("x-goog-resumable"), "start");
  EXPECT_EQ(all[5].header("Content-Length"), "0");
  EXPECT_EQ(all[6].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(all[6].header("Content-Length"), "300000");
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 300000-byte contents.
  EXPECT_TRUE(fx::readFile(work_ / "uploaded") == fx::readFile(file_));
}

TEST_F(IconikCheckin, AnAccountOfSeveralDomainsLogsInWithTheNamedOne) {
  // The body is JSON text inside a JSON string, hence the escaped quotes. It offers "other" (d0)
  // and "studio" twice (d1, d2), so the lookup has to settle a duplicate.
  const std::string first =
      R"({"login": {"body": "{\"token\": \"temp-1\", \"auth_system_domains\": [{\"system_domain_name\": \"other\", )"
      R"(\"system_domain_id\": \"d0\"}, {\"system_domain_name\": \"studio\", \"system_domain_id\": \"d1\"}, )"
      R"({\"system_domain_name\": \"studio\", \"system_domain_id\": \"d2\"}]}"}})";
  // "studio" takes the first match, d1, not d2. "Studio" differs in one letter's case and matches
  // no entry, yet the second login is still sent and the check-in succeeds. The last row has a
  // token but no domain list at all.
  const struct {
    std::string answers;
    std::string domain;
    std::string domainId;
  } cases[] = {
      {first, "studio", "d1"},
      {first, "Studio", ""},
      {first, "", ""},
      {R"({"login": {"body": "{\"token\": \"temp-1\"}"}})", "studio", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    serve(c.answers);
    const auto r = run(args(c.domain));
    ASSERT_EQ(r.code, 0) << r.out;
    const auto all = seen();
    // Guards the indexes 1 and 2 used below: the second login and the asset request.
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[1].field("step"), "multidomain");
    EXPECT_EQ(all[1].field("body"), "{\"email\":\"editor@example.com\",\"system_domain_id\":\"" + c.domainId + "\"}");
    // The first answer's token serves only for the second login; the asset request then carries
    // the app id and token of the second answer.
    EXPECT_EQ(all[1].header("Temp-Auth-Token"), "temp-1");
    EXPECT_EQ(all[2].header("App-ID"), "app-2");
    EXPECT_EQ(all[2].header("Auth-Token"), "token-2");
  }
}

TEST_F(IconikCheckin, AZeroByteFileIsAnnouncedAndSentEmpty) {
  // Replaces the 300000 bytes SetUp wrote before the tool looks at the file.
  fx::writeFile(file_, "");
  serve();
  const auto r = run(args());
  ASSERT_EQ(r.code, 0) << r.out;
  const auto all = seen();
  // The comma belongs to the search: it shows that the number ends after the 0.
  EXPECT_NE(all[4].field("body").find("\"size\":0,"), std::string::npos);
  EXPECT_EQ(all[6].header("Content-Length"), "0");
  EXPECT_EQ(fx::readFile(work_ / "uploaded"), "");
}

TEST_F(IconikCheckin, TheExitTable) {
  serve();
  {
    auto help = args();
    help.push_back("--help");
    // Help wins over missing options: no file name, user name or root is given, and the exit code
    // is still 1, not 78.
    const auto r = run({"--help", "--domain=x"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("iconik username"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
  {
    auto noDomain = args();
    // Drops --domain altogether. An option given with an empty value is accepted, but a missing
    // one is a bad command line.
    noDomain.pop_back();
    EXPECT_EQ(run(noDomain).code, 78);
  }
  {
    const auto r = run(args(), false);  // no password anywhere
    EXPECT_EQ(r.code, 13);
    // rfind from position 0 is a "starts with" test. The path is written without a line end, so
    // the message follows directly on the same line.
    EXPECT_EQ(r.err.rfind(file_.string() + "Username and password must be specified", 0), 0u) << r.err;
  }
  // Covers the three runs above, which share one server: none of them may reach iconik. It has to
  // stand before the loop below starts new servers.
  EXPECT_TRUE(seen().empty());
  // A file that cannot be sent fails before anything is made at iconik.
  {
    const fs::path others = work_ / "others";
    // Also creates `others` itself, before the helper is given that directory.
    fs::create_directories(others / "folder.mov");
    std::vector<fx::NotRegularFile> unsendable = fx::makeNotRegularFiles(others);
    unsendable.push_back({"missing", work_ / "none.mov"});
    unsendable.push_back({"folder", others / "folder.mov"});
    for (const fx::NotRegularFile& f : unsendable) {
      SCOPED_TRACE(f.what);
      serve();
      auto a = args();
      a[0] = "--filename=" + f.path.string();
      // The limit turns an open that blocks on one of these files into a failed check instead of a
      // hung test.
      const auto r = run(a, true, std::chrono::seconds(30));
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.code, 4);
      EXPECT_EQ(r.err, f.path.string());
      // The file is checked after the login and before the asset is created, so the login is the
      // only request.
      EXPECT_EQ(steps(), std::vector<std::string>{"login"});
    }
  }
  // A refused login answer gives 12, not 4. In the last row the second answer has a token but no
  // app id.
  const struct {
    std::string answers;
    std::string outText;  // on standard output
  } logins[] = {
      {R"({"login": {"body": "{}"}})", "token"},
      {R"({"login": {"body": "[1]"}})", "JSON object"},
      {R"({"login": {"body": "not json"}})", ""},
      {R"({"login": {"body": "{\"token\": \"t\"}"}, "multidomain": {"body": "{\"token\": \"x\"}"}})", "Login failed"},
  };
  for (const auto& c : logins) {
    SCOPED_TRACE(c.answers);
    serve(c.answers);
    const auto r = run(args());
    EXPECT_EQ(r.code, 12);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(c.outText), std::string::npos) << r.out;
    // Exactly one line end: a failed login prints one line, whichever of the two steps failed.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  }
}

TEST_F(IconikCheckin, ErrorAnswersAndHostileValuesEndTheFlowWithFour) {
  // `steps` ends with the last request sent. An error status stops the flow at its own step; an
  // unfit value stops it before the request that would use it. For example, "PO ST" is no token,
  // so "start" is never sent, and "../../users" would leave the asset's path. A failure after the
  // upload, as in "close" or "keyframes", still gives 4. The server puts its own port in place of
  // {port}.
  const struct {
    std::string answers;
    std::vector<std::string> steps;  // what was sent
  } cases[] = {
      {R"({"start": {"status": 403}})", {"login", "asset", "format", "file_set", "file", "start"}},
      {R"({"put": {"status": 500}})", {"login", "asset", "format", "file_set", "file", "start", "put"}},
      {R"({"close": {"status": 500}})", {"login", "asset", "format", "file_set", "file", "start", "put", "close"}},
      {R"({"keyframes": {"status": 400}})",
       {"login", "asset", "format", "file_set", "file", "start", "put", "close", "keyframes"}},
      {R"({"asset": {"status": 500, "body": "{\"id\": \"a\"}"}})", {"login", "asset"}},
      {R"({"asset": {"body": "[{\"id\": \"a\"}]"}})", {"login", "asset"}},
      {R"({"asset": {"body": "{\"id\": null}"}})", {"login", "asset"}},
      {R"({"asset": {"body": "{\"id\": \"../../users\"}"}})", {"login", "asset"}},
      {R"({"asset": {"body": "{\"id\": \"a\\u0000b\"}"}})", {"login", "asset"}},
      {R"({"format": {"body": "{\"id\": \"f\"", "truncate": true}})", {"login", "asset", "format"}},
      {R"({"file": {"body": "{\"upload_method\": \"PO ST\", \"upload_url\": \"https://127.0.0.1:{port}/upload/session\", \"id\": \"f\"}"}})",
       {"login", "asset", "format", "file_set", "file"}},
      {R"({"file": {"body": "{\"upload_method\": \"POST\", \"upload_url\": \"http://127.0.0.1:{port}/upload/session\", \"id\": \"f\"}"}})",
       {"login", "asset", "format", "file_set", "file"}},
      {R"({"start": {"headers": {"Location": "http://127.0.0.1:{port}/upload/data"}}})",
       {"login", "asset", "format", "file_set", "file", "start"}},
      {R"({"start": {"headers": {}}})", {"login", "asset", "format", "file_set", "file", "start"}},
      {R"({"put": {"truncate": true}})", {"login", "asset", "format", "file_set", "file", "start", "put"}},
      // The source grows after its size was announced, or while it is sent.
      {R"({"start": {"append_to": ")" + file_.string() + R"("}})",
       {"login", "asset", "format", "file_set", "file", "start"}},
      {R"({"put": {"append_to": ")" + file_.string() + R"("}})",
       {"login", "asset", "format", "file_set", "file", "start", "put"}},
  };
  // The file is not rewritten between cases, so after the two append rows it stays longer than
  // 300000 bytes. Later runs still work because each announces the size it finds.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    serve(c.answers);
    const auto r = run(args());
    EXPECT_EQ(r.code, 4) << r.out;
    EXPECT_EQ(r.err, file_.string());
    EXPECT_EQ(steps(), c.steps);
  }
  // Numbers read as their text: an id of 5 is the asset "5".
  serve(R"({"asset": {"body": "{\"id\": 5}"}})");
  EXPECT_EQ(run(args()).code, 0);
  // Index 2 is the format request, the first whose path contains the asset id.
  EXPECT_EQ(seen()[2].field("path"), "/API/files/v1/assets/5/formats/");
  // An uncommon method is still a token and is sent as it is.
  serve(R"({"file": {"body": "{\"upload_method\": \"XSTART\", \"upload_url\": \"https://127.0.0.1:{port}/upload/session\", \"id\": \"f\"}"}})");
  EXPECT_EQ(run(args()).code, 0);
  EXPECT_EQ(seen()[5].field("method"), "XSTART");
}

TEST_F(IconikCheckin, AStorageAnswerThatNeverEndsEndsTheFlowWithFour) {
  const struct {
    const char* answers;
    const char* lastStep;
  } cases[] = {{R"({"start": {"endless": true}})", "start"}, {R"({"put": {"endless": true}})", "put"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    serve(c.answers);
    // The 30 s limit is below the 60 s allowed for a single send or receive, so that time-out
    // alone cannot end the run in time; the tool has to give up on the endless answer itself.
    const auto r = run(args(), true, std::chrono::seconds(30));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.err, file_.string());
    EXPECT_EQ(steps().back(), c.lastStep);
  }
}

TEST_F(IconikCheckin, APeerThatDoesNotVerifyGetsNoCredential) {
  // Both certificates fail verification during the TLS handshake, before any HTTP request is sent,
  // so the server records nothing and the failure counts as a login failure.
  for (const char* cert : {"wrong", "self"}) {
    SCOPED_TRACE(cert);
    serve("{}", cert);
    const auto r = run(args());
    EXPECT_EQ(r.code, 12);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(seen().empty());
  }
  serve();
  // Calls the program directly because run() always builds an https address. The certificate is
  // good again, so only the http scheme can cause the refusal.
  fx::RunOptions plain;
  plain.env = {{"VORLAN_ICONIK_API", "http://127.0.0.1:" + server_->firstLine()}, {"VORLAN_OPT_PASSWORD", kPassword}};
  EXPECT_EQ(fx::runProgram(kTool, args(), plain).code, 12);
  EXPECT_TRUE(seen().empty());
}

TEST_F(IconikCheckin, AStorageThatNeverAnswersTimesOut) {
  // Listens but never accepts. The kernel still completes the TCP connection from the backlog, so
  // the tool connects and then waits in the TLS handshake for bytes that never come.
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(silent, 8), 0);
  socklen_t length = sizeof address;
  // The port was bound as 0, so the system chose one; this reads it back for the upload address.
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  // Only the storage address points at the silent socket; the API requests up to "file" are
  // answered as usual.
  serve(R"({"file": {"body": "{\"upload_method\": \"POST\", \"upload_url\": \"https://127.0.0.1:)" +
        std::to_string(ntohs(address.sin_port)) + R"(/u\", \"id\": \"f\"}"}})");
  // Built by hand because run() cannot set the idle time-out. At 300 ms the tool ends well within
  // the 20 s limit; at the default 60 s it would not.
  fx::RunOptions options;
  options.env = {{"SSL_CERT_FILE", (certs_ / "ca.pem").string()},
                 {"VORLAN_ICONIK_API", "https://127.0.0.1:" + server_->firstLine()},
                 {"VORLAN_OPT_PASSWORD", kPassword},
                 {"VORLAN_TRANSFER_IDLE_TIMEOUT_MS", "300"}};
  options.timeout = std::chrono::seconds(20);
  const auto r = fx::runProgram(kTool, args(), options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.code, 4);
  // The "start" request went to the silent socket, so the server's record ends one step earlier.
  EXPECT_EQ(steps().back(), "file");
  // Closed only after the run: closing sooner would refuse or reset the connection, and no
  // time-out would be tested.
  close(silent);
}

}  // namespace
