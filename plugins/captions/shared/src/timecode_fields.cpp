#include "vorlan/captions/timecode_fields.h"

#include <array>

namespace vorlan::captions {

std::vector<std::string_view> splitFields(std::string_view text, std::string_view separators, size_t maxFields) {
  std::vector<std::string_view> fields;
  splitFields(text, separators, maxFields, fields);
  return fields;
}

void splitFields(std::string_view text, std::string_view separators, size_t maxFields,
                 std::vector<std::string_view>& fields) {
  fields.clear();
  std::array<bool, 256> isSeparator{};
  for (char c : separators) isSeparator[static_cast<uint8_t>(c)] = true;
  auto separator = [&](char c) { return isSeparator[static_cast<uint8_t>(c)]; };
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && separator(text[i])) ++i;
    if (i == text.size()) break;
    if (fields.size() + 1 == maxFields) {
      fields.push_back(text.substr(i));
      break;
    }
    size_t end = i;
    while (end < text.size() && !separator(text[end])) ++end;
    fields.push_back(text.substr(i, end - i));
    i = end;
  }
}

int32_t leadingNumber(std::string_view field) {
  constexpr int32_t kCeiling = 100000000;
  int32_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value >= kCeiling) return kCeiling;
  }
  return value;
}

bool readClockFields(const std::vector<std::string_view>& fields, bool drop, trv::TimeFields* timecode) {
  if (fields.size() < 4) return false;
  trv::TimeFields t;
  t.hours = leadingNumber(fields[0]);
  t.minutes = leadingNumber(fields[1]);
  t.seconds = leadingNumber(fields[2]);
  t.frames = leadingNumber(fields[3]);
  t.dropFlag = drop ? 1 : 0;
  if (t.hours > 99 || t.minutes > 59 || t.seconds > 59) return false;
  *timecode = t;
  return true;
}

bool startsNextDay(const trv::TimeFields& previous, const trv::TimeFields& timecode) {
  constexpr int64_t kDay = 24 * 3600, kHalfDay = kDay / 2;
  const auto seconds = [](const trv::TimeFields& t) {
    return (static_cast<int64_t>(t.hours) * 60 + t.minutes) * 60 + t.seconds;
  };
  const int64_t before = seconds(previous), after = seconds(timecode);
  return before - after > kHalfDay && after + kDay > before;
}

void countIntoDay(const trv::TimeFields* previous, trv::TimeFields& timecode, int32_t& dayHours) {
  timecode.hours += dayHours;
  if (previous != nullptr && clockOrder(timecode) < clockOrder(*previous) && startsNextDay(*previous, timecode)) {
    dayHours += 24;
    timecode.hours += 24;
  }
}

}  // namespace vorlan::captions
