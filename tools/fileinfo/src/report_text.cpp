/*
 * Builds a JSON object as a list of finished lines. Each typed adder turns its value into JSON
 * text and passes it to member(), which appends one line; text() joins the lines and leaves them
 * in place. Keys are not compared, so adding one twice writes it twice.
 */
#include "report_text.h"

#include <charconv>
#include <cmath>

namespace vorlan::fileinfo {

std::string shortestFloat(float value) {
  // JSON has no text for these; a reader gets null rather than a broken report.
  if (!std::isfinite(value)) return "null";
  const float magnitude = std::fabs(value);
  // Zero is named apart because it lies below the 1e-6 limit and would otherwise get an exponent.
  // 999999 stays plain, while 1e6 is written "1e+06".
  const bool plain = value == 0.0f || (magnitude >= 1e-6f && magnitude < 1e6f);
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    plain ? std::chars_format::fixed : std::chars_format::scientific);
  // to_chars writes no terminating null, so the end comes from result.ptr.
  return std::string(buffer, result.ptr);
}

void ReportText::member(std::string_view key, std::string value) {
  lines_.push_back("  " + jsonString(key) + ": " + std::move(value));
}

void ReportText::integer(std::string_view key, int32_t value) { member(key, std::to_string(value)); }

void ReportText::unsignedInteger(std::string_view key, int32_t value) {
  member(key, std::to_string(static_cast<uint32_t>(value)));
}

void ReportText::number(std::string_view key, float value) { member(key, shortestFloat(value)); }

void ReportText::string(std::string_view key, std::string_view value) { member(key, jsonString(value)); }

namespace {
template <typename T, typename F>
std::string array(const std::vector<T>& values, F element) {
  std::string out = "[ ";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + element(values[i]);
  return out + " ]";
}
}  // namespace

void ReportText::integers(std::string_view key, const std::vector<int64_t>& values) {
  member(key, array(values, [](int64_t v) { return std::to_string(v); }));
}

void ReportText::strings(std::string_view key, const std::vector<std::string>& values) {
  member(key, array(values, [](const std::string& v) { return jsonString(v); }));
}

std::string ReportText::text() const {
  std::string out = "{\n";
  // The comma depends on the position, since JSON allows none after the last member.
  for (size_t i = 0; i < lines_.size(); ++i) out += lines_[i] + (i + 1 < lines_.size() ? ",\n" : "\n");
  return out + " }";
}

}  // namespace vorlan::fileinfo
