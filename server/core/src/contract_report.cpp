// The runner's read-outs: status, progress and the contract report.
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/JSON/Object.h>
#include <Poco/LocalDateTime.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "json_text.h"
#include "vorlan/common/app_data_folder.h"
#include "vorlan/server/core/contract_runner.h"
#include "vorlan/server/jobs/job_worker.h"
#include "vorlan/server/log/service_log.h"

namespace vorlan::server {
namespace {

// "<stem>.txt", created here so that no other report takes it; a report
// written in the same second as an earlier one gets "<stem>-<n>.txt"
// instead of replacing it.
std::string newReportPath(const std::string& stem) {
  for (int n = 0; n < 1000; ++n) {
    std::string path = stem;
    if (n) path.append("-").append(std::to_string(n));
    path.append(".txt");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) break;
  }
  throw Poco::CreateFileException(stem + ".txt");
}

}  // namespace

ContractState ContractRunner::status() const {
  const auto state = static_cast<ContractState>(state_.load());
  for (const auto& [id, worker] : workers_) {
    if (!worker) continue;
    const int32_t code = worker->exitCode();
    ServiceLog::instance().info("Job status: " + worker->statusLine() + "\t" + std::to_string(code));
    // A job that the cancel itself stopped did not fail; one that failed
    // before the cancel did.
    if (state == ContractState::Canceled && code == kExitStoppedByCancel) continue;
    if (code > 0) return ContractState::Error;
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
  Poco::JSON::Object::Ptr first = report.getObject(firstKey);
  if (!first) throw Poco::NotFoundException("no report of the first job", firstKey);
  out << first->get("label").convert<std::string>() << '\n';
  std::vector<std::string> names;
  report.getNames(names);
  for (const std::string& name : names) {
    if (name == firstKey) continue;
    Poco::JSON::Object::Ptr entry = report.getObject(name);
    if (!entry) throw Poco::DataException("report entry is not an object", name);
    out << entry->get("label").convert<std::string>() << '\n';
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
    const std::string path =
        newReportPath(folder + "result" + Poco::DateTimeFormatter::format(Poco::LocalDateTime(), "%d-%m-%Y-%H-%M-%S"));
    std::ofstream file(path, std::ios::trunc);
    if (!file) throw Poco::CreateFileException(path);
    if (!firstWorker_) throw Poco::NullPointerException("no first job");
    ContractReport report;
    firstWorker_->collectReport(report);
    file << reportText(report);
    file.close();
    if (!file) throw Poco::WriteFileException(path);

    std::ifstream in(path);
    std::ostringstream content;
    content << in.rdbuf();
    Poco::JSON::Object message;
    message.set("contractId", contract_.get("contractId").convert<Poco::Int32>());
    message.set("message", "\nREPORT: \n" + content.str());
    std::ostringstream text;
    message.stringify(text);
    firstWorker_->notifyOwner("report", text.str());
  } catch (...) {
    ServiceLog::instance().info("something was wrong with report");
  }
}

}  // namespace vorlan::server
