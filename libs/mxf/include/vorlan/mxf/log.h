#pragma once
// The MXF library's log: readers built on the library report failed steps
// and warnings here. Without a sink the messages are dropped (nothing is
// written to the standard streams); a program installs one sink for the
// whole process.
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace vorlan::mxf {

enum class LogLevel : int { Debug = 0, Info = 1, Warning = 2, Error = 3 };

using LogSink = void (*)(void* context, LogLevel level, const char* message);

namespace detail {
struct LogTarget {
  LogSink sink = nullptr;
  void* context = nullptr;
};
inline std::mutex logMutex;
inline LogTarget logTarget;
}  // namespace detail

// Installs sink (null: drop messages).
inline void setLogSink(LogSink sink, void* context = nullptr) {
  std::lock_guard<std::mutex> lock(detail::logMutex);
  detail::logTarget = {sink, context};
}

// printf-style message to the installed sink.
__attribute__((format(printf, 2, 3))) inline void logMessage(LogLevel level, const char* format, ...) {
  std::lock_guard<std::mutex> lock(detail::logMutex);
  if (detail::logTarget.sink == nullptr) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  detail::logTarget.sink(detail::logTarget.context, level, text);
}

}  // namespace vorlan::mxf
