#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string_view>

#include "vorlan/common/text_encoding.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/worker_factory.h"
#include "vorlan/testsupport/run_program.h"
#include "worker_test_support.h"

namespace vorlan::server::test {
namespace {

// list stays -1 when no child ran; 1 stands for the list filled by addNextUnsuccess.
struct EndpointRun {
  std::vector<vorlan::test::RecordedRequest> requests;
  int list = -1;  // 0 next, 2 nextAfterFail
  WorkerParams got;
  int32_t code = -1;
};

// One run of a call_endpoint job against a service that answers `status`.
// `before` acts on the worker before its run.
EndpointRun callOnce(const std::string& jobFields, const WorkerParams& params, int status = 200,
                     const std::function<void(IJobWorker&)>& before = {}) {
  vorlan::test::HttpRecorder service([status](const vorlan::test::RecordedRequest&) {
    return vorlan::test::RecordedReply{status, "X", "application/json", "{}"};
  });
  const std::string text = R"({"type":"call_endpoint","url":"127.0.0.1","port":")" +
                           std::to_string(service.port()) + R"(","path":"/processFile","method":"POST")" +
                           jobFields + "}";
  auto worker = createWorker(json(text));
  for (const auto& [key, value] : params) worker->setParam(key, value);
  RecordingWorker children[3];
  worker->addNext(&children[0]);
  worker->addNextUnsuccess(&children[1]);
  worker->addNextAfterFail(&children[2]);
  if (before) before(*worker);
  worker->run();
  EndpointRun run;
  run.requests = service.requests();
  run.code = worker->exitCode();
  for (int i = 0; i < 3; ++i)
    if (!children[i].runs.empty()) {
      run.list = i;
      run.got = children[i].runs.back();
    }
  return run;
}

// The double slash is deliberate input: the request body and the next job are both expected to get
// "/media/a.mov".
const WorkerParams kFile{{"filename", std::string("/media//a.mov")}, {"progress", 40}};

TEST(CallEndpointWorker, PostsTheFileAndRoutesByTheAnswer) {
  EndpointRun run = callOnce(R"(,"UUID":"u","protocol":"http")", kFile);
  ASSERT_EQ(run.requests.size(), 1u);
  EXPECT_EQ(run.requests[0].method, "POST");
  EXPECT_EQ(run.requests[0].target, "/processFile");
  EXPECT_EQ(run.requests[0].body, R"({"UUID":"u","filename":"/media/a.mov","progress":40})");
  EXPECT_EQ(run.list, 0);
  EXPECT_EQ(std::get<std::string>(run.got["filename"]), "/media/a.mov");
  EXPECT_EQ(std::get<int32_t>(run.got["result"]), 0);
  EXPECT_EQ(run.code, 0);

  // Only 200 counts as success here; even 201 and 204 lead to the after-fail list with result 1.
  for (int status : {201, 204, 500}) {
    run = callOnce(R"(,"UUID":"u","protocol":"http")", kFile, status);
    EXPECT_EQ(run.list, 2) << status;
    EXPECT_EQ(std::get<int32_t>(run.got["result"]), 1) << status;
  }
}

// A name is bytes: each byte that is no part of UTF-8 goes as its udcXX
// escape, which Python's reader takes back to the very byte (as the node
// and the server do), and the file goes on under its own name; valid
// UTF-8 goes as it is.
TEST(CallEndpointWorker, PostsTheNamesVeryBytes) {
  std::vector<std::string> names;
  for (int byte = 0x80; byte <= 0xff; ++byte) names.push_back("/m/a" + std::string(1, static_cast<char>(byte)) + ".mov");
  for (const char* cut : {"/m/\xe2\x82.mov", "/m/x\xf0\x9f\x98", "/m/\xc3", "/m/\xed\xa0\x80.mov"}) names.push_back(cut);
  const std::vector<std::string> utf8 = {"/m/caf\xc3\xa9.mov", "/m/cafe\xcc\x81.mov", "/m/\xf0\x9f\x98\x80.mov",
                                         "/m/\xe6\x97\xa5\xe6\x9c\xac.mxf"};
  names.insert(names.end(), utf8.begin(), utf8.end());
  std::string lines;  // each body, a tab, the name's bytes in hex
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const EndpointRun run =
        callOnce(R"(,"UUID":"u","protocol":"http")", {{"filename", name}, {"progress", 40}});
    ASSERT_EQ(run.requests.size(), 1u);
    const std::string& body = run.requests[0].body;
    for (size_t at = 0; at < body.size();) {
      const size_t length = utf8SequenceLength(std::string_view(body).substr(at));
      ASSERT_GT(length, 0u) << body;
      at += length;
    }
    EXPECT_EQ(parseToolLine(body)->getValue<std::string>("filename"), name);
    EXPECT_EQ(std::get<std::string>(run.got.at("filename")), name);
    char hex[3];
    lines += body + "\t";
    for (const char c : name) {
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
      lines += hex;
    }
    lines += "\n";
  }
  for (const std::string& name : utf8)
    EXPECT_NE(lines.find(R"({"UUID":"u","filename":")" + name + R"(","progress":40})"), std::string::npos) << name;
  vorlan::test::RunOptions options;
  options.stdinData = lines;
  const auto read = vorlan::test::runProgram(
      "/usr/bin/python3",
      {"-c",
       "import json, sys\n"
       "for line in sys.stdin.buffer:\n"
       "    body, name = line.decode('utf-8').rstrip('\\n').split('\\t')\n"
       "    got = json.loads(body)['filename'].encode('utf-8', 'surrogateescape')\n"
       "    assert got == bytes.fromhex(name), (body, name)\n"
       "print('read')\n"},
      options);
  EXPECT_EQ(read.out, "read\n") << read.err;
}

