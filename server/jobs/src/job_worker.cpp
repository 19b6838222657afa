#include "vorlan/server/jobs/job_worker.h"

#include <algorithm>
#include <unordered_set>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "exception_text.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/common/tool_exit_code.h"
#include "vorlan/server/jobs/owner_callbacks.h"
#include "vorlan/server/log/service_log.h"

namespace vorlan::server {
namespace {

void appendOnce(std::vector<IJobWorker*>& list, IJobWorker* child) {
  if (child && std::find(list.begin(), list.end(), child) == list.end()) list.push_back(child);
}

// One result member as a parameter value (see processResult).
WorkerParamValue toParamValue(const Poco::Dynamic::Var& value) {
  if (value.isBoolean()) return static_cast<int32_t>(value.convert<bool>() ? 1 : 0);
  if (value.isNumeric()) return value.convert<int32_t>();  // range-checked; fractions cut toward zero
  if (value.isString()) return value.convert<std::string>();
  if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
    return compactJson(*value.extract<Poco::JSON::Object::Ptr>());
  }
  if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
    std::ostringstream out;
    value.extract<Poco::JSON::Array::Ptr>()->stringify(out, 0);
    return out.str();
  }
  return value.convert<std::string>();  // an empty value raises here
}

// The workers that have passed one walk down the tree (a setState or a
// report) on to their children, for the walk in progress on this thread.
// A worker reached again through another parent takes the call again, as
// a call per parent is what these walks promise, but passes it on only
// once: passed on every time, a job reached by n paths would be visited n
// times, and the paths of a tree whose jobs name their child in two lists
// double with every level.
class WalkPasses {
 public:
  explicit WalkPasses(std::unordered_set<const IJobWorker*>*& current) : current_(current) {
    if (current_ == nullptr) current_ = &own_;
    owner_ = current_ == &own_;
  }
  ~WalkPasses() {
    if (owner_) current_ = nullptr;
  }
  WalkPasses(const WalkPasses&) = delete;
  WalkPasses& operator=(const WalkPasses&) = delete;

  bool first(const IJobWorker* worker) { return current_->insert(worker).second; }

 private:
  std::unordered_set<const IJobWorker*>*& current_;
  std::unordered_set<const IJobWorker*> own_;
  bool owner_ = false;
};

thread_local std::unordered_set<const IJobWorker*>* stateWalk = nullptr;
thread_local std::unordered_set<const IJobWorker*>* reportWalk = nullptr;

}  // namespace

IJobWorker::IJobWorker(int32_t initialExitCode) : initialExitCode_(initialExitCode), exitCode_(initialExitCode) {}

IJobWorker::~IJobWorker() = default;

int32_t IJobWorker::exitCode() const { return exitCode_.load(); }

void IJobWorker::setExitCode(int32_t code) {
  exitCode_.store(code);
  if (code <= 0 || code == vorlan::kExitConditionNotMet) return;
  if (code != kExitStoppedByCancel || runFailure_.load() == 0) runFailure_.store(code);
}

std::string IJobWorker::result() const { return {}; }

void IJobWorker::setState(int32_t state) {
  WalkPasses passes(stateWalk);
  if (!passes.first(this)) return;
  // The runner passes this state only before the tree's run begins, under
  // the one-run rule, so no run of this worker is under way.
  if (state == kStateProcessing) clearLastRun();
  for (auto* list : {&next_, &nextUnsuccess_, &nextAfterFail_})
    for (IJobWorker* child : *list) child->setState(state);
}

void IJobWorker::clearLastRun() {
  exitCode_.store(initialExitCode_);
  runFailure_.store(0);
  clearRunRecord();
}

void IJobWorker::clearRunRecord() {}

void IJobWorker::collectReport(ContractReport& report) { forwardReport(report); }

void IJobWorker::addNext(IJobWorker* child) { appendOnce(next_, child); }
void IJobWorker::addNextUnsuccess(IJobWorker* child) { appendOnce(nextUnsuccess_, child); }
void IJobWorker::addNextAfterFail(IJobWorker* child) { appendOnce(nextAfterFail_, child); }

void IJobWorker::storeParam(const std::string& key, const WorkerParamValue& value) {
  std::lock_guard lock(dataMutex_);
  params_[key] = value;
}

void IJobWorker::setParam(const std::string& key, const WorkerParamValue& value) {
  // Every descendant once, in the order of a walk down next, nextAfterFail
  // and nextUnsuccess: a store is the same however often it is made.
  std::unordered_set<const IJobWorker*> stored;
  std::vector<IJobWorker*> pending = {this};
  while (!pending.empty()) {
    IJobWorker* worker = pending.back();
    pending.pop_back();
    if (!stored.insert(worker).second) continue;
    worker->storeParam(key, value);
    for (auto* list : {&worker->nextUnsuccess_, &worker->nextAfterFail_, &worker->next_})
      pending.insert(pending.end(), list->rbegin(), list->rend());
  }
}

const std::vector<IJobWorker*>& IJobWorker::listFor(int32_t code) const {
  if (code == 0) return next_;
  if (code == 1000) return nextUnsuccess_;
  return nextAfterFail_;
}

