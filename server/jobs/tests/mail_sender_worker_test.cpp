#include "transfer_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class MailSenderWorkerTest : public TransferWorkerTest {
 protected:
  void SetUp() override {
    writeSettings(R"({"mailSender":"from@x.test","mailPassword":"pa ss","smtpHost":"127.0.0.1","smtpPort":465})");
  }

  std::shared_ptr<IJobWorker> mailJob(const std::string& perFile, const std::string& script = "read-stdin\nexit 0\n") {
    tools_.install("vorlan_mail_report", script);
    auto mail = worker(R"({"id":3,"type":"mailreport","mailPerFile":)" + perFile + R"(,"to":"to@x.test","subject":"Daily"})");
    mail->setParam("contractName", std::string("c1"));
    mail->setParam("startDate", std::string("01/02/2026 10:00:00"));
    mail->addNext(&child_);
    return mail;
  }

  static void arrive(IJobWorker& mail, const std::string& file, const std::string& hash, const std::string& info) {
    mail.setParam("filename", file);
    if (!hash.empty()) mail.setParam("hashSum", hash);
    if (!info.empty()) mail.setParam("info", info);
    mail.run();
  }

  RecordingWorker child_;
};

TEST_F(MailSenderWorkerTest, OneMailPerContractGroupedByStatus) {
  auto mail = mailJob("\"True\"");
  arrive(*mail, "/m/a.mov", "0123abcd", "ok");
  mail->setParam("hashSum", std::string());
  mail->setParam("info", std::string());
  arrive(*mail, "/m/b.mov", "", "");
  arrive(*mail, "/m/c.mov", "", "ok");
  EXPECT_TRUE(tools_.calls("vorlan_mail_report").empty());
  mail->setState(kStateEnding);
  mail->setState(kStateEnding);  // nothing left to send
  const auto calls = tools_.calls("vorlan_mail_report");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].stdinData, "files:\n\n\nfiles:\n/m/b.mov \nok\n\nfiles:\n/m/a.mov 0123abcd\n/m/c.mov \n%^&RTYzxc");
  const auto& args = calls[0].args;
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 7),
            (std::vector<std::string>{"--mail=from@x.test", "--to=to@x.test", "--port=465", "--host=127.0.0.1",
                                      "--title=Daily", "--contractName=c1", "--startDate=01/02/2026 10:00:00"}));
  EXPECT_EQ(args[7].rfind("--endDate=", 0), 0u);
  EXPECT_EQ(args[7].size(), std::string("--endDate=01/02/2026 10:00:00").size());
  EXPECT_EQ(calls[0].environment, (std::map<std::string, std::string>{{"VORLAN_OPT_PASSWORD", "pa ss"}}));
  EXPECT_TRUE(child_.runs.empty());
  EXPECT_EQ(ownerMessages(owner_), (std::vector<std::string>{"log sending mail report", "log sending mail report finished"}));
  EXPECT_TRUE(log_.contains("command: mailreport args: --mail=from@x.test --password=********"));
  for (const auto& line : log_.lines()) EXPECT_EQ(line.find("pa ss"), std::string::npos) << line;
}

TEST_F(MailSenderWorkerTest, PerFileModeMailsEachFileAtOnce) {
  auto mail = mailJob("\"true\"", "read-stdin\nexit 15\n");
  arrive(*mail, "/m/a.mov", "", "");
  arrive(*mail, "/m/b.mov", "", "");
  mail->setState(kStateEnding);
  const auto calls = tools_.calls("vorlan_mail_report");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].stdinData, "files:\n\n\nfiles:\n/m/b.mov \n%^&RTYzxc");
  EXPECT_EQ(mail->exitCode(), 15);
  EXPECT_EQ(ownerMessages(owner_).back(), "log sending mail report failed " + exitCodeMessage(15));
  mail->setState(kStateProcessing);  // the contract runs again: that mail failed in the run before
  EXPECT_EQ(mail->exitCode(), -1);
}

// A run whose tree failed ends without its mail; the next run mails its own
// files only, and a failed mail of the run before is no longer reported.
TEST_F(MailSenderWorkerTest, ANewRunMailsAndReportsItsOwnFilesOnly) {
  auto mail = mailJob("\"false\"", "read-stdin\nexit 15\n");
  arrive(*mail, "/m/a.mov", "", "");
  mail->setState(kStateEnding);
  Poco::JSON::Object failed;
  mail->collectReport(failed);
  EXPECT_EQ(failed.getObject("3")->getValue<std::string>("failed"), "a, ");
  arrive(*mail, "/m/b.mov", "", "");  // this run's tree fails: no end state comes
  mail->setState(kStateProcessing);
  Poco::JSON::Object none;
  mail->collectReport(none);
  EXPECT_EQ(compactJson(none), "{}");
  arrive(*mail, "/m/c.mov", "", "");
  mail->setState(kStateEnding);
  const auto calls = tools_.calls("vorlan_mail_report");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].stdinData, "files:\n\n\nfiles:\n/m/c.mov \n%^&RTYzxc");
}

TEST_F(MailSenderWorkerTest, ACancelStillMailsAndAFailureDoesNotEscapeTheEnd) {
  auto mail = mailJob("\"false\"");
  arrive(*mail, "/m/a.mov", "", "");
  mail->stop();  // a cancel's stop ends nothing
  mail->setState(kStateEnding);
  EXPECT_EQ(tools_.calls("vorlan_mail_report").size(), 1u);

  auto noStart = mailJob("\"false\"");
  arrive(*noStart, "/m/a.mov", "", "");
  noStart->setParam("startDate", 5);  // not text: the mail cannot be built
  EXPECT_NO_THROW(noStart->setState(kStateEnding));
  EXPECT_TRUE(log_.contains("mailreport error "));
  // The owner hears of the failure and the report lists the file as not mailed.
  const auto messages = ownerMessages(owner_);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().rfind("log sending mail report failed ", 0), 0u) << messages.back();
  EXPECT_GT(noStart->exitCode(), 0);
  ContractReport report;
  noStart->collectReport(report);
  ASSERT_TRUE(report.getObject("3"));
  EXPECT_EQ(report.getObject("3")->getValue<std::string>("label"), "mail report failed");
  EXPECT_EQ(report.getObject("3")->getValue<int>("failedCount"), 1);
  EXPECT_EQ(report.getObject("3")->getValue<std::string>("failed"), "a, ");

  ContractReport none;  // a mail that went out files no entry
  mail->collectReport(none);
  EXPECT_EQ(none.size(), 0u);
}

}  // namespace
}  // namespace vorlan::server::test
