#include "ffmpeg_log_sink.h"

#include <dlfcn.h>
#include <link.h>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
}

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "trv/logger.h"

namespace vorlan::core {

namespace {

using LogCallback = void (*)(void*, int, const char*, va_list);
using FormatLine = int (*)(void*, int, const char*, va_list, char*, int, int*);

// libavutil's log functions, found in the copy this process has loaded. The
// engine does not link libavutil: a tool whose plug-ins use no FFmpeg never
// loads it (with its hardware-access libraries).
struct FfmpegLog {
  void* library = nullptr;
  void (*setCallback)(LogCallback) = nullptr;
  LogCallback defaultCallback = nullptr;
  FormatLine formatLine = nullptr;
};

constexpr char kLibraryStem[] = "libavutil.so";
constexpr const char* kLibraryName = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);

std::mutex sinkMutex;
std::vector<TRVLogger*> sinks;  // the loggers of the live cores; the last receives
FfmpegLog ffmpeg;               // set while our handler is FFmpeg's
std::atomic<bool> routed{false};
// The handler's formatter: set before the handler is given to FFmpeg and
// never cleared, so a message on its way while the last core goes is
// still formatted.
std::atomic<FormatLine> formatLine{nullptr};

int32_t engineLevel(int level) {
  if (level <= AV_LOG_ERROR) return kLogError;
  if (level <= AV_LOG_WARNING) return kLogWarning;
  return kLogInfo;
}

void toEngineLog(void* object, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_INFO) return;
  char line[1024];
  int prefix = 1;
  formatLine.load(std::memory_order_acquire)(object, level, format, arguments, line, sizeof line, &prefix);
  size_t length = std::strlen(line);
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
  if (length == 0) return;
  const std::lock_guard<std::mutex> lock(sinkMutex);
  if (!sinks.empty()) sinks.back()->log(engineLevel(level), line, nullptr, "FFmpeg", 0);
}

// The loader's count of objects loaded so far.
unsigned long long loadedSoFar() {
  unsigned long long adds = 0;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t size, void* out) {
        if (size >= offsetof(dl_phdr_info, dlpi_adds) + sizeof info->dlpi_adds)
          *static_cast<unsigned long long*>(out) = info->dlpi_adds;
        return 1;  // the first object answers for all
      },
      &adds);
  return adds;
}
// That count when the process was last looked at and had no libavutil
// (with sinkMutex held).
unsigned long long loadsWithoutFfmpeg = 0;

// Whether an object named like libavutil is among the loaded ones. Asking
// the loader by name (dlopen with RTLD_NOLOAD) searches the library path
// on disk whenever it is not, as most tools' plug-ins never load it.
bool ffmpegMayBeLoaded() {
  const unsigned long long adds = loadedSoFar();
  if (adds != 0 && adds == loadsWithoutFfmpeg) return false;
  bool named = false;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        const char* path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const char* slash = std::strrchr(path, '/');
        const char* name = slash != nullptr ? slash + 1 : path;
        if (std::strncmp(name, kLibraryStem, sizeof kLibraryStem - 1) != 0) return 0;
        *static_cast<bool*>(out) = true;
        return 1;
      },
      &named);
  if (!named) loadsWithoutFfmpeg = adds;
  return named;
}

// libavutil's functions when the process has it loaded; the handle keeps it
// loaded until the handler is taken back.
FfmpegLog loadedFfmpeg() {
  FfmpegLog found;
  if (!ffmpegMayBeLoaded()) return {};
  found.library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (found.library == nullptr) return {};
  found.setCallback = reinterpret_cast<void (*)(LogCallback)>(::dlsym(found.library, "av_log_set_callback"));
  found.defaultCallback = reinterpret_cast<LogCallback>(::dlsym(found.library, "av_log_default_callback"));
  found.formatLine = reinterpret_cast<FormatLine>(::dlsym(found.library, "av_log_format_line2"));
  if (!found.setCallback || !found.defaultCallback || !found.formatLine) {
    ::dlclose(found.library);
    return {};
  }
  return found;
}

// With sinkMutex held.
void routeIfLoaded() {
  if (routed.load(std::memory_order_relaxed) || sinks.empty()) return;
  ffmpeg = loadedFfmpeg();
  if (ffmpeg.library == nullptr) return;
  formatLine.store(ffmpeg.formatLine, std::memory_order_release);
  ffmpeg.setCallback(toEngineLog);
  routed.store(true, std::memory_order_release);
}

}  // namespace

void attachFfmpegLog(TRVLogger* logger) {
  const std::lock_guard<std::mutex> lock(sinkMutex);
  if (logger == nullptr) return;
  logger->addRef();
  sinks.push_back(logger);
  routeIfLoaded();
}

void routeFfmpegLogIfLoaded() {
  if (routed.load(std::memory_order_acquire)) return;
  const std::lock_guard<std::mutex> lock(sinkMutex);
  routeIfLoaded();
}

void detachFfmpegLog(TRVLogger* logger) {
  const std::lock_guard<std::mutex> lock(sinkMutex);
  for (auto it = sinks.begin(); it != sinks.end(); ++it) {
    if (*it != logger) continue;
    (*it)->release();
    sinks.erase(it);
    break;
  }
  if (!sinks.empty() || !routed.load(std::memory_order_relaxed)) return;
  ffmpeg.setCallback(ffmpeg.defaultCallback);
  ::dlclose(ffmpeg.library);
  ffmpeg = {};
  routed.store(false, std::memory_order_release);
}

}  // namespace vorlan::core