void IJobWorker::recordFailure(const std::string& text) {
  const int32_t code = exitCode();
  if (code <= 0 || !vorlan::isErrorCode(code)) setExitCode(vorlan::kExitFailed);
  notifyOwner("log", "job failed: " + htmlEscape(text));
}

void IJobWorker::processResult(int32_t code, const JobResult& result) { runChildren(listFor(code), result); }

void IJobWorker::runChildren(const std::vector<IJobWorker*>& children, const JobResult& result) {
  std::vector<std::string> names;
  for (const auto& member : result) names.push_back(member.first);
  std::sort(names.begin(), names.end());

  for (IJobWorker* child : children) {
    bool converted = false;
    try {
      for (const auto& name : names) child->setParam(name, toParamValue(result.get(name)));
      converted = true;
      child->run();
    } catch (const std::exception& error) {
      ServiceLog::instance().info("processResult exception " + exceptionText(error));
      child->recordFailure(exceptionText(error));
      // A child whose own run failed is not run a second time (a tool that
      // edits a file in place must not run twice); a child whose
      // parameters could not be set gets the whole result as "value" and
      // runs once.
      if (!converted) {
        child->setParam("value", compactJson(result));
        child->run();
      }
    }
  }
}

void IJobWorker::forwardReport(ContractReport& report) {
  WalkPasses passes(reportWalk);
  if (!passes.first(this)) return;
  for (auto* list : {&next_, &nextUnsuccess_, &nextAfterFail_})
    for (IJobWorker* child : *list) child->collectReport(report);
}

void IJobWorker::notifyOwner(const std::string& path, const std::string& message) {
  std::string ip, port, prefix, uuid;
  int32_t contractId = 0;
  {
    std::lock_guard lock(dataMutex_);
    auto ipIt = params_.find("ownerIp");
    auto portIt = params_.find("ownerPort");
    if (ipIt == params_.end() || portIt == params_.end()) return;
    ip = std::get<std::string>(ipIt->second);
    port = std::get<std::string>(portIt->second);
    if (auto it = params_.find("contractId"); it != params_.end()) contractId = std::get<int32_t>(it->second);
    // The prefix is the contract's own text: in a "log" message, which is
    // HTML, it is shown as it is.
    if (auto it = params_.find("logPrefix"); it != params_.end())
      prefix = (path == "log" ? htmlEscape(std::get<std::string>(it->second)) : std::get<std::string>(it->second)) +
               " > ";
    if (auto it = params_.find("UUID"); it != params_.end()) uuid = std::get<std::string>(it->second);
  }
  const std::string text = prefix + message;
  ServiceLog::instance().info("owner http shot " + ip + ":" + port + " " + path);
  ServiceLog::instance().info("owner http shot data " + text);
  postToOwner(ip, port, path, contractId, uuid, text);
}

std::string IJobWorker::statusLine() const {
  std::lock_guard lock(dataMutex_);
  return statusLine_;
}

void IJobWorker::setStatusLine(const std::string& line) {
  std::lock_guard lock(dataMutex_);
  statusLine_ = line;
}

bool IJobWorker::hasParam(const std::string& key) const {
  std::lock_guard lock(dataMutex_);
  return params_.count(key) != 0;
}

std::string IJobWorker::paramText(const std::string& key) {
  std::lock_guard lock(dataMutex_);
  return std::get<std::string>(params_[key]);
}

bool IJobWorker::hasTextParam(const std::string& key) const {
  std::lock_guard lock(dataMutex_);
  auto it = params_.find(key);
  if (it == params_.end()) return false;
  const auto* text = std::get_if<std::string>(&it->second);
  return text && !text->empty();
}

WorkerParams IJobWorker::params() const {
  std::lock_guard lock(dataMutex_);
  return params_;
}

void mergeReportEntry(ContractReport& report, const Poco::JSON::Object& entry, const std::string& key) {
  if (!report.has(key)) {
    report.set(key, Poco::JSON::Object::Ptr(new Poco::JSON::Object(entry)));
    return;
  }
  Poco::JSON::Object::Ptr stored = report.getObject(key);
  for (const char* text : {"success", "failed"}) {
    if (!entry.has(text)) continue;
    if (!stored->has(text))
      stored->set(text, entry.get(text));
    else
      stored->set(text, stored->getValue<std::string>(text) + ", " + entry.getValue<std::string>(text));
  }
  for (const char* count : {"successfulCount", "failedCount"}) {
    if (!entry.has(count)) continue;
    if (!stored->has(count))
      stored->set(count, entry.get(count));
    else
      stored->set(count, stored->getValue<uint64_t>(count) + entry.getValue<uint64_t>(count));
  }
}

std::string htmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string htmlBold(const std::string& text) { return "<b>" + htmlEscape(text) + "</b>"; }

std::string htmlColor(const std::string& text, const std::string& color) {
  return "<font color=\"" + color + "\">" + htmlEscape(text) + "</font>";
}

}  // namespace vorlan::server
