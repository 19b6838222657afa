#include "vorlan/testsupport/http_recorder.h"

#include <gtest/gtest.h>

#include "vorlan/testsupport/run_program.h"

namespace vorlan::test {
namespace {

TEST(HttpRecorder, RecordsWhatCurlPosts) {
  HttpRecorder recorder([](const RecordedRequest& r) {
    return RecordedReply{201, "Created", "text/plain", "got " + r.target};
  });
  const RunResult r = runProgram("/usr/bin/curl", {"-s", "-X", "POST", "-H", "Content-Type: application/json",
                                                   "--data", R"({"contractId":"c1"})", recorder.url() + "/log"});
  ASSERT_EQ(r.rawStatus, 0) << r.err;
  EXPECT_EQ(r.out, "got /log");
  ASSERT_TRUE(recorder.waitFor(1));
  const auto reqs = recorder.requests();
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/log");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].body, R"({"contractId":"c1"})");
}

TEST(HttpRecorder, DecodesChunkedBodies) {
  HttpRecorder recorder;
  const RunResult r = runProgram("/usr/bin/curl", {"-s", "-H", "Transfer-Encoding: chunked", "--data-binary",
                                                   "abcdef", recorder.url() + "/x"});
  ASSERT_EQ(r.rawStatus, 0) << r.err;
  ASSERT_TRUE(recorder.waitFor(1));
  EXPECT_EQ(recorder.requests()[0].body, "abcdef");
}

}  // namespace
}  // namespace vorlan::test
