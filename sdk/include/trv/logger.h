// The engine logger interface and its levels.
#pragma once

#include "trv/base.h"

enum TRVLogLevel : int32_t {
  kLogTrace = 1,
  kLogDebug = 2,
  kLogInfo = 3,
  kLogWarning = 4,
  kLogError = 5,
  kLogFatal = 6,
  kLogCrash = 7
};

class TRVLogger : public TRVBase {
 public:
  // sender: the caller's object; function: "Class::method"; line: a source line.
  virtual void log(int32_t level, const char* text, const void* sender, const char* function,
                   int32_t line) = 0;        // slot 3
  virtual void setLevel(int32_t level) = 0;  // slot 4

 protected:
  ~TRVLogger() = default;
};
