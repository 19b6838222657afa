#pragma once
// The result codes every tool ends with and the server judges jobs by.
#include <cstdint>
#include <string>

namespace vorlan {

using ToolExitCode = int32_t;

inline constexpr ToolExitCode kExitOk = 0;
inline constexpr ToolExitCode kExitHelpRequested = 1;
inline constexpr ToolExitCode kExitDirectoryMissing = 2;
inline constexpr ToolExitCode kExitDirectoryEmpty = 3;
inline constexpr ToolExitCode kExitFailed = 4;
inline constexpr ToolExitCode kExitSourceMissing = 5;
inline constexpr ToolExitCode kExitTargetMissing = 6;
inline constexpr ToolExitCode kExitCannotLoadCore = 7;
inline constexpr ToolExitCode kExitNotOpAtom = 8;
inline constexpr ToolExitCode kExitNotDpp = 9;
inline constexpr ToolExitCode kExitCheckInFailed = 10;
inline constexpr ToolExitCode kExitFileExists = 11;
inline constexpr ToolExitCode kExitInvalidCredentials = 12;
inline constexpr ToolExitCode kExitCredentialsMissing = 13;
inline constexpr ToolExitCode kExitOdrinError = 14;
inline constexpr ToolExitCode kExitMailNotSent = 15;
inline constexpr ToolExitCode kExitCannotConnect = 16;
inline constexpr ToolExitCode kExitTamrelCreateJob = 17;
inline constexpr ToolExitCode kExitTamrelResumeJob = 18;
inline constexpr ToolExitCode kExitTamrelWaitJob = 19;
inline constexpr ToolExitCode kExitInvalidTimecode = 20;
inline constexpr ToolExitCode kExitCannotParsePreset = 21;
inline constexpr ToolExitCode kExitWrongParams = 22;
inline constexpr ToolExitCode kExitInvalidDateFormat = 23;
inline constexpr ToolExitCode kExitDataError = 65;
inline constexpr ToolExitCode kExitSoftware = 70;
inline constexpr ToolExitCode kExitConfig = 78;
inline constexpr ToolExitCode kExitConditionNotMet = 1000;
inline constexpr ToolExitCode kExitEngineErrorBase = 5000;
// Highest engine status with a text of its own (5000 + k, k = 1..26).
inline constexpr int32_t kEngineStatusWithText = 26;

// The text of a code; "Unknown error" for every code without one.
const char* exitCodeText(ToolExitCode code);
// The same text as an owned string (the form owner messages use).
std::string exitCodeMessage(ToolExitCode code);
// False for 0, 1 and 1000; true for every other code (negative ones too).
bool isErrorCode(ToolExitCode code);

}  // namespace vorlan
