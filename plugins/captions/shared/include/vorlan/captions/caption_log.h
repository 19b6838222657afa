#pragma once
// The logger a caption file reader or writer keeps (property 47): lines
// name the function as class, "::" and method, with the source line.
#include <cstdint>
#include <string>

#include "trv/logger.h"

namespace vorlan::captions {

class CaptionLog {
 public:
  explicit CaptionLog(const char* className) : className_(className) {}
  ~CaptionLog();
  CaptionLog(const CaptionLog&) = delete;
  CaptionLog& operator=(const CaptionLog&) = delete;

  // Keeps a reference on the logger, releasing the one held.
  void hold(TRVLogger* logger);
  void write(const void* sender, int32_t level, const char* method, const std::string& text, int32_t line) const;

 private:
  const char* className_;
  TRVLogger* logger_ = nullptr;
};

}  // namespace vorlan::captions
