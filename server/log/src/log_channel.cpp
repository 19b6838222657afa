#include "vorlan/server/log/log_channel.h"

#include <Poco/AsyncChannel.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/FormattingChannel.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Logger.h>
#include <Poco/PatternFormatter.h>
#include <Poco/SplitterChannel.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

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

// The console copy of the lines, on standard error. Standard error may be a
// pipe that nobody reads: a write into it would wait for ever, and with it
// the file's lines, the whole queue in memory and the shut-down. The lines
// go out on a thread of their own; what does not fit its bounded backlog is
// dropped (and counted), and closing waits a bounded time for the backlog.
// Its calls come from one thread at a time: the asynchronous channel's, and
// the last owner's as the chain goes.
class ConsoleCopyChannel : public Poco::Channel {
 public:
  // `fd`: standard error for the log's copy; the direct console lines (see
  // writeStandardErrorLine) take standard error or output.
  explicit ConsoleCopyChannel(int fd = STDERR_FILENO) : fd_(fd) {}

  void open() override {
    std::lock_guard lock(state_->mutex);
    start();
  }
  void close() override { stop(); }
  void log(const Poco::Message& msg) override {
    std::lock_guard lock(state_->mutex);
    start();
    if (state_->bytes + msg.getText().size() + 1 > kBacklog) {
      ++state_->dropped;
      return;
    }
    state_->lines.push_back(msg.getText() + '\n');
    state_->bytes += state_->lines.back().size();
    state_->changed.notify_all();
  }

 protected:
  ~ConsoleCopyChannel() override { stop(); }

 private:
  static constexpr std::size_t kBacklog = 4u << 20;
  static constexpr std::chrono::seconds kCloseWait{1};

  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;
    std::size_t bytes = 0;
    std::size_t dropped = 0;
    bool stopping = false;
    bool ended = false;
  };

  static void writeAll(int fd, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // no standard error, or a broken one: the file has the line
      at += static_cast<std::size_t>(n);
    }
  }

  static void drain(int fd, const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
      state->changed.wait(lock, [&] { return state->stopping || !state->lines.empty() || state->dropped > 0; });
      if (state->lines.empty() && state->dropped == 0) break;
      std::string text;
      if (!state->lines.empty()) {
        text = std::move(state->lines.front());
        state->lines.pop_front();
        state->bytes -= text.size();
      } else {
        text = std::to_string(state->dropped);
        text.insert(0, 1, '(');
        text += " log lines were not written to the console)\n";
        state->dropped = 0;
      }
      lock.unlock();
      writeAll(fd, text);
      lock.lock();
    }
    state->ended = true;
    state->changed.notify_all();
  }

  // With the state's mutex held.
  void start() {
    if (writer_.joinable()) return;
    state_->stopping = false;
    state_->ended = false;
    writer_ = std::thread([fd = fd_, state = state_] { drain(fd, state); });
  }

  void stop() {
    std::unique_lock lock(state_->mutex);
    if (!writer_.joinable()) return;
    state_->stopping = true;
    state_->changed.notify_all();
    const bool ended = state_->changed.wait_for(lock, kCloseWait, [&] { return state_->ended; });
    lock.unlock();
    if (ended) {
      writer_.join();
      return;
    }
    // Held in a write that does not return: it keeps its state, the
    // channel goes on with a new one.
    writer_.detach();
    state_ = std::make_shared<State>();
  }

  const int fd_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread writer_;
};

// The direct lines of one stream: one channel for the process's life, whose
// end (at exit) waits a bounded time for what it still holds. Its log calls
// may come from any thread: each takes the state's lock, and nothing closes
// the channel before the exit. The lines carry outside text (a request's
// bytes in a parser's message, a peer's reason phrase or host name): as in
// the log, its control characters are escaped, so that it can neither end
// its line and forge the next one nor reach the terminal as controls.
void writeConsoleLine(int fd, const std::string& line) {
  static Poco::AutoPtr<ConsoleCopyChannel> standardError(new ConsoleCopyChannel(STDERR_FILENO));
  static Poco::AutoPtr<ConsoleCopyChannel> standardOutput(new ConsoleCopyChannel(STDOUT_FILENO));
  (fd == STDOUT_FILENO ? standardOutput : standardError)
      ->log(Poco::Message("", escapeControlCharacters(line), Poco::Message::PRIO_INFORMATION));
}

}  // namespace

void writeStandardErrorLine(const std::string& line) { writeConsoleLine(STDERR_FILENO, line); }

void writeStandardOutputLine(const std::string& line) { writeConsoleLine(STDOUT_FILENO, line); }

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
  Poco::AutoPtr<Poco::Channel> console(new ConsoleCopyChannel);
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
