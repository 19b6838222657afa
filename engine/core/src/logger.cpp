#include "vorlan/core/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "vorlan/common/text_encoding.h"
#include "vorlan/core/platform.h"
#include "trv/glue/timecode.h"

namespace vorlan::core {
namespace {

constexpr const char* kLineFormat = "[%02i:%02i:%02i:%03i %02i.%02i.%04i][%s][%016" PRIXPTR "][%s][%i]: %s\n";
constexpr char kCrashMarker[] = "CRASH";
constexpr char kClosingText[] = "SUCCESSFULLY";
constexpr char kProblemLine[] = "\n[ERROR]: problem with logger message\n";

// Everything one line prints, taken once for both formatting passes.
struct LineFields {
  trv::TimeFields time;
  const char* level;
  uintptr_t sender;
  const char* function;
  int32_t line;
  const char* text;
};

int formatLine(char* out, size_t room, const LineFields& f) {
  return std::snprintf(out, room, kLineFormat, f.time.hours, f.time.minutes, f.time.seconds, f.time.frames,
                       f.time.day, f.time.month, f.time.year, f.level, f.sender, f.function, f.line, f.text);
}

int printLine(std::FILE* file, const LineFields& f) {
  return std::fprintf(file, kLineFormat, f.time.hours, f.time.minutes, f.time.seconds, f.time.frames, f.time.day,
                      f.time.month, f.time.year, f.level, f.sender, f.function, f.line, f.text);
}

// The log file at path, emptied, or none. Only a regular file under that
// very name is written: a link put in its place would have the engine empty
// whatever it leads to, a named pipe would hold the engine's start until
// something read it, and a device is no log. The open does not wait, and
// nothing is emptied before the file is known to be one of its own.
std::FILE* openLogFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0 ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "w");
  if (!file) ::close(fd);
  return file;
}

class TRVLoggerImpl final : public TRVLogger {
 public:
  TRVLoggerImpl() = default;
  TRVLoggerImpl(const TRVLoggerImpl&) = delete;
  TRVLoggerImpl& operator=(const TRVLoggerImpl&) = delete;

  bool start(const wchar_t* path);

  void addRef() override { count_.fetch_add(1, std::memory_order_relaxed); }

  int32_t release() override {
    const int32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  const char* getName() override { return "fennotools logger instance"; }

  void log(int32_t level, const char* text, const void* sender, const char* function, int32_t line) override;

  void setLevel(int32_t level) override { threshold_.store(level, std::memory_order_relaxed); }

 private:
  ~TRVLoggerImpl();

  void flusherMain();
  void flushBuffer();
  void writeProblem();
  void writeRaw(const char* data, size_t n) {
    if (file_) std::fwrite(data, 1, n, file_);
  }

  std::atomic<int32_t> count_{1};
  std::atomic<int32_t> threshold_{kLogInfo};
  char buffer_[kLogBufferSize] = {};
  std::atomic<uint32_t> fill_{0};
  std::FILE* file_ = nullptr;
  Event* stop_ = nullptr;
  std::thread flusher_;
  Lock* lock_ = nullptr;
};

bool TRVLoggerImpl::start(const wchar_t* path) {
  stop_ = createEvent();
  lock_ = createLock();
  if (!stop_ || !lock_) return false;
  file_ = openLogFile(pathToUtf8(path));
  if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
  flusher_ = std::thread([this] { flusherMain(); });
  return true;
}

TRVLoggerImpl::~TRVLoggerImpl() {
  if (flusher_.joinable()) {
    setEvent(stop_);
    flusher_.join();
  }
  if (file_) {
    writeRaw(buffer_, fill_.exchange(0));
    writeRaw(kClosingText, sizeof kClosingText - 1);
    std::fclose(file_);
  }
  if (lock_) destroyLock(lock_);
  closeEvent(stop_);
}

void TRVLoggerImpl::log(int32_t level, const char* text, const void* sender, const char* function, int32_t line) {
  if (level < threshold_.load(std::memory_order_relaxed)) return;
  const LineFields fields{trv::localTimeFields(), logLevelName(level), reinterpret_cast<uintptr_t>(sender),
                          function ? function : "", line, text ? text : ""};
  const int n = formatLine(nullptr, 0, fields);

  LockScope scope(lock_);
  if (n < 0) {
    writeProblem();
    return;
  }
  const auto length = static_cast<uint32_t>(n);
  if (fill_.load() + length >= kLogBufferSize) {
    flushBuffer();
    if (length >= kLogBufferSize) {
      if (file_) printLine(file_, fields);
      return;
    }
  }
  const uint32_t at = fill_.load();
  if (formatLine(buffer_ + at, length + 1, fields) != n) {
    writeProblem();
    return;
  }
  fill_.fetch_add(length);
  if (level >= kLogError) {
    flushBuffer();
    if (level == kLogCrash) writeRaw(kCrashMarker, sizeof kCrashMarker - 1);
  }
}

void TRVLoggerImpl::flushBuffer() {
  const uint32_t n = fill_.exchange(0);
  writeRaw(buffer_, n);
}

void TRVLoggerImpl::writeProblem() {
  flushBuffer();
  writeRaw(kProblemLine, sizeof kProblemLine - 1);
}

void TRVLoggerImpl::flusherMain() {
  while (waitEvent(stop_, kLogFlushPeriodMs) == kWaitTimeout) {
    LockScope scope(lock_);
    if (fill_.load() != 0) flushBuffer();
  }
}

}  // namespace

const char* logLevelName(int32_t level) {
  static constexpr const char* kNames[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL", "CRASH"};
  return level >= kLogTrace && level <= kLogCrash ? kNames[level - kLogTrace] : "UNKNOWN";
}

TRVStatus createLogger(TRVLogger** out, const wchar_t* path) {
  if (!out || !path) return kStatusWrongPointer;
  auto* logger = new (std::nothrow) TRVLoggerImpl;
  if (!logger) return kStatusOutOfMemory;
  if (!logger->start(path)) {
    logger->release();
    return kStatusOutOfMemory;
  }
  *out = logger;
  return kStatusOk;
}

}  // namespace vorlan::core
