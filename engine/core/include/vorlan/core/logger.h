#pragma once
// The engine logger: one file per core. Lines are formatted into a memory
// buffer and written once a second by a flusher thread, or at once from
// level ERROR up. The file is truncated when the logger opens it and ends
// with "SUCCESSFULLY" when the last holder releases the logger.
#include <cstddef>
#include <cstdint>

#include "trv/logger.h"
#include "trv/status.h"

namespace vorlan::core {

inline constexpr size_t kLogBufferSize = 10240;
inline constexpr uint32_t kLogFlushPeriodMs = 1000;

// "TRACE" … "CRASH" for levels 1-7, "UNKNOWN" otherwise.
const char* logLevelName(int32_t level);

// 2 for a null out or path, 1 when the logger cannot be made, else 0 with a
// new logger (count 1) in *out.
TRVStatus createLogger(TRVLogger** out, const wchar_t* path);

}  // namespace vorlan::core
