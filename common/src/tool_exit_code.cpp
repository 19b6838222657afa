/*
 * Turns a tool's numeric exit code into fixed English text and tells which codes count as errors.
 * The text comes from one of two tables: low codes index the first directly, and codes just above
 * kExitEngineErrorBase index the second after the base is subtracted. Codes that fit neither share
 * one fallback text, so the result is not null. isErrorCode does not consult the tables.
 */
#include "vorlan/common/tool_exit_code.h"

#include <array>

namespace vorlan {
namespace {

constexpr const char* kUnknown = "Unknown error";

// Codes 0..23; nullptr where a code has no text of its own.
constexpr std::array<const char*, 24> kToolTexts = {
    "OK",
    "Help was requested",
    "Directory do not exists",
    "Directory is empty",
    "Something went wrong",
    "Source do not exists",
    "Target do not exists",
    "Cannot load core",
    "file have to be opAtom",
    "file have to be DPP",
    "Check in failed",
    "file already exists",
    "Invalid credentials",
    nullptr,
    "Odrin error",
    "Mail was not sent",
    "Cannot connect to server",
    "Tamrel can not create job",
    "Tamrel can not resume job",
    "Tamrel wait job is done failed",
    "Invalid timecode",
    "Cannot parse preset",
    "Wrong params",
    "Invalid date format",
};

// 5000 + k for k = 1..26, index k - 1.
constexpr std::array<const char*, kEngineStatusWithText> kEngineTexts = {
    "media file processing error: out of memory",
    "media file processing error: wrong pointer",
    "media file processing error: unsupported file",
    "media file processing error: unsupported color space",
    "media file processing error: wrong data",
    "media file processing error: decode failed",
    "media file processing error: file is busy",
    "media file processing error: unsupported property",
    "media file processing error: encode failed",
    "media file processing error: incompatible files",
    "media file processing error: not initialized",
    "media file processing error: need more data",
    "media file processing error: no audio",
    "media file processing error: not enough space",
    "media file processing error: read error",
    "media file processing error: wave read error",
    "media file processing error: unsupported resolution",
    "media file processing error: write error",
    "media file processing error: no data",
    "media file processing error: not supported by wrapping format",
    "media file processing error: not allowed conversion",
    "media file processing error: unsupported symbol",
    "media file processing error: not enough paddings",
    "media file processing error: aborted by the user",
    "media file processing error: unsupported value",
    "media file processing error: out of range",
};

}  // namespace

// The result points to a string literal, so it stays valid and is not to be freed. With the base
// at 5000, code 5001 gives index 0, the out of memory text, and 5026 gives index 25, the last one.
const char* exitCodeText(ToolExitCode code) {
  if (code >= 0 && code < static_cast<ToolExitCode>(kToolTexts.size())) {
    // Code 13 has a null entry; passing it on would break exitCodeMessage, which builds a
    // std::string from the result.
    const char* text = kToolTexts[static_cast<size_t>(code)];
    return text ? text : kUnknown;
  }
  // Range first: the difference of far-off codes does not fit 32 bits.
  if (code > kExitEngineErrorBase && code <= kExitEngineErrorBase + kEngineStatusWithText)
    return kEngineTexts[static_cast<size_t>(code - kExitEngineErrorBase - 1)];
  return kUnknown;
}

std::string exitCodeMessage(ToolExitCode code) { return exitCodeText(code); }

bool isErrorCode(ToolExitCode code) {
  const auto u = static_cast<uint32_t>(code);
  // A negative code is an error: -1 becomes 4294967295 in the cast. Code 1000 is no error, yet
  // exitCodeText has only the fallback text for it.
  return u != 0u && u != 1u && u != 1000u;
}

}  // namespace vorlan
