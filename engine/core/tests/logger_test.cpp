#include "vorlan/core/logger.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::core {
namespace {

using vorlan::test::readFile;
using vorlan::test::TempDir;

const std::regex kLine(
    R"(\[\d{2}:\d{2}:\d{2}:\d{3} \d{2}\.\d{2}\.\d{4}\]\[(TRACE|DEBUG|INFO|WARNING|ERROR|FATAL|CRASH|UNKNOWN)\])"
    R"(\[[0-9A-F]{16}\]\[[^\]]*\]\[-?\d+\]: .*)");

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TRVLogger* open(const std::filesystem::path& path) {
  TRVLogger* logger = nullptr;
  EXPECT_EQ(createLogger(&logger, path.wstring().c_str()), kStatusOk);
  return logger;
}

TEST(Logger, LinesLevelsThresholdAndClosingText) {
  TempDir dir;
  const auto path = dir / "engine.log";
  vorlan::test::writeFile(path, "old content that must go\n");
  TRVLogger* logger = open(path);
  EXPECT_STREQ(logger->getName(), "fennotools logger instance");
  const int sender = 0;
  for (int level = 1; level <= 8; ++level) logger->log(level, "first pass", &sender, "Probe::first", 10 + level);
  logger->setLevel(1);
  logger->log(kLogTrace, "trace now written", nullptr, "Probe::second", 20);
  logger->log(kLogDebug, "debug now written", nullptr, "Probe::second", 21);
  EXPECT_EQ(logger->release(), 0);

  const std::string text = readFile(path);
  ASSERT_GE(text.size(), 12u);
  EXPECT_EQ(text.substr(text.size() - 12), "SUCCESSFULLY");
  EXPECT_EQ(text.find("old content"), std::string::npos);
  // Level 7 is followed by the crash marker, with the next line right behind it.
  EXPECT_NE(text.find("[CRASH]"), std::string::npos);
  EXPECT_NE(text.find("first pass\nCRASH["), std::string::npos);

  std::string body = text.substr(0, text.size() - 12);
  const size_t marker = body.find("\nCRASH[");
  body.erase(marker + 1, 5);
  const auto lines = splitLines(body);
  const std::vector<std::string> levels = {"INFO", "WARNING", "ERROR", "FATAL", "CRASH", "UNKNOWN", "TRACE", "DEBUG"};
  ASSERT_EQ(lines.size(), levels.size()) << body;
  char senderHex[17];
  std::snprintf(senderHex, sizeof senderHex, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(&sender));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], kLine)) << lines[i];
    EXPECT_NE(lines[i].find("][" + levels[i] + "]["), std::string::npos) << lines[i];
  }
  EXPECT_NE(lines[0].find(std::string("][") + senderHex + "][Probe::first][13]: first pass"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[6].find("][0000000000000000][Probe::second][20]: trace now written"), std::string::npos)
      << lines[6];
}

TEST(Logger, ErrorsReachTheFileAtOnceAndTheFlusherWritesTheRest) {
  TempDir dir;
  const auto path = dir / "engine.log";
  TRVLogger* logger = open(path);
  logger->log(kLogWarning, "buffered", nullptr, "Probe::run", 1);
  logger->log(kLogError, "urgent", nullptr, "Probe::run", 2);
  const std::string now = readFile(path);
  EXPECT_NE(now.find("buffered"), std::string::npos);
  EXPECT_NE(now.find("urgent"), std::string::npos);
  logger->log(kLogInfo, "later", nullptr, "Probe::run", 3);
  logger->log(8, "unknown level", nullptr, "Probe::run", 4);
  EXPECT_NE(readFile(path).find("[UNKNOWN]"), std::string::npos);  // above 7 flushes too, without a marker
  EXPECT_EQ(readFile(path).find("CRASH"), std::string::npos);
  logger->log(kLogInfo, "flushed by the flusher", nullptr, "Probe::run", 5);
  bool seen = false;
  for (int i = 0; i < 300 && !seen; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = readFile(path).find("flushed by the flusher") != std::string::npos;
  }
  EXPECT_TRUE(seen);
  logger->release();
}

