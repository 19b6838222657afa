// The "mailreport" job: collects one record per file that reaches it and
// mails them, grouped by status text, with the mail report tool. With
// "mailPerFile" exactly "true" every file is mailed at once; otherwise the
// records go out when the contract ends or is cancelled (state 1). The job
// is a leaf: it hands nothing on.
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "exception_text.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/jobs/tool_worker.h"
#include "vorlan/server/jobs/transfer_settings.h"
#include "vorlan/server/log/credential_mask.h"
#include "vorlan/server/log/service_log.h"
#include "worker_makers.h"

namespace vorlan::server {
namespace {

// The tool reads its standard input up to this line.
inline constexpr const char* kMailInputEnd = "%^&RTYzxc";

struct MailFileRecord {
  std::string filename;
  std::string hashSum;
  std::string info;
};

// The tool's standard input: "files:", then per distinct info (in byte
// order) the info, an empty line, "files:" and "<file> <hash>" lines in
// arrival order, then the end marker without a line feed.
std::string mailReportInput(const std::vector<MailFileRecord>& records) {
  std::map<std::string, std::string> groups;
  for (const auto& record : records)
    groups[record.info] += toNetworkPath(record.filename) + " " + record.hashSum + "\n";
  std::string input = "files:\n";
  for (const auto& [info, lines] : groups) input += info + "\n\nfiles:\n" + lines;
  return input + kMailInputEnd;
}

std::string localTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &local);
  return text;
}

class MailSenderWorker final : public ToolWorker {
 public:
  explicit MailSenderWorker(const Poco::JSON::Object& job) : ToolWorker(job, "") {}

  void run() override {
    std::lock_guard lock(mutex_);
    const bool perFile = jobText(job(), "mailPerFile") == "true";
    MailFileRecord record;
    record.filename = paramText("filename");
    if (hasParam("hashSum")) record.hashSum = paramText("hashSum");
    if (hasParam("info")) record.info = paramText("info");
    records_.push_back(std::move(record));
    if (perFile) {
      sendMailReport();
      records_.clear();
    }
  }

  // A running mail is not ended by a cancel: the cancel itself mails what
  // was collected.
  void stop() override {}

  // State 1 mails what was collected; the state goes no further. A failing
  // mail must not keep the contract runner from ending the contract, but the
  // owner hears of it and the report lists the files as not mailed. A new
  // run takes the base's state 2: a mail that failed in an earlier run is
  // no failure of this one.
  void setState(int32_t state) override {
    if (state == kStateProcessing) ToolWorker::setState(state);
    if (state != kStateEnding) return;
    std::lock_guard lock(mutex_);
    try {
      sendMailReport();
    } catch (const std::exception& error) {
      const std::string text = exceptionText(error);
      ServiceLog::instance().error("mailreport error " + text);
      setExitCode(kExitFailed);
      notifyOwner("log", "sending mail report failed " + htmlEscape(text));
      for (const auto& record : records_) countFile(record.filename, false);
      records_.clear();
    }
  }

  // The files of a run that ended without its mail (a tree that failed)
  // do not go into the next run's mail.
  void clearRunRecord() override {
    {
      std::lock_guard lock(mutex_);
      records_.clear();
    }
    ToolWorker::clearRunRecord();
  }

  // An entry only for a mail that failed: the files it did not send.
  void collectReport(ContractReport& report) override {
    const Poco::JSON::Object entry = statisticsEntry([](size_t) { return std::string("mail report failed"); });
    if (entry.getValue<uint64_t>("failedCount") != 0) mergeReportEntry(report, entry, jobIdText(job()));
    forwardReport(report);
  }

 private:
  void sendMailReport() {
    if (records_.empty()) return;
    const std::vector<std::string> args = {
        "--mail=" + transferSetting(kMailSenderKey),  "--password=" + transferSetting(kMailPasswordKey),
        "--to=" + jobText(job(), "to"),               "--port=" + transferSetting(kSmtpPortKey),
        "--host=" + transferSetting(kSmtpHostKey),    "--title=" + jobText(job(), "subject"),
        "--contractName=" + paramText("contractName"), "--startDate=" + paramText("startDate"),
        "--endDate=" + localTimeText()};
    std::vector<std::string> logged = args;
    logged[1] = "--password=" + std::string(kCredentialMask);
    ServiceLog::instance().logCommand("mailreport", logged);
    notifyOwner("log", "sending mail report");
    ToolStreams streams;
    streams.readOut = false;
    streams.readErr = false;
    streams.pipeInput = true;
    streams.input = mailReportInput(records_);
    ServiceLog::instance().info("mail report info");
    // The start's failure leaves with the records kept; once the tool runs
    // they are gone, whatever it answers.
    ToolRun run = runTool("vorlan_mail_report", args, streams);
    const std::vector<MailFileRecord> sent = std::move(records_);
    records_.clear();
    setExitCode(run.code);
    if (isErrorCode(run.code)) {
      notifyOwner("log", "sending mail report failed " + exitCodeMessage(run.code));
      for (const auto& record : sent) countFile(record.filename, false);
    } else
      notifyOwner("log", "sending mail report finished");
    ServiceLog::instance().info("mailreport returns " + std::to_string(run.code));
  }

  std::mutex mutex_;
  std::vector<MailFileRecord> records_;
};

}  // namespace

std::shared_ptr<IJobWorker> makeMailSenderWorker(const Poco::JSON::Object& job) {
  return std::make_shared<MailSenderWorker>(job);
}

}  // namespace vorlan::server
