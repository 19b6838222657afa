#include "conditions.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <system_error>

#include "vorlan/tools/picture_models.h"
#include "vorlan/tools/timecode.h"

namespace vorlan::condition {

namespace fs = std::filesystem;

namespace {

struct WrapperRule {
  const char* value;
  int32_t kinds[3];
};
// Container kinds: 0 MOV, 1 MP4, 2 MXF OP1a, 3 OP1a with AS-11/DPP, 4 OP-Atom.
constexpr WrapperRule kWrappers[] = {
    {"mov", {0, 0, 0}}, {"mp4", {1, 1, 1}}, {"op1a", {2, 3, 3}}, {"dpp", {3, 3, 3}},
    {"opAtom", {4, 4, 4}}, {"mxf", {2, 3, 4}},
};
constexpr int32_t kFrameRateMembers = 11;

// Seconds of local midnight of a calendar day, normalised as mktime does.
time_t localMidnight(int year, int month, int day) {
  std::tm date{};
  date.tm_year = year - 1900;
  date.tm_mon = month - 1;
  date.tm_mday = day;
  date.tm_isdst = 0;
  return std::mktime(&date);
}

// When the file was made; file systems that keep no birth time give the
// time of its last change.
time_t creationTime(const fs::path& source) {
  struct statx status {};
  if (::statx(AT_FDCWD, source.c_str(), 0, STATX_BTIME | STATX_MTIME, &status) != 0)
    throw std::system_error(errno, std::generic_category(), "creation time of " + source.string());
  return (status.stx_mask & STATX_BTIME) ? status.stx_btime.tv_sec : status.stx_mtime.tv_sec;
}

}  // namespace

bool wrapperMet(const std::string& value, int32_t wrapperKind) {
  for (const WrapperRule& rule : kWrappers)
    if (value == rule.value)
      return wrapperKind == rule.kinds[0] || wrapperKind == rule.kinds[1] || wrapperKind == rule.kinds[2];
  return true;
}

bool frameRateMet(const std::string& value, int32_t numerator, int32_t denominator, int32_t interlaced) {
  const bool progressive = value.find('p') != std::string::npos;
  const std::string name = value.empty() ? value : value.substr(0, value.size() - 1);
  std::shared_ptr<Orn::FrameRate> rate = Orn::createFrameRate(-1);
  for (int32_t index = 0; index < kFrameRateMembers; ++index) {
    if (Orn::createFrameRate(index)->getName() == name) {
      rate = Orn::createFrameRate(index);
      break;
    }
  }
  const int32_t shift = interlaced != 0 ? 1 : 0;
  return numerator == (rate->getNumerator() >> shift) && denominator == rate->getDenominator() &&
         progressive == (interlaced == 0);
}

bool nameFilterMet(const std::string& pattern, const fs::path& source) {
  const std::string wildcard = pattern.find('*') == std::string::npos ? pattern + ".*" : pattern;
  const std::string own = source.filename().string();
  std::error_code error;
  for (fs::directory_iterator entry(source.parent_path().empty() ? "." : source.parent_path(), error), end;
       !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (::fnmatch(wildcard.c_str(), name.c_str(), FNM_CASEFOLD) == 0 && name == own) return true;
  }
  return false;
}

bool startTimecodeMet(const std::string& value, int32_t timebase, int32_t timecode) {
  const int32_t frames = tools::timecodeTextToFrames(value, timebase);
  return frames >= 0 && static_cast<uint32_t>(frames) == static_cast<uint32_t>(timecode);
}

bool dateMet(const std::string& value, const fs::path& source) {
  int day = 0, month = 0, year = 0;
  if (std::sscanf(value.c_str(), "%d-%d-%d", &day, &month, &year) != 3) return true;
  const time_t made = creationTime(source);
  std::tm utc{};
  gmtime_r(&made, &utc);
  return localMidnight(year, month, day) == localMidnight(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
}

}  // namespace vorlan::condition
