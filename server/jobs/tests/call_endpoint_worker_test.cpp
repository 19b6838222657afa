/*
 * Runs call_endpoint jobs against a local HTTP recorder and checks the requests that arrive, the
 * exit code and the list of next jobs that is run. Most tests go through callOnce, which builds
 * the job, connects one recording child to each list and collects the outcome; the last two create
 * the worker themselves because they need one shared service or an exception.
 */
#include <gtest/gtest.h>

#include "vorlan/server/jobs/worker_factory.h"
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
EndpointRun callOnce(const std::string& jobFields, const WorkerParams& params, int status = 200) {
  vorlan::test::HttpRecorder service([status](const vorlan::test::RecordedRequest&) {
    return vorlan::test::RecordedReply{status, "X", "application/json", "{}"};
  });
  // jobFields comes last, so a case that repeats "method" or "path" replaces the default given
  // here. This relies on the parser keeping the last of two equal keys.
  const std::string text = R"({"type":"call_endpoint","url":"127.0.0.1","port":")" +
                           std::to_string(service.port()) + R"(","path":"/processFile","method":"POST")" +
                           jobFields + "}";
  auto worker = createWorker(json(text));
  for (const auto& [key, value] : params) worker->setParam(key, value);
  // The index of a child is the number reported in EndpointRun::list.
  RecordingWorker children[3];
  worker->addNext(&children[0]);
  worker->addNextUnsuccess(&children[1]);
  worker->addNextAfterFail(&children[2]);
  worker->run();
  EndpointRun run;
  run.requests = service.requests();
  run.code = worker->exitCode();
  // If several lists ran, the one with the highest index would be reported.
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

}  // namespace
}  // namespace vorlan::server::test
