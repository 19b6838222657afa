#include "ffmpeg_log_sink.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <vector>

#include "trv/logger.h"

namespace vorlan::core {

namespace {

std::mutex sinkMutex;
std::vector<TRVLogger*> sinks;  // the loggers of the live cores; the last receives

int32_t engineLevel(int level) {
  if (level <= AV_LOG_ERROR) return kLogError;
  if (level <= AV_LOG_WARNING) return kLogWarning;
  return kLogInfo;
}

void toEngineLog(void* object, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_INFO) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line2(object, level, format, arguments, line, sizeof line, &prefix);
  size_t length = std::strlen(line);
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
  if (length == 0) return;
  const std::lock_guard<std::mutex> lock(sinkMutex);
  if (!sinks.empty()) sinks.back()->log(engineLevel(level), line, nullptr, "FFmpeg", 0);
}

}  // namespace

void attachFfmpegLog(TRVLogger* logger) {
  const std::lock_guard<std::mutex> lock(sinkMutex);
  if (logger == nullptr) return;
  logger->addRef();
  sinks.push_back(logger);
  av_log_set_callback(toEngineLog);
}

void detachFfmpegLog(TRVLogger* logger) {
  const std::lock_guard<std::mutex> lock(sinkMutex);
  for (auto it = sinks.begin(); it != sinks.end(); ++it) {
    if (*it != logger) continue;
    (*it)->release();
    sinks.erase(it);
    break;
  }
  if (sinks.empty()) av_log_set_callback(av_log_default_callback);
}

}  // namespace vorlan::core
