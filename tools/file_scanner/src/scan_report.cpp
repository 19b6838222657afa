#include "scan_report.h"

#include <charconv>

#include "report_text.h"

namespace vorlan::scanner {

namespace {
// The shortest text that reads back as the same double.
void appendNumber(double value, std::string& out) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void appendInteger(uint64_t value, std::string& out) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}
}  // namespace

void appendScanReportText(const ScanReport& r, std::string& out) {
  out.append("{\"duration\":");
  appendInteger(r.duration, out);
  out.append(",\"filename\":");
  fileinfo::appendJsonString(r.filename, out);
  out.append(",\"isMediaFile\":").append(r.isMediaFile ? "true" : "false");
  out.append(",\"progress\":");
  appendNumber(r.progress, out);
  out.append(",\"progressBefore\":");
  appendNumber(r.progressBefore, out);
  out.append(",\"size\":");
  appendInteger(r.size, out);
  out.push_back('}');
}

std::string scanReportText(const ScanReport& r) {
  std::string out;
  out.reserve(96 + r.filename.size());
  appendScanReportText(r, out);
  return out;
}

}  // namespace vorlan::scanner
