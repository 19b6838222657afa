// The runner's read-outs: status, progress and the contract report.
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/JSON/Object.h>
#include <Poco/LocalDateTime.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <sstream>

#include "vorlan/common/durable_file.h"
#include "vorlan/common/rename_without_replacing.h"
#include "vorlan/common/tool_exit_code.h"
#include "json_text.h"
#include "vorlan/common/app_data_folder.h"
#include "vorlan/server/core/contract_runner.h"
#include "vorlan/server/jobs/job_worker.h"
#include "vorlan/server/log/service_log.h"

namespace vorlan::server {
namespace {

// Writes `content` to a temporary file in `folder`, flushed to the disk,
// and gives it the name "<stem>.txt", or "<stem>-<n>.txt" when a report of
// the same second has that name: the report appears whole under its name
// or not at all, and never replaces an earlier one. Returns the name.
std::string writeNewReport(const std::string& folder, const std::string& stem, const std::string& content) {
  static std::atomic<uint64_t> written{0};
  const std::string temporary =
      folder + ".report-" + std::to_string(::getpid()) + "-" + std::to_string(written++) + ".tmp";
  if (!writeNewFileDurably(temporary, content)) throw Poco::WriteFileException(temporary);
  for (int n = 0; n < 1000; ++n) {
    std::string path = folder + stem;
    if (n) path.append("-").append(std::to_string(n));
    path.append(".txt");
    // The whole file takes the name only when no report has it.
    const int placed = renameWithoutReplacing(temporary, path);
    if (placed == 0) return path;
    if (placed != EEXIST) break;
  }
  ::unlink(temporary.c_str());
  throw Poco::CreateFileException(folder + stem + ".txt");
}

// The line an entry gives the report: its label, or the text the watch
// job's entry carries as "message" in its place.
std::string entryLine(const Poco::JSON::Object& entry) {
  return entry.get(entry.has("label") ? "label" : "message").convert<std::string>();
}

}  // namespace

ContractState ContractRunner::status() const {
  const auto state = static_cast<ContractState>(state_.load());
  for (const auto& [id, worker] : workers_) {
    if (!worker) continue;
    const int32_t last = worker->exitCode();
    ServiceLog::instance().info("Job status: " + worker->statusLine() + "\t" + std::to_string(last));
    // The last code and a failure of an earlier file of this run.
    for (const int32_t code : {last, worker->runFailure()}) {
      // A job that the cancel itself stopped did not fail; one that failed
      // before the cancel did.
      if (state == ContractState::Canceled && code == kExitStoppedByCancel) continue;
      // A negative answer (a condition not met, 1000) routes the file to
      // "nextUnsuccess" and is no failure; -1 is a job that has not ended.
      if (code > 0 && code != kExitConditionNotMet) return ContractState::Error;
    }
  }
  return state;
}

double ContractRunner::progress() const {
  switch (static_cast<ContractState>(state_.load())) {
    case ContractState::Idle:
    case ContractState::Pending:
      return 0;
    case ContractState::Processing: {
      const double share = 100.0 / static_cast<double>(workers_.size() + 1);
      double value = share;
      for (const auto& [id, worker] : workers_)
        if (worker && worker->exitCode() >= 0) value += share;
      return value;
    }
    default:
      return 100;  // a finished, failed or canceled contract
  }
}

std::string ContractRunner::reportText(const Poco::JSON::Object& report) const {
  std::ostringstream out;
  if (contract_.has("contractName")) out << "Contract: " << contract_.get("contractName").convert<std::string>() << '\n';
  const std::string firstKey = std::to_string(leadingInt32Of(contract_.get("firstJobId")));
  // A first job that files no entry (a hash sum, a condition) gives no line.
  if (Poco::JSON::Object::Ptr first = report.getObject(firstKey)) out << entryLine(*first) << '\n';
  std::vector<std::string> names;
  report.getNames(names);
  for (const std::string& name : names) {
    if (name == firstKey) continue;
    Poco::JSON::Object::Ptr entry = report.getObject(name);
    if (!entry) throw Poco::DataException("report entry is not an object", name);
    out << entryLine(*entry) << '\n';
    if (entry->has("successfulCount")) {
      const auto count = entry->get("successfulCount").convert<Poco::Int64>();
      if (count != 0)
        out << "Success file processed " << count << " files " << entry->get("success").convert<std::string>()
            << '\n';
    }
    if (entry->has("failedCount")) {
      const auto count = entry->get("failedCount").convert<Poco::Int64>();
      if (count != 0)
        out << "Failed file processed " << count << " files " << entry->get("failed").convert<std::string>() << '\n';
    }
  }
  return out.str();
}

void ContractRunner::writeReport() {
  try {
    const std::string folder = appDataFolder() + "reports/";
    Poco::File(folder).createDirectories();
    const std::string stem = "result" + Poco::DateTimeFormatter::format(Poco::LocalDateTime(), "%d-%m-%Y-%H-%M-%S");
    std::string content;
    try {
      if (!firstWorker_) throw Poco::NullPointerException("no first job");
      ContractReport report;
      firstWorker_->collectReport(report);
      content = reportText(report);
    } catch (...) {
      // A report whose text cannot be made leaves its file, empty.
      writeNewReport(folder, stem, "");
      throw;
    }
    writeNewReport(folder, stem, content);

    Poco::JSON::Object message;
    message.set("contractId", contract_.get("contractId").convert<Poco::Int32>());
    message.set("message", "\nREPORT: \n" + content);
    std::ostringstream text;
    message.stringify(text);
    firstWorker_->notifyOwner("report", text.str());
  } catch (...) {
    ServiceLog::instance().info("something was wrong with report");
  }
}

}  // namespace vorlan::server
