#include "tamrel_client.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/UUIDGenerator.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include "vorlan/common/json_text.h"

namespace vorlan::qc {
namespace {

std::string freshUuid() { return Poco::UUIDGenerator::defaultGenerator().createRandom().toString(); }

// The file name after the last "\" or "/", without what follows its last ".".
std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

int32_t integerOf(const Poco::Dynamic::Var& value) { return value.convert<int32_t>(); }

// An event total of the status answer. A negative total is no count of
// events: summed with the others it would cancel events out of the verdict.
int32_t member(const Poco::JSON::Object& object, const std::string& name) {
  if (!object.has(name)) throw std::runtime_error("QC status without \"" + name + "\"");
  const int32_t total = integerOf(object.get(name));
  if (total < 0) throw std::runtime_error("QC status with a negative \"" + name + "\"");
  return total;
}

// Answers to a poll that no later poll can change: the job is gone or the
// account may not see it.
bool isFinalRefusal(int32_t status) { return status == 401 || status == 403 || status == 404 || status == 410; }

}  // namespace

std::string basicCredentials(const std::string& user, const std::string& password) {
  if (user.empty() || password.empty()) return {};
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  encoder.rdbuf()->setLineLength(0);
  encoder << user << ':' << password;
  encoder.close();
  return out.str();
}

int32_t jobIdFromAnswer(const std::string& body) {
  const Poco::Dynamic::Var parsed = Poco::JSON::Parser().parse(body);
  if (parsed.type() != typeid(Poco::JSON::Object::Ptr)) throw std::runtime_error("QC job answer is no JSON object");
  const Poco::JSON::Object::Ptr answer = parsed.extract<Poco::JSON::Object::Ptr>();
  if (!answer->has("id") || answer->isNull("id")) throw std::runtime_error("QC job answer without \"id\"");
  const Poco::Dynamic::Var id = answer->get("id");
  return std::stoi(id.isString() ? id.extract<std::string>() : id.toString());
}

bool analysedFromAnswer(const std::string& body, EventTotals& totals) {
  const Poco::Dynamic::Var parsed = Poco::JSON::Parser().parse(body);
  if (parsed.type() != typeid(Poco::JSON::Array::Ptr)) throw std::runtime_error("QC status answer is no JSON array");
  const Poco::JSON::Array::Ptr files = parsed.extract<Poco::JSON::Array::Ptr>();
  if (files->size() == 0 || !files->isObject(0)) return false;
  const Poco::JSON::Object::Ptr file = files->getObject(0);
  const Poco::JSON::Object::Ptr status = file->has("status") ? file->getObject("status") : nullptr;
  if (!status) throw std::runtime_error("QC file status without a \"status\" object");
  if (!status->has("progress") || status->isNull("progress")) return false;
  if (integerOf(status->get("progress")) != 100) return false;
  totals.logging += member(*status, "logging_total");
  totals.warning += member(*status, "warning_total");
  totals.critical += member(*status, "critical_total");
  if (!status->has("status")) throw std::runtime_error("QC file status without its state");
  return status->getValue<std::string>("status") == "analyzed";
}

int64_t countedEvents(const EventTotals& totals, int32_t level) {
  switch (level) {
    case 0:
      return int64_t{totals.logging} + totals.warning + totals.critical;
    case 1:
      return int64_t{totals.warning} + totals.critical;
    case 2:
      return totals.critical;
    default:
      return 0;
  }
}

TamrelClient::TamrelClient(std::string host, uint16_t port)
    : port_(port),
      host_(std::move(host)),
      send_(http::sendHttpRequest),
      sleep_([](std::chrono::milliseconds period) { std::this_thread::sleep_for(period); }) {}

void TamrelClient::setUser(const std::string& user) {
  if (user == user_) return;
  user_ = user;
  updateCredentials();
}

void TamrelClient::setPassword(const std::string& password) {
  if (password == password_) return;
  password_ = password;
  updateCredentials();
}

void TamrelClient::updateCredentials() { credentials_ = basicCredentials(user_, password_); }

Poco::JSON::Object TamrelClient::buildJobJson(const std::string& sourcePath, const TamrelFileEntry& entry,
                                              int32_t templateId) const {
  Poco::JSON::Object file;
  file.set("repository_id", 1);
  file.set("path", entry.path);
  file.set("full_path", entry.fullPath);
  file.set("report_structure", entry.reportStructure);
  file.set("tc_in", entry.startTimecode);
  file.set("tc_out", entry.endTimecode);
  file.set("is_dir", 0);
  file.set("resource_id", freshUuid());
  Poco::JSON::Array files;
  files.add(file);

  Poco::JSON::Object job;
  job.set("name", "Vorlan_" + baseName(sourcePath) + "_" + freshUuid());
  job.set("description", "Vorlan job for file " + sourcePath);
  for (const char* zero : {"report_thumbnail", "report_waveform", "report_email", "copy_or_move", "recursive_folders",
                           "file_report_email_severity", "project_report_file_severity", "custom_pdf_repository",
                           "report_follow_the_file", "chunks_per_file"})
    job.set(zero, 0);
  for (const char* one : {"public", "report_severity", "report_max_events", "all_nodes"}) job.set(one, 1);
  job.set("report_frequency", "eachFile");
  job.set("custom_pdf_location", "");
  job.set("hdr_report", true);
  job.set("files", files);
  job.set("template_id", templateId);
  return job;
}

http::HttpResponseData TamrelClient::request(const std::string& method, const std::string& pathAndQuery,
                                             const std::string& body) const {
  http::HttpRequestData data;
  data.host = host_;
  data.port = port_;
  data.path = pathAndQuery;
  data.method = method;
  data.body = body;
  data.credentials = credentials_;
  return send_(data);
}

int32_t TamrelClient::createJob(const std::string& sourcePath, const TamrelFileEntry& entry,
                                int32_t templateId) const {
  std::ostringstream json;
  buildJobJson(sourcePath, entry, templateId).stringify(json);
  // POCO writes a text's bytes as they are; a file name that is no UTF-8
  // would make the body no JSON at all.
  const http::HttpResponseData answer = request("POST", "/api-1/qc/jobs", withUtf8Escapes(json.str()));
  // A refusal is no job, even with an id in its body (an error's own).
  if (answer.body.empty() || answer.status < 200 || answer.status >= 300) return 0;
  return jobIdFromAnswer(answer.body);
}

bool TamrelClient::resumeJob(int32_t jobId) const {
  const http::HttpResponseData answer = request("PUT", "/api-1/qc/jobs/" + std::to_string(jobId) + "/resume", "");
  // A refusal with a body of its own is no resumed job.
  return !answer.body.empty() && answer.status >= 200 && answer.status < 300;
}

bool TamrelClient::jobStatus(int32_t jobId, EventTotals& totals) const {
  const http::HttpResponseData answer =
      request("GET", "/api-1/qc/jobs/" + std::to_string(jobId) + "/files?include_status=true", "");
  if (isFinalRefusal(answer.status))
    throw std::runtime_error("QC server answered the status of job " + std::to_string(jobId) + " with " +
                             std::to_string(answer.status));
  if (answer.status != 200) return false;
  return analysedFromAnswer(answer.body, totals);
}

bool TamrelClient::waitForJob(int32_t jobId, int32_t level) const {
  EventTotals totals;
  while (!jobStatus(jobId, totals)) {
    sleep_(kPollPeriod);
    totals = {};
  }
  return countedEvents(totals, level) == 0;
}

}  // namespace vorlan::qc
