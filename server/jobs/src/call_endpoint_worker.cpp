// The "call_endpoint" job: tells an HTTP service about the file that
// reached it ({"UUID","filename","progress"} posted to the job's address)
// and routes the file on by the answer: 200 runs "next", anything else
// (a network failure included) "nextAfterFail". No tool is started.
//
// Once the contract is cancelled or ending (stop, or state 1 down the
// tree) the job calls nobody: a file that reaches it afterwards ends the
// run as stopped and routes nothing. A call under way is not cut short.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "vorlan/common/json_text.h"
#include "vorlan/server/jobs/http_request.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/log/credential_mask.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

// A decimal integer as strtol reads it: blanks, a sign, digits, and
// whatever follows ignored; no digit or a value outside 32 bits fails.
int32_t leadingInteger(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) throw std::invalid_argument("port \"" + text + "\" is no number");
  if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    throw std::out_of_range("port \"" + text + "\" is out of range");
  return static_cast<int32_t>(value);
}

// The job's "url" names a host only: a name or an IPv4 address of letters,
// digits, '-', '.' and '_', or an IPv6 address in brackets. Anything else
// (a scheme, credentials before an '@', a port, a path, a query) would take
// the request elsewhere than its port and path say, and is refused.
void checkHostOnly(const std::string& url) {
  bool valid = !url.empty();
  if (valid && url.front() == '[') {
    valid = url.size() > 2 && url.back() == ']';
    for (size_t i = 1; valid && i + 1 < url.size(); ++i)
      valid = std::isxdigit(static_cast<unsigned char>(url[i])) || url[i] == ':' || url[i] == '.';
  } else {
    for (const char c : url)
      valid = valid && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_');
  }
  if (valid) return;
  // The text itself is not logged: it may carry credentials.
  ServiceLog::instance().info("CallEndpointWorker refused: the job's url is no host name or address");
  throw std::invalid_argument("the job's url is no host name or address");
}

// The path as the log may show it: the value of a query member whose name
// is a credential name ("?token=...") is masked.
std::string loggedPath(const std::string& path) {
  const size_t query = path.find('?');
  if (query == std::string::npos) return path;
  std::string out = path.substr(0, query + 1);
  size_t begin = query + 1;
  for (;;) {
    const size_t end = std::min(path.find('&', begin), path.size());
    const std::string member = path.substr(begin, end - begin);
    const size_t eq = member.find('=');
    out += eq != std::string::npos && isCredentialName(std::string_view(member).substr(0, eq))
               ? member.substr(0, eq + 1) + std::string(kCredentialMask)
               : member;
    if (end == path.size()) break;
    out += '&';
    begin = end + 1;
  }
  return out;
}

class CallEndpointWorker final : public IJobWorker {
 public:
  explicit CallEndpointWorker(const Poco::JSON::Object& job) : job_(deepCopy(job)) {}

  void run() override {
    std::lock_guard lock(mutex_);
    const std::string filename = windowsPathFromParam(params()["filename"]);
    int32_t code = 1;
    try {
      code = call(filename);
    } catch (const std::exception&) {
      code = 1;
    }
    setExitCode(code);
    if (code == kExitStoppedByCancel) {
      ServiceLog::instance().info("CallEndpointWorker " + filename + " not sent: the contract is ending");
      return;
    }
    packAndProcess(code, filename);
  }

  // The stop is kept: no call is made after it (not even from a run under
  // way that has not sent yet).
  void stop() override { stopped_.store(true); }

  void setState(int32_t state) override {
    if (state == kStateEnding) stop();
    if (state == kStateProcessing) stopped_.store(false);
    IJobWorker::setState(state);
  }

 private:
  int32_t call(const std::string& filename) {
    if (stopped_.load()) return kExitStoppedByCancel;
    const std::string url = jobText(job_, "url");
    const std::string path = jobText(job_, "path");
    const auto port = static_cast<uint16_t>(static_cast<uint32_t>(leadingInteger(jobText(job_, "port"))) & 0xFFFFu);
    const std::string method = jobText(job_, "method");
    checkHostOnly(url);
    ServiceLog::instance().info("CallEndpointWorker run " + url + " " + loggedPath(path) + " " +
                                std::to_string(port) + " " + method);
    Poco::JSON::Object body;
    body.set("UUID", jobText(job_, "UUID"));
    // The node and the servers it hands the file to read the network form.
    body.set("filename", toNetworkPath(filename));
    body.set("progress", progress());
    HttpRequestData request;
    request.host = url;
    request.port = port;
    request.path = path;
    // A name's bytes that are no part of UTF-8 go as the tools write them
    // to the server (udcXX escapes), which the node reads back to the very
    // bytes: as they come, no JSON reader takes the body, and as Latin-1
    // they would name another file.
    request.body = withUtf8Escapes(compactJson(body), StrayBytes::lowSurrogates);
    request.method = method;
    ServiceLog::instance().info("CallEndpointWorker run " + request.body);
    const bool plain = jobText(job_, "protocol") == "http";
    if (stopped_.load()) return kExitStoppedByCancel;
    const HttpResponseData response = plain ? sendHttpRequest(request) : sendHttpsRequest(request);
    return response.status == 200 ? 0 : 1;
  }

  // The "progress" parameter; 0 without one, a text fails.
  int32_t progress() const {
    const WorkerParams all = params();
    const auto it = all.find("progress");
    return it == all.end() ? 0 : std::get<int32_t>(it->second);
  }

  void packAndProcess(int32_t code, const std::string& filename) {
    ServiceLog::instance().info("CallEndpointWorker packAndProcess " + filename + " " + std::to_string(code));
    try {
      JobResult result;
      result.set("filename", filename);
      result.set("result", code);
      processResult(code, result);
    } catch (const std::exception& error) {
      ServiceLog::instance().info(std::string("CallEndpointWorker packAndProcess exception ") + error.what());
    }
  }

  Poco::JSON::Object job_;
  std::mutex mutex_;  // held for a whole run; stop and setState do not take it
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::shared_ptr<IJobWorker> makeCallEndpointWorker(const Poco::JSON::Object& job) {
  return std::make_shared<CallEndpointWorker>(job);
}

}  // namespace vorlan::server
