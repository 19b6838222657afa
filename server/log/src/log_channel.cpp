#include "vorlan/server/log/log_channel.h"

#include <Poco/AsyncChannel.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/FormattingChannel.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Logger.h>
#include <Poco/PatternFormatter.h>
#include <Poco/SplitterChannel.h>

#include "vorlan/common/app_data_folder.h"
#include "vorlan/common/log_text.h"

namespace vorlan::server {
namespace {

std::string logFolder(const std::string& name) { return appDataFolder() + "logs/" + name; }

// "%Y-%m-%d %H:%M:%S.%i %N[%P]:[%p]: %t". The pattern library reads "%N[...]"
// as a field width, which would swallow the process id, so the line is
// formatted in two halves that meet between the node name and the bracket.
class ServiceLineFormatter : public Poco::Formatter {
 public:
  // Outside text in a message cannot end its line and forge the next one.
  void format(const Poco::Message& msg, std::string& text) override {
    Poco::Message escaped(msg);
    escaped.setText(escapeControlCharacters(msg.getText()));
    head_.format(escaped, text);
    tail_.format(escaped, text);
  }

 private:
  Poco::PatternFormatter head_{"%Y-%m-%d %H:%M:%S.%i %N"};
  Poco::PatternFormatter tail_{"[%P]:[%p]: %t"};
};

// Passes messages on and keeps a failing write from going further up: the
// asynchronous channel's thread would end with it, and with it every later
// log line and the shut-down, which waits for that thread to empty its
// queue. After a failure the channel is closed, so that the next message
// opens the file again (once the disk has room again, say).
class GuardedChannel : public Poco::Channel {
 public:
  explicit GuardedChannel(Poco::AutoPtr<Poco::Channel> channel) : channel_(std::move(channel)) {}

  void open() override { guard([this] { channel_->open(); }); }
  void close() override { guard([this] { channel_->close(); }); }
  void log(const Poco::Message& msg) override {
    if (guard([&] { channel_->log(msg); })) return;
    guard([this] { channel_->close(); });
  }
  void setProperty(const std::string& name, const std::string& value) override { channel_->setProperty(name, value); }
  std::string getProperty(const std::string& name) const override { return channel_->getProperty(name); }

 private:
  template <class Work>
  static bool guard(Work&& work) {
    try {
      work();
      return true;
    } catch (...) {
      return false;
    }
  }

  Poco::AutoPtr<Poco::Channel> channel_;
};

}  // namespace

std::string currentTimestamp() {
  return Poco::DateTimeFormatter::format(Poco::LocalDateTime(), "%d-%m-%Y-%H-%M-%S");
}

std::string logFilePath(const std::string& name, const std::string& timestamp) {
  return logFolder(name) + "/" + name + "-" + timestamp + ".log";
}

Poco::AutoPtr<Poco::FileChannel> createFileChannel(const std::string& name) {
  Poco::File(logFolder(name)).createDirectories();
  Poco::AutoPtr<Poco::FileChannel> channel(new Poco::FileChannel);
  channel->setProperty("path", logFilePath(name, currentTimestamp()));
  channel->setProperty("rotation", "1 M");
  channel->setProperty("archive", "timestamp");
  channel->setProperty("compress", "true");
  channel->setProperty("purgeCount", "100");
  return channel;
}

Poco::AutoPtr<Poco::Channel> createLogChannel(const std::string& name) {
  Poco::AutoPtr<Poco::FileChannel> file = createFileChannel(name);
  Poco::AutoPtr<Poco::ConsoleChannel> console(new Poco::ConsoleChannel);
  Poco::AutoPtr<Poco::SplitterChannel> splitter(new Poco::SplitterChannel);
  splitter->addChannel(new GuardedChannel(file));
  splitter->addChannel(new GuardedChannel(console));
  Poco::AutoPtr<Poco::Formatter> formatter(new ServiceLineFormatter);
  Poco::AutoPtr<Poco::FormattingChannel> formatting(new Poco::FormattingChannel(formatter, splitter));
  Poco::AutoPtr<Poco::AsyncChannel> async(new Poco::AsyncChannel(formatting, Poco::Thread::PRIO_NORMAL));
  Poco::Logger::root().setChannel(async);
  return async;
}

}  // namespace vorlan::server
