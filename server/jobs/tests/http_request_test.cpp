#include "vorlan/server/jobs/http_request.h"

#include <gtest/gtest.h>

#include <thread>

#include <Poco/Exception.h>

#include "vorlan/testsupport/http_recorder.h"

namespace vorlan::server::test {
namespace {

HttpRequestData requestTo(const vorlan::test::HttpRecorder& peer, const std::string& path = "/files?x=1") {
  HttpRequestData request;
  request.host = peer.host();
  request.port = peer.port();
  request.path = path;
  request.method = "POST";
  request.body = R"({"a":1})";
  return request;
}

TEST(HttpRequest, PlainRequestCarriesTheBodyAndTheDefaultHeaders) {
  vorlan::test::HttpRecorder peer([](const vorlan::test::RecordedRequest&) {
    return vorlan::test::RecordedReply{404, "Nope", "application/json", "{\"b\":2}"};
  });
  HttpRequestData request = requestTo(peer);
  request.credentials = "dTpw";
  request.headers = {{"X-Extra", "1"}, {"content-type", "text/plain"}};
  const HttpResponseData response = sendHttpRequest(request);
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.reason, "Nope");
  EXPECT_EQ(response.body, "{\"b\":2}");
  ASSERT_EQ(peer.requests().size(), 1u);
  const auto got = peer.requests()[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/files?x=1");
  EXPECT_EQ(got.version, "HTTP/1.1");
  EXPECT_EQ(got.body, R"({"a":1})");
  EXPECT_EQ(got.header("Authorization"), "Basic dTpw");
  EXPECT_EQ(got.header("Content-Type"), "text/plain");
  EXPECT_EQ(got.header("Content-Length"), "7");
  EXPECT_EQ(got.header("Connection"), "Keep-Alive");
  EXPECT_EQ(got.header("X-Extra"), "1");
}

TEST(HttpRequest, EmptyCredentialsSendNoAuthorization) {
  vorlan::test::HttpRecorder peer;
  EXPECT_EQ(sendHttpRequest(requestTo(peer)).status, 200);
  EXPECT_EQ(peer.requests().at(0).header("Authorization"), "");
  EXPECT_EQ(peer.requests().at(0).header("Content-Type"), "application/json");
}

TEST(HttpRequest, PlainFailuresBecomeStatus500) {
  vorlan::test::HttpRecorder peer;
  HttpRequestData refused = requestTo(peer);
  refused.port = 1;  // nothing listens there
  HttpRequestData badPath = requestTo(peer, "files");
  for (const HttpRequestData& request : {refused, badPath}) {
    const HttpResponseData response = sendHttpRequest(request);
    EXPECT_EQ(response.status, 500);
    EXPECT_FALSE(response.reason.empty());
    EXPECT_TRUE(response.body.empty());
  }
  EXPECT_NE(sendHttpRequest(refused).reason.find("refused"), std::string::npos);
}

TEST(HttpRequest, AnAnswerSlowerThanTheTimeOutFails) {
  vorlan::test::HttpRecorder peer([](const vorlan::test::RecordedRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return vorlan::test::RecordedReply{};
  });
  EXPECT_EQ(sendHttpRequest(requestTo(peer)).status, 500);
}

TEST(HttpRequest, AnAnswerPastItsBoundFailsRatherThanFillingMemory) {
  const std::string longest(vorlan::http::kMaxAnswerBytes, 'x');
  for (const size_t size : {longest.size(), longest.size() + 1}) {
    SCOPED_TRACE(size);
    vorlan::test::HttpRecorder peer([&](const vorlan::test::RecordedRequest&) {
      return vorlan::test::RecordedReply{200, "OK", "application/json", std::string(size, 'x')};
    });
    const HttpResponseData response = sendHttpRequest(requestTo(peer));
    if (size == longest.size()) {
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.body.size(), size);
    } else {
      EXPECT_EQ(response.status, 500);
      EXPECT_NE(response.reason.find("longer than"), std::string::npos) << response.reason;
      EXPECT_TRUE(response.body.empty());
    }
  }
}

TEST(HttpRequest, SecureFailuresLeaveAsExceptions) {
  vorlan::test::HttpRecorder peer;  // speaks no TLS
  HttpRequestData plainPeer = requestTo(peer);
  HttpRequestData refused = requestTo(peer);
  refused.port = 1;
  HttpRequestData badPath = requestTo(peer, "files");
  for (const HttpRequestData& request : {plainPeer, refused, badPath})
    EXPECT_THROW(sendHttpsRequest(request), Poco::Exception) << request.port << request.path;
}

}  // namespace
}  // namespace vorlan::server::test
