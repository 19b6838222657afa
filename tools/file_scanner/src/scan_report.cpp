#include "scan_report.h"

#include <charconv>

#include "report_text.h"

namespace vorlan::scanner {

namespace {
// The shortest text that reads back as the same double.
std::string number(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}
}  // namespace

std::string scanReportText(const ScanReport& r) {
  return "{\"duration\":" + std::to_string(r.duration) + ",\"filename\":" + fileinfo::jsonString(r.filename) +
         ",\"isMediaFile\":" + (r.isMediaFile ? "true" : "false") + ",\"progress\":" + number(r.progress) +
         ",\"progressBefore\":" + number(r.progressBefore) + ",\"size\":" + std::to_string(r.size) + "}";
}

}  // namespace vorlan::scanner
