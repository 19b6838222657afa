#include "report_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vorlan::fileinfo {

namespace {

void appendEscape(std::string& out, unsigned char byte) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", byte);
  out += escape;
}

}  // namespace

void appendJsonString(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  appendJsonText(text, out);
  out += '"';
}

void appendJsonText(std::string_view text, std::string& out) {
  // Bytes that stand for themselves go out in runs.
  const auto plain = [](unsigned char byte) {
    return byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\' && byte != '/';
  };
  for (size_t i = 0; i < text.size(); ++i) {
    size_t run = i;
    while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) ++run;
    if (run > i) {
      out.append(text.substr(i, run - i));
      i = run;
      if (i == text.size()) break;
    }
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          appendEscape(out, byte);
        } else if (const size_t length = utf8SequenceLength(text.substr(i))) {
          out.append(text.substr(i, length));
          i += length - 1;
        } else {
          // A byte that is no part of UTF-8 would make the whole report
          // unreadable to a JSON reader; it is written as the Latin-1
          // character of the same value.
          appendEscape(out, byte);
        }
    }
  }
}

std::string jsonString(std::string_view text) {
  std::string out;
  appendJsonString(text, out);
  return out;
}

std::string shortestFloat(float value) {
  // JSON has no text for these; a reader gets null rather than a broken report.
  if (!std::isfinite(value)) return "null";
  const float magnitude = std::fabs(value);
  const bool plain = value == 0.0f || (magnitude >= 1e-6f && magnitude < 1e6f);
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    plain ? std::chars_format::fixed : std::chars_format::scientific);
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
  for (size_t i = 0; i < lines_.size(); ++i) out += lines_[i] + (i + 1 < lines_.size() ? ",\n" : "\n");
  return out + " }";
}

}  // namespace vorlan::fileinfo
