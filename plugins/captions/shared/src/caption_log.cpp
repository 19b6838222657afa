#include "vorlan/captions/caption_log.h"

#include "trv/glue/ref_counted.h"

namespace vorlan::captions {

CaptionLog::~CaptionLog() {
  if (logger_ != nullptr) logger_->release();
}

void CaptionLog::hold(TRVLogger* logger) { trv::holdReference(logger_, logger); }

void CaptionLog::write(const void* sender, int32_t level, const char* method, const std::string& text,
                       int32_t line) const {
  if (logger_ == nullptr) return;
  const std::string function = std::string(className_) + "::" + method;
  logger_->log(level, text.c_str(), sender, function.c_str(), line);
}

}  // namespace vorlan::captions
