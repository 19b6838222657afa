#include "vorlan/server/log/credential_mask.h"

#include <gtest/gtest.h>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include "vorlan/server/log/service_log.h"

namespace vorlan::server {
namespace {

TEST(CredentialMask, MasksCredentialArgumentsOnly) {
  const std::vector<std::string> in = {
      "--file=/media/a.mov", "--password=hunter2", "--SecretKey=abc", "--access_token=t0k",
      "--accessKeyId=AKIA1",  "--user=bob",        "--token",         "plain-token-value",
      "--name=a=b",           "-p",                "--passwd=x",      "positional"};
  const std::vector<std::string> want = {
      "--file=/media/a.mov", "--password=********", "--SecretKey=********", "--access_token=********",
      "--accessKeyId=********", "--user=bob",       "--token",              "********",
      "--name=a=b",          "-p",                  "--passwd=********",    "positional"};
  EXPECT_EQ(maskArguments(in), want);
}

class Capture : public Poco::Channel {
 public:
  void log(const Poco::Message& msg) override { lines.push_back(msg.getText()); }
  std::vector<std::string> lines;
};

TEST(CredentialMask, LogCommandWritesOneMaskedLine) {
  Poco::AutoPtr<Capture> capture(new Capture);
  Poco::Logger& logger = Poco::Logger::get("mask-test");
  logger.setChannel(capture);
  ServiceLog::instance().setLogger(&logger);
  ServiceLog::instance().logCommand("plugins/vorlan_tool", {});
  ServiceLog::instance().logCommand("plugins/vorlan_tool", {"--file=a.mov", "--password=p"});
  ServiceLog::instance().setLogger(nullptr);
  ServiceLog::instance().info("dropped without a logger");
  ASSERT_EQ(capture->lines.size(), 2u);
  EXPECT_EQ(capture->lines[0], "command: plugins/vorlan_tool args: ");
  EXPECT_EQ(capture->lines[1], "command: plugins/vorlan_tool args: --file=a.mov --password=******** ");
}

}  // namespace
}  // namespace vorlan::server
