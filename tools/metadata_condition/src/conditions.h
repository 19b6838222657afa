#pragma once
// The conditions of the metadata condition tool, each over the source's
// file info or its directory entry.
#include <cstdint>
#include <filesystem>
#include <string>

class TRVFileInfo;

namespace vorlan::condition {

// "mov", "mp4", "op1a", "dpp", "opAtom", "mxf" (exact).
bool wrapperMet(const std::string& value, int32_t wrapperKind);
// A rate name and a scan letter ("25p", "59.94i"); interlaced rates count fields.
bool frameRateMet(const std::string& value, int32_t numerator, int32_t denominator, int32_t interlaced);
// Whether a value names what the condition tests: a misspelt wrapper would
// let every file through and a rate without its scan letter ("25") or of
// no known name would let none, both unseen; such values are refused.
bool knownWrapper(const std::string& value);
bool knownFrameRate(const std::string& value);
// A wildcard pattern (".*" added when it has no "*"; "*" and "?" are the
// only wildcards) matched, ignoring case, against the names in the source's
// folder; met when the match holds the source's own name as it is spelt there.
bool nameFilterMet(const std::string& pattern, const std::filesystem::path& source);
// "HH:MM:SS:FF" at the file's rate equal to its start time code.
bool startTimecodeMet(const std::string& value, int32_t timebase, int32_t timecode);
// "day-month-year" equal to the calendar day (UTC) on which the file was
// made; a value without three numbers sets no condition, and a day that no
// time value holds (a number beyond an int, a year past the calendar's
// reach) is never met.
bool dateMet(const std::string& value, const std::filesystem::path& source);

}  // namespace vorlan::condition
