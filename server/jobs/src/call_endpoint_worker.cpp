// The "call_endpoint" job: tells an HTTP service about the file that
// reached it ({"UUID","filename","progress"} posted to the job's address)
// and routes the file on by the answer: 200 runs "next", anything else
// (a network failure included) "nextAfterFail". No tool is started.
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "vorlan/server/jobs/http_request.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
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
    packAndProcess(code, filename);
  }

  void stop() override {}

 private:
  int32_t call(const std::string& filename) {
    const std::string url = jobText(job_, "url");
    const std::string path = jobText(job_, "path");
    const auto port = static_cast<uint16_t>(static_cast<uint32_t>(leadingInteger(jobText(job_, "port"))) & 0xFFFFu);
    const std::string method = jobText(job_, "method");
    ServiceLog::instance().info("CallEndpointWorker run " + url + " " + path + " " + std::to_string(port) + " " +
                                method);
    Poco::JSON::Object body;
    body.set("UUID", jobText(job_, "UUID"));
    // The node and the servers it hands the file to read the network form.
    body.set("filename", toNetworkPath(filename));
    body.set("progress", progress());
    HttpRequestData request;
    request.host = url;
    request.port = port;
    request.path = path;
    request.body = compactJson(body);
    request.method = method;
    ServiceLog::instance().info("CallEndpointWorker run " + request.body);
    const bool plain = jobText(job_, "protocol") == "http";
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
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<IJobWorker> makeCallEndpointWorker(const Poco::JSON::Object& job) {
  return std::make_shared<CallEndpointWorker>(job);
}

}  // namespace vorlan::server
