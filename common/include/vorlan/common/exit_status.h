#pragma once
// A process keeps only 8 bits of its exit status, so tools exit with an
// encoded form of their result code and the server decodes it:
//   0..99          unchanged
//   1000           100
//   5000 + k       200 + k   (0 <= k <= 55)
// A code outside these ranges cannot cross and is sent as kExitFailed.
#include "vorlan/common/tool_exit_code.h"

namespace vorlan {

inline constexpr int kExitStatusNegative = 100;
inline constexpr int kExitStatusEngineBase = 200;
inline constexpr int kMaxEngineOffset = 55;

// Result code -> the value a tool passes to exit().
int encodeExitStatus(ToolExitCode code);
// Exit status (0..255) of a tool -> result code.
ToolExitCode decodeExitStatus(int status);
// True when the code survives encode/decode unchanged.
bool isEncodableExitCode(ToolExitCode code);

}  // namespace vorlan