// The reader of names at any depth and a job's copy keep every string's
// bytes; other escapes read as JSON has them.
TEST(CallEndpointWorker, NamesKeepTheirBytesThroughTheReaderAndACopy) {
  using namespace std::string_literals;
  const std::string name = "/m/lat\xe9\xff \0 caf\xc3\xa9 \xf0\x9f\x98\x80 \\udce9"s;
  const auto object = parseWithNameBytes(
      R"({"jobs":[{"name":"\/m\/lat\udce9\udcff \u0000 caf\u00e9 \ud83d\ude00 \\udce9"}],"k":"\udce9"})")
                          .extract<Poco::JSON::Object::Ptr>();
  const auto job = object->getArray("jobs")->getObject(0);
  EXPECT_EQ(job->getValue<std::string>("name"), name);
  EXPECT_EQ(object->getValue<std::string>("k"), "\xe9");
  EXPECT_EQ(deepCopy(*job).getValue<std::string>("name"), name);
  EXPECT_EQ(deepCopy(*object).getArray("jobs")->getObject(0)->getValue<std::string>("name"), name);
}

TEST(CallEndpointWorker, FailuresChooseNextAfterFail) {
  struct Case {
    const char* fields;
    WorkerParams params;
    size_t sent;
  };
  const std::vector<Case> cases = {
      {R"(,"UUID":"u")", kFile, 0},                               // no protocol
      {R"(,"protocol":"http")", kFile, 0},                        // no UUID
      {R"(,"UUID":"u","protocol":"HTTP")", kFile, 1},             // TLS to a plain peer
      {R"(,"UUID":"u","protocol":"http")", {{"filename", std::string("/a")}, {"progress", std::string("x")}}, 0},
  };
  for (const Case& c : cases) {
    const EndpointRun run = callOnce(c.fields, c.params);
    EXPECT_EQ(run.list, 2) << c.fields;
    EXPECT_EQ(run.code, 1) << c.fields;
    // Requests are counted by body, since the TLS attempt may still reach the plain recorder with
    // bytes that form no usable request.
    size_t withBody = 0;
    for (const auto& request : run.requests) withBody += request.body.empty() ? 0 : 1;
    EXPECT_EQ(withBody, 0u) << c.fields;  // nothing readable was ever sent
  }
}

// Contract values never reach the request head raw: a method that is no
// token or a path with control characters or spaces sends nothing and ends
// the job with 1; control characters and spaces in the query go encoded.
TEST(CallEndpointWorker, ContractValuesCannotAddHeaderLines) {
  // The strings are raw, so \r\n reaches the JSON parser as an escape and becomes real control
  // characters only in the parsed value. The last case repeats the path check with the protocol
  // that selects TLS.
  for (const char* fields : {
           R"(,"UUID":"u","protocol":"http","method":"GET /x HTTP/1.1\r\nX-Injected: yes\r\nX-Pad:")",
           R"(,"UUID":"u","protocol":"http","method":"PO ST")",
           R"(,"UUID":"u","protocol":"http","method":"")",
           R"(,"UUID":"u","protocol":"http","path":"/p\r\nX-Injected: yes")",
           R"(,"UUID":"u","protocol":"http","path":"/p q")",
           R"(,"UUID":"u","protocol":"HTTP","path":"/p\r\nX-Injected: yes")",
       }) {
    const EndpointRun run = callOnce(fields, kFile);
    EXPECT_TRUE(run.requests.empty()) << fields;
    EXPECT_EQ(run.code, 1) << fields;
    EXPECT_EQ(run.list, 2) << fields;
  }
  // In the query the same characters are encoded instead of refused: the space becomes %20 and the
  // line break %0D%0A, so the text stays within the request target and the call succeeds.
  const EndpointRun query =
      callOnce(R"(,"UUID":"u","protocol":"http","path":"/p?a=b c\r\nX-Injected: yes")", kFile);
  ASSERT_EQ(query.requests.size(), 1u);
  EXPECT_EQ(query.requests[0].target, "/p?a=b%20c%0D%0AX-Injected:%20yes");
  EXPECT_EQ(query.requests[0].header("X-Injected"), "");
  EXPECT_EQ(query.code, 0);
}