TEST(Logger, FullBufferFlushesFirstAndHugeLinesGoStraightThrough) {
  TempDir dir;
  const auto path = dir / "engine.log";
  TRVLogger* logger = open(path);
  // Measure one line's length, then fill the buffer so that the next line
  // ends exactly at its size.
  logger->log(kLogError, "x", nullptr, "F::f", 1);
  const size_t before = readFile(path).size();
  const size_t baseLength = before - 1 - 1;  // an INFO line with an empty text ("INFO" is one shorter)
  const size_t textLength = 1000;
  const size_t lineLength = baseLength + textLength;
  size_t filled = 0;
  while (filled + 2 * lineLength <= kLogBufferSize) {
    logger->log(kLogInfo, std::string(textLength, 'a').c_str(), nullptr, "F::f", 1);
    filled += lineLength;
  }
  const size_t lastText = kLogBufferSize - filled - baseLength;
  logger->log(kLogInfo, std::string(lastText, 'b').c_str(), nullptr, "F::f", 1);
  EXPECT_GE(readFile(path).size(), before + filled);  // the buffer went out before the line

  logger->log(kLogInfo, "short", nullptr, "F::f", 2);
  logger->log(kLogInfo, std::string(kLogBufferSize + 100, 'c').c_str(), nullptr, "F::f", 3);
  const std::string text = readFile(path);
  const size_t shortAt = text.find("short");
  const size_t hugeAt = text.find(std::string(kLogBufferSize + 100, 'c'));
  ASSERT_NE(shortAt, std::string::npos);
  ASSERT_NE(hugeAt, std::string::npos);
  EXPECT_LT(shortAt, hugeAt);
  logger->release();
  for (const auto& line : splitLines(readFile(path).substr(0, readFile(path).size() - 12)))
    EXPECT_TRUE(std::regex_match(line, kLine)) << line.substr(0, 80);
}

TEST(Logger, WithoutAFileLinesAreAcceptedAndDropped) {
  TempDir dir;
  const auto path = dir / "missing-folder" / "engine.log";
  TRVLogger* logger = open(path);
  logger->log(kLogError, "nowhere", nullptr, "F::f", 1);
  EXPECT_EQ(logger->release(), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A log name that holds no regular file of its own: the engine neither
// empties nor writes what a link leads to (nor makes the file a dangling
// one names), and a named pipe nobody reads does not hold its start.
TEST(Logger, ANameThatIsNoFileOfItsOwnIsNotWritten) {
  struct Case {
    const char* what;
    void (*make)(const std::filesystem::path& log, const std::filesystem::path& elsewhere);
    bool elsewhereExists;
  };
  const Case cases[] = {
      {"link to another file",
       [](const auto& log, const auto& elsewhere) {
         vorlan::test::writeFile(elsewhere, "another file's content\n");
         std::filesystem::create_symlink(elsewhere, log);
       },
       true},
      {"dangling link", [](const auto& log, const auto& elsewhere) { std::filesystem::create_symlink(elsewhere, log); },
       false},
      {"named pipe", [](const auto& log, const auto&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto log = dir / "123.txt";
    const auto elsewhere = dir / "elsewhere.txt";
    c.make(log, elsewhere);
    auto made = std::async(std::launch::async, [&log] { return open(log); });
    if (made.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // Held in its open: a reader lets it go on, and the case fails.
      const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ADD_FAILURE() << "the logger waited in the open of its file";
      made.wait();
      if (reader >= 0) ::close(reader);
    }
    TRVLogger* logger = made.get();
    ASSERT_NE(logger, nullptr);
    logger->log(kLogError, "a line", nullptr, "F::f", 1);
    EXPECT_EQ(logger->release(), 0);
    EXPECT_EQ(std::filesystem::exists(elsewhere), c.elsewhereExists);
    if (c.elsewhereExists) {
      EXPECT_EQ(readFile(elsewhere), "another file's content\n");
    }
  }
}

TEST(Logger, RefusesNullArguments) {
  TRVLogger* logger = nullptr;
  EXPECT_EQ(createLogger(nullptr, L"x.log"), kStatusWrongPointer);
  EXPECT_EQ(createLogger(&logger, nullptr), kStatusWrongPointer);
  EXPECT_EQ(logger, nullptr);
}

TEST(Logger, ManyThreadsKeepTheirLinesWhole) {
  TempDir dir;
  const auto path = dir / "engine.log";
  TRVLogger* logger = open(path);
  constexpr int kThreads = 6;
  constexpr int kLinesEach = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([logger, t] {
      for (int i = 0; i < kLinesEach; ++i)
        logger->log(i % 50 == 0 ? kLogError : kLogInfo, ("thread " + std::to_string(t)).c_str(), nullptr,
                    "F::f", i);
    });
  for (auto& t : threads) t.join();
  logger->release();
  const std::string text = readFile(path);
  const auto lines = splitLines(text.substr(0, text.size() - 12));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesEach));
  for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, kLine)) << line;
}

TEST(Logger, LevelNames) {
  const struct {
    int32_t level;
    const char* name;
  } cases[] = {{0, "UNKNOWN"}, {1, "TRACE"}, {2, "DEBUG"}, {3, "INFO"}, {4, "WARNING"},
               {5, "ERROR"},   {6, "FATAL"}, {7, "CRASH"}, {8, "UNKNOWN"}, {-3, "UNKNOWN"}};
  for (const auto& c : cases) EXPECT_STREQ(logLevelName(c.level), c.name);
}

}  // namespace
}  // namespace vorlan::core
