/*
 * Fits tool exit codes into the eight bits a process status keeps, and turns a received status
 * back into the code; small codes pass unchanged, the others move to reserved places.
 */
#include "vorlan/common/exit_status.h"

namespace vorlan {

bool isEncodableExitCode(ToolExitCode code) {
  if (code >= 0 && code < kExitStatusNegative) return true;
  if (code == kExitConditionNotMet) return true;
  return code >= kExitEngineErrorBase && code <= kExitEngineErrorBase + kMaxEngineOffset;
}

int encodeExitStatus(ToolExitCode code) {
  if (code >= 0 && code < kExitStatusNegative) return code;
  if (code == kExitConditionNotMet) return kExitStatusNegative;
  if (code >= kExitEngineErrorBase && code <= kExitEngineErrorBase + kMaxEngineOffset)
    return kExitStatusEngineBase + (code - kExitEngineErrorBase);
  // A code outside the three ranges is lost here and decodes as kExitFailed, which
  // isEncodableExitCode lets a caller find out beforehand.
  return kExitFailed;
}

ToolExitCode decodeExitStatus(int status) {
  status &= 0xff;
  if (status < kExitStatusNegative) return status;
  if (status == kExitStatusNegative) return kExitConditionNotMet;
  if (status >= kExitStatusEngineBase) return kExitEngineErrorBase + (status - kExitStatusEngineBase);
  return status;  // 101..199: no tool sends these; pass them on as they are
}

}  // namespace vorlan