TEST(CallEndpointWorker, PortTextAndNumberAndProgressDefault) {
  vorlan::test::HttpRecorder service;
  // All three forms have to reach the same service. For port 40000 they are the text "40000x",
  // whose leading digits count, the number 40000, and 105536, which wraps to 40000 in 16 bits.
  for (const std::string& port : {"\"" + std::to_string(service.port()) + "x\"", std::to_string(service.port()),
                                 std::to_string(service.port() + 65536)}) {
    auto worker = createWorker(json(R"({"type":"call_endpoint","url":"127.0.0.1","path":"/p","method":"PUT",)"
                                    R"("UUID":"k","protocol":"http","port":)" + port + "}"));
    worker->setParam("filename", std::string("/b.mov"));
    worker->run();
    EXPECT_EQ(worker->exitCode(), 0) << port;
  }
  ASSERT_EQ(service.requests().size(), 3u);
  // Without a "progress" parameter the body carries 0.
  EXPECT_EQ(service.requests()[0].body, R"({"UUID":"k","filename":"/b.mov","progress":0})");
  EXPECT_EQ(service.requests()[0].method, "PUT");
}

// Unlike the failures above, an absent file name is not turned into exit code 1; the exception
// escapes from run(), so the caller has to be ready for it.
TEST(CallEndpointWorker, AMissingFileNameLeavesTheRun) {
  auto worker = createWorker(json(R"({"type":"call_endpoint","url":"127.0.0.1","port":1,"path":"/p",)"
                                  R"("method":"POST","UUID":"u","protocol":"http"})"));
  EXPECT_THROW(worker->run(), std::bad_variant_access);
}

// Once its contract is cancelled or ending (a stop, state 1) the job calls
// nobody and routes nothing; a new run of the contract (state 2) calls again.
TEST(CallEndpointWorker, ACancelledContractCallsNobody) {
  struct Case {
    const char* name;
    std::function<void(IJobWorker&)> before;
    size_t sent;
    int32_t code;
    int list;
  };
  const std::vector<Case> cases = {
      {"stop", [](IJobWorker& w) { w.stop(); }, 0, kExitStoppedByCancel, -1},
      {"ending", [](IJobWorker& w) { w.setState(kStateEnding); }, 0, kExitStoppedByCancel, -1},
      {"run again",
       [](IJobWorker& w) {
         w.setState(kStateEnding);
         w.setState(kStateProcessing);
       },
       1, 0, 0},
  };
  for (const Case& c : cases) {
    const EndpointRun run = callOnce(R"(,"UUID":"u","protocol":"http")", kFile, 200, c.before);
    EXPECT_EQ(run.requests.size(), c.sent) << c.name;
    EXPECT_EQ(run.code, c.code) << c.name;
    EXPECT_EQ(run.list, c.list) << c.name;
  }
}

// The "url" names a host and nothing more: a scheme, credentials, a port or
// a path in it would take the request elsewhere than the job's own port and
// path say. Such a job sends nothing and ends with 1.
TEST(CallEndpointWorker, TheUrlNamesAHostOnly) {
  vorlan::test::HttpRecorder elsewhere;
  const std::string port = std::to_string(elsewhere.port());
  for (const std::string& url : std::vector<std::string>{"127.0.0.1:" + port + "/x#", "127.0.0.1:" + port, "http://127.0.0.1",
                                 "u:pw@127.0.0.1", "file:///etc/passwd", "127.0.0.1/x?", "[::1", ""}) {
    const EndpointRun run = callOnce(R"(,"UUID":"u","protocol":"http","url":")" + url + "\"", kFile);
    EXPECT_TRUE(run.requests.empty()) << url;
    EXPECT_EQ(run.code, 1) << url;
    EXPECT_EQ(run.list, 2) << url;
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(CallEndpointWorker, CredentialsInTheQueryAreNotLogged) {
  LogCapture log;
  const EndpointRun run =
      callOnce(R"(,"UUID":"u","protocol":"http","path":"/p?id=4&access_token=s3cr3t&Password=pw9")", kFile);
  ASSERT_EQ(run.requests.size(), 1u);
  EXPECT_EQ(run.requests[0].target, "/p?id=4&access_token=s3cr3t&Password=pw9");
  EXPECT_TRUE(log.contains(" /p?id=4&access_token=********&Password=******** ")) << log.lines().front();
  EXPECT_FALSE(log.contains("s3cr3t"));
  EXPECT_FALSE(log.contains("pw9"));
}

// A service that takes the connection and never answers: the request's
// time-out ends the call, as a failure.
TEST(CallEndpointWorker, AServiceThatNeverAnswersIsAFailure) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);  // the kernel accepts; nobody reads
  socklen_t size = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size);
  const EndpointRun run =
      callOnce(R"(,"UUID":"u","protocol":"http","port":")" + std::to_string(ntohs(addr.sin_port)) + "\"", kFile);
  close(listener);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.list, 2);
}

}  // namespace
}  // namespace vorlan::server::test
