// The TLS side of the request unit against a local TLS server whose
// certificate comes from a test authority made with the openssl CLI; the
// authority is made trusted through SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/StreamCopier.h>

#include "vorlan/server/jobs/http_request.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::server::test {
namespace {

// Holds what the handler saw of the latest request. The handler runs on a server thread while the
// test reads from its own, so both take the mutex. The header names keep their order of arrival,
// which one test compares.
struct Seen {
  std::mutex mutex;
  std::string version;
  std::vector<std::string> headerNames;
  std::string body;
};

class Recording : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Recording(Seen& seen) : seen_(seen) {}
  void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
    // The lock is held for the whole handler, so a reader gets the version, names and body of one
    // request and never a mixture of two.
    std::lock_guard lock(seen_.mutex);
    seen_.version = request.getVersion();
    seen_.headerNames.clear();
    for (const auto& [name, value] : request) seen_.headerNames.push_back(name);
    seen_.body.clear();
    Poco::StreamCopier::copyToString(request.stream(), seen_.body);
    response.setContentType("application/json");
    response.send() << R"({"ok":true})";
  }

 private:
  Seen& seen_;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Factory(Seen& seen) : seen_(seen) {}
  // The Poco server calls this for each request and deletes the handler afterwards, so the results
  // have to live outside it, in the shared Seen.
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new Recording(seen_);
  }

 private:
  Seen& seen_;
};

class HttpsRequest : public ::testing::Test {
 protected:
  // Builds the key material once for the suite: first a self-signed authority, then two server
  // certificates signed by it. The order matters, because signing needs ca.pem and ca.key to
  // exist.
  static void SetUpTestSuite() {
    dir_ = new vorlan::test::TempDir;
    const std::string d = dir_->path().string();
    auto openssl = [](const std::vector<std::string>& args) {
      const auto result = vorlan::test::runProgram("/usr/bin/openssl", args);
      ASSERT_EQ(result.rawStatus, 0) << result.err;
    };
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test CA", "-keyout",
             d + "/ca.key", "-out", d + "/ca.pem"});
    for (const std::string name : {"good", "wrong"}) {
      vorlan::test::writeFile(d + "/" + name + ".ext", name == "good" ? "subjectAltName=IP:127.0.0.1\n"
                                                                      : "subjectAltName=DNS:other.test\n");
      openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + name, "-keyout", d + "/" + name + ".key",
               "-out", d + "/" + name + ".csr"});
      // The alternative name is added at signing time from the extension file; the signing request
      // made above does not contain it.
      openssl({"x509", "-req", "-in", d + "/" + name + ".csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
               "-CAcreateserial", "-days", "2", "-extfile", d + "/" + name + ".ext", "-out", d + "/" + name + ".pem"});
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // A TLS server on 127.0.0.1 with the named certificate; returns its port.
  uint16_t serve(const std::string& name) {
    const std::string d = dir_->path().string();
    // VERIFY_NONE concerns the server's side only: it asks for no client certificate. The client's
    // check of the server is what these tests are about.
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, d + "/" + name + ".key",
                                                             d + "/" + name + ".pem", "",
                                                             Poco::Net::Context::VERIFY_NONE);
    Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 64, context);
    const uint16_t port = socket.address().port();
    // The server takes ownership of the factory and the parameters, so neither is deleted here.
    // Keeping it in server_ lets TearDown stop it even when a test fails.
    server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(seen_), socket, new Poco::Net::HTTPServerParams);
    server_->start();
    return port;
  }

  // OpenSSL takes its default trusted certificates from the file this variable names, so it has to
  // be set before the request. With false the file holds the server's own certificate without the
  // authority that signed it, and the chain cannot be completed.
  void trustTestAuthority(bool trusted) {
    if (trusted) setenv("SSL_CERT_FILE", (dir_->path() / "ca.pem").c_str(), 1);
    else setenv("SSL_CERT_FILE", (dir_->path() / "good.pem").c_str(), 1);  // an unrelated certificate
  }

  void TearDown() override {
    if (server_) server_->stopAll(true);
    // The variable belongs to the whole process, so it is cleared here lest it change the trust of
    // tests that run later.
    unsetenv("SSL_CERT_FILE");
  }

  static HttpRequestData request(uint16_t port) {
    HttpRequestData data;
    data.host = "127.0.0.1";
    data.port = port;
    data.path = "/api";
    data.method = "POST";
    data.body = R"({"q":1})";
    data.credentials = "ignored";
    data.headers = {{"X-Last", "1"}};
    return data;
  }

  static vorlan::test::TempDir* dir_;
  // Declared before server_, so it is destroyed after it and the handlers' reference stays valid
  // while the server goes down.
  Seen seen_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
};

vorlan::test::TempDir* HttpsRequest::dir_ = nullptr;

TEST_F(HttpsRequest, AVerifiedPeerGetsTheRequest) {
  trustTestAuthority(true);
  const HttpResponseData response = sendHttpsRequest(request(serve("good")));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"ok":true})");
  std::lock_guard lock(seen_.mutex);
  // The TLS function speaks HTTP/1.0, whereas the plain one sends HTTP/1.1.
  EXPECT_EQ(seen_.version, "HTTP/1.0");
  EXPECT_EQ(seen_.body, R"({"q":1})");
  std::vector<std::string> names;
  for (const auto& name : seen_.headerNames)
    if (name != "Host" && name != "User-Agent") names.push_back(name);
  // The order of the fields is checked as well as their presence: the caller's own header comes
  // after the standard ones. No Authorization appears, although the request has credentials set.
  EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Content-Type", "Accept", "Content-Length", "X-Last"}));
}

TEST_F(HttpsRequest, UntrustedOrMisnamedPeersAreRefused) {
  trustTestAuthority(false);
  EXPECT_THROW(sendHttpsRequest(request(serve("good"))), Poco::Exception);
  // The first server is stopped and released before serve fills server_ again. In the second half
  // the authority is trusted, so only the mismatched name can cause the refusal.
  server_->stopAll(true);
  server_.reset();
  trustTestAuthority(true);
  EXPECT_THROW(sendHttpsRequest(request(serve("wrong"))), Poco::Exception);
}

}  // namespace
}  // namespace vorlan::server::test
