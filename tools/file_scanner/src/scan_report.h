#pragma once
// One line of the scan's report: a compact JSON object with the keys in
// ascending order (duration, filename, isMediaFile, progress,
// progressBefore, size).
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlan::scanner {

struct ScanReport {
  uint64_t duration = 0;
  std::string_view filename;
  bool isMediaFile = false;
  double progress = 0;
  double progressBefore = 0;
  uint64_t size = 0;
};

std::string scanReportText(const ScanReport& report);
// The same line at the end of out.
void appendScanReportText(const ScanReport& report, std::string& out);

}  // namespace vorlan::scanner
