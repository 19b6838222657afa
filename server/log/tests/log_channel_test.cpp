#include "vorlan/server/log/log_channel.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace vorlan::server {
namespace {

class LogChannelTest : public ::testing::Test {
 public:
  void SetUp() override { setenv("HOME", home.str().c_str(), 1); }
  fs::path folder() const { return home.path() / "Documents/Vorlan/logs/service"; }
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder())) out.push_back(e.path());
    return out;
  }
  test::TempDir home{"vorlan-log"};
};

TEST_F(LogChannelTest, ChainWritesPatternLinesToNamedFile) {
  Poco::AutoPtr<Poco::Channel> channel = createLogChannel("service");
  Poco::Logger& logger = Poco::Logger::get("chain-test");
  logger.setChannel(channel);
  logger.information("hello log");
  logger.error("bad thing");
  logger.information("CallEndpointWorker run GET /x HTTP/1.1\r\nX-Injected: yes");  // cannot forge a line
  channel->close();

  const auto all = files();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(std::regex_match(all[0].filename().string(),
                               std::regex(R"(service-\d\d-\d\d-\d{4}-\d\d-\d\d-\d\d\.log)")));
  const std::string text = test::readFile(all[0]);
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[\d+\]:\[Information\]: hello log
\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[\d+\]:\[Error\]: bad thing
\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\[\d+\]:\[Information\]: CallEndpointWorker run GET /x HTTP/1\.1\\r\\nX-Injected: yes
)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

// Writes past one rotation and finds the archive once it is compressed (the
// uncompressed copy gone); fails the test when it is not. The line written
// after the rotation must be in the new file.
void rotateIntoGzipArchive(const LogChannelTest& test) {
  Poco::AutoPtr<Poco::FileChannel> file = createFileChannel("service");
  const std::string text(1000, 'x');
  for (int i = 0; i < 1100; ++i) file->log(Poco::Message("t", text, Poco::Message::PRIO_INFORMATION));
  file->log(Poco::Message("t", "after rotation", Poco::Message::PRIO_INFORMATION));
  file->close();

  // The archive is compressed in the background; it is complete once the
  // uncompressed copy is gone.
  fs::path archive;
  for (int i = 0; i < 400; ++i) {
    archive.clear();
    bool uncompressedLeft = false;
    for (const auto& f : test.files()) {
      if (f.extension() == ".gz") archive = f;
      else if (f.extension() != ".log") uncompressedLeft = true;
    }
    if (!archive.empty() && !uncompressedLeft) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_FALSE(archive.empty());
  EXPECT_TRUE(std::regex_match(archive.filename().string(),
                               std::regex(R"(service-\d\d-\d\d-\d{4}-\d\d-\d\d-\d\d\.log\.\d{14,}\.gz)")))
      << archive;
  const std::string cmd = "gzip -t '" + archive.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::string current;
  for (const auto& f : test.files())
    if (f.extension() == ".log") current += test::readFile(f);
  EXPECT_NE(current.find("after rotation"), std::string::npos);
}

TEST_F(LogChannelTest, RotatesAfterOneMegabyteIntoGzipArchive) { rotateIntoGzipArchive(*this); }

// The shared thread pool of the library also runs the HTTP server's
// connections: with every one of its threads busy, the rotation still
// compresses its archive and keeps its line.
TEST_F(LogChannelTest, RotatesIntoGzipArchiveWhileTheSharedPoolIsBusy) {
  std::mutex mutex;
  std::condition_variable changed;
  int busy = 0;
  bool release = false;
  struct Holder : Poco::Runnable {
    std::mutex& mutex;
    std::condition_variable& changed;
    int& busy;
    bool& release;
    Holder(std::mutex& m, std::condition_variable& c, int& b, bool& r) : mutex(m), changed(c), busy(b), release(r) {}
    void run() override {
      std::unique_lock lock(mutex);
      ++busy;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    }
  } holder(mutex, changed, busy, release);
  Poco::ThreadPool& pool = Poco::ThreadPool::defaultPool();
  int started = 0;
  for (;;) {
    try {
      pool.start(holder);
      ++started;
    } catch (const Poco::NoThreadAvailableException&) {
      break;
    }
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return busy == started; });
  }
  ASSERT_EQ(pool.available(), 0);

  rotateIntoGzipArchive(*this);

  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  pool.joinAll();
}

// The lines written straight to the console carry outside text (a byte of a
// request body in a parser's message, a peer's reason phrase): it cannot end
// its line and forge the next one, nor reach the terminal as controls.
TEST(ConsoleLines, OutsideTextStaysOnItsLineEscaped) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(::dup2(fds[1], STDERR_FILENO), STDERR_FILENO);
  ::close(fds[1]);
  writeStandardErrorLine("unexpected byte '\x1b]0;x\x07'\tin value\r\n[Error]: forged");
  std::string got;
  char c = 0;
  pollfd readable{fds[0], POLLIN, 0};
  while (c != '\n' && ::poll(&readable, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1) got += c;
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(fds[0]);
  EXPECT_EQ(got, "unexpected byte '\\x1B]0;x\\x07'\tin value\\r\\n[Error]: forged\n");
}

}  // namespace
}  // namespace vorlan::server
