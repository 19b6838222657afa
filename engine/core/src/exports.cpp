// The engine library's two entry points. Nothing else is exported.
#include <new>

#include "ffmpeg_log_sink.h"
#include "trv/core.h"
#include "trv/logger.h"
#include "vorlan/core/core_impl.h"

namespace {
TRVLogger* loggerOf(TRVCore* core) {
  TRVLogger* logger = nullptr;
  if (core == nullptr || core->getLogger(&logger) != 0) return nullptr;
  return logger;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t CreateCore(TRVCore** out, const wchar_t* logFilePath) {
  if (!out) return kStatusAllBits;
  try {
    *out = new vorlan::core::TRVCoreImpl(logFilePath);
    if (TRVLogger* logger = loggerOf(*out)) {
      vorlan::core::attachFfmpegLog(logger);
      logger->release();
    }
  } catch (...) {
    *out = nullptr;
    return 0;
  }
  return kStatusAllBits;
}

extern "C" __attribute__((visibility("default"))) void DestroyCore(TRVCore* core) {
  try {
    if (TRVLogger* logger = loggerOf(core)) {
      vorlan::core::detachFfmpegLog(logger);
      logger->release();
    }
    delete core;
  } catch (...) {
    // Destruction never throws; nothing may cross the library boundary.
  }
}
