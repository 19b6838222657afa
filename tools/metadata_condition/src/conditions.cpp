#include "conditions.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <ctime>
#include <limits>
#include <optional>
#include <system_error>

#include "vorlan/common/folder_wildcard.h"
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

// Seconds of local midnight of a calendar day, normalised as mktime does;
// none for a day that no time value holds. The month is folded into the year
// in 64 bits, so that no calendar field overflows on the way.
std::optional<time_t> localMidnight(int64_t year, int64_t month, int day) {
  const int64_t months = month - 1;
  const int64_t carried = months >= 0 ? months / 12 : -((11 - months) / 12);  // rounded down
  const int64_t years = year - 1900 + carried;
  if (years < std::numeric_limits<int>::min() || years > std::numeric_limits<int>::max()) return std::nullopt;
  std::tm date{};
  date.tm_year = static_cast<int>(years);
  date.tm_mon = static_cast<int>(months - carried * 12);
  date.tm_mday = day;
  date.tm_isdst = 0;
  const time_t seconds = std::mktime(&date);
  if (seconds == time_t(-1)) return std::nullopt;
  return seconds;
}

// The numbers of a "day-month-year" text read as "%d-%d-%d" reads them:
// blanks and a sign before each one's digits, "-" between them. A number
// beyond an int's range is read but names no day.
struct DateText {
  int read = 0;  // numbers found, at most 3
  bool inRange = true;
  int fields[3] = {};
};

DateText readDate(const std::string& text) {
  DateText date;
  const char* at = text.data();
  const char* const end = at + text.size();
  for (; date.read < 3; ++date.read) {
    if (date.read > 0) {
      if (at == end || *at != '-') break;
      ++at;
    }
    while (at != end && std::isspace(static_cast<unsigned char>(*at))) ++at;
    const bool negative = at != end && *at == '-';
    if (at != end && (*at == '-' || *at == '+')) ++at;
    if (at == end || !std::isdigit(static_cast<unsigned char>(*at))) break;
    uint64_t magnitude = 0;
    const auto [stop, error] = std::from_chars(at, end, magnitude);
    at = stop;
    const uint64_t limit = uint64_t(std::numeric_limits<int>::max()) + (negative ? 1 : 0);
    if (error != std::errc() || magnitude > limit) {
      date.inRange = false;
      continue;
    }
    date.fields[date.read] = static_cast<int>(negative ? -int64_t(magnitude) : int64_t(magnitude));
  }
  return date;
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

bool knownWrapper(const std::string& value) {
  for (const WrapperRule& rule : kWrappers)
    if (value == rule.value) return true;
  return false;
}

bool knownFrameRate(const std::string& value) {
  if (value.size() < 2 || (value.back() != 'p' && value.back() != 'i')) return false;
  const std::string name = value.substr(0, value.size() - 1);
  for (int32_t index = 0; index < kFrameRateMembers; ++index)
    if (Orn::createFrameRate(index)->getName() == name) return true;
  return false;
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
    if (name == own && folderWildcardMatches(wildcard, name)) return true;
  }
  return false;
}

bool startTimecodeMet(const std::string& value, int32_t timebase, int32_t timecode) {
  const int32_t frames = tools::timecodeTextToFrames(value, timebase);
  return frames >= 0 && static_cast<uint32_t>(frames) == static_cast<uint32_t>(timecode);
}

bool dateMet(const std::string& value, const fs::path& source) {
  const DateText date = readDate(value);
  if (date.read != 3) return true;
  const time_t made = creationTime(source);
  std::tm utc{};
  if (!date.inRange || gmtime_r(&made, &utc) == nullptr) return false;
  const std::optional<time_t> wanted = localMidnight(date.fields[2], date.fields[1], date.fields[0]);
  return wanted && wanted == localMidnight(int64_t{utc.tm_year} + 1900, int64_t{utc.tm_mon} + 1, utc.tm_mday);
}

}  // namespace vorlan::condition
