#pragma once
// Shared pieces of the job worker tests: a captured server log, a worker
// double that records what it was given, owner messages read back from the
// HTTP recorder, and JSON from text.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <Poco/Channel.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include "vorlan/server/jobs/job_worker.h"
#include "vorlan/server/log/service_log.h"
#include "vorlan/testsupport/http_recorder.h"

namespace vorlan::server::test {

inline Poco::JSON::Object json(const std::string& text) {
  Poco::JSON::Parser parser;
  return *parser.parse(text).extract<Poco::JSON::Object::Ptr>();
}

// Every line the server log receives while the object lives.
class LogCapture {
 public:
  LogCapture() : channel_(new Channel) {
    Poco::Logger& logger = Poco::Logger::get("jobs-test");
    logger.setChannel(channel_);
    logger.setLevel(Poco::Message::PRIO_INFORMATION);
    ServiceLog::instance().setLogger(&logger);
  }
  ~LogCapture() { ServiceLog::instance().setLogger(nullptr); }

  std::vector<std::string> lines() const { return channel_->lines(); }
  bool contains(const std::string& text) const {
    for (const auto& line : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  class Channel : public Poco::Channel {
   public:
    void log(const Poco::Message& message) override {
      std::lock_guard lock(mutex_);
      lines_.push_back(message.getText());
    }
    std::vector<std::string> lines() const {
      std::lock_guard lock(mutex_);
      return lines_;
    }

   private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
  };
  Poco::AutoPtr<Channel> channel_;
};

// A child job that records the parameters of each run.
class RecordingWorker : public IJobWorker {
 public:
  explicit RecordingWorker(bool throwOnRun = false) : throwOnRun_(throwOnRun) {}
  void run() override {
    runs.push_back(params());
    if (throwOnRun_) throw std::runtime_error("child failed");
  }
  void stop() override {}
  std::vector<WorkerParams> runs;

 private:
  bool throwOnRun_;
};

// Seeds the owner parameters the contract runner gives every worker.
inline void seedOwner(IJobWorker& worker, const vorlan::test::HttpRecorder& owner, const std::string& prefix = "") {
  worker.setParam("ownerIp", owner.host());
  worker.setParam("ownerPort", std::to_string(owner.port()));
  worker.setParam("contractId", 7);
  worker.setParam("UUID", std::string("u"));
  if (!prefix.empty()) worker.setParam("logPrefix", prefix);
}

// The owner messages as "<path> <result>", in arrival order.
inline std::vector<std::string> ownerMessages(const vorlan::test::HttpRecorder& owner) {
  std::vector<std::string> messages;
  for (const auto& request : owner.requests())
    messages.push_back(request.target.substr(1) + " " + json(request.body).getValue<std::string>("result"));
  return messages;
}

}  // namespace vorlan::server::test
