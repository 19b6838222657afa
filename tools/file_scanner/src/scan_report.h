#pragma once
// One line of the scan's report: a compact JSON object with the keys in
// ascending order (duration, filename, isMediaFile, progress,
// progressBefore, size).
#include <cstdint>
#include <string>

namespace vorlan::scanner {

struct ScanReport {
  uint64_t duration = 0;
  std::string filename;
  bool isMediaFile = false;
  double progress = 0;
  double progressBefore = 0;
  uint64_t size = 0;
};

std::string scanReportText(const ScanReport& report);

}  // namespace vorlan::scanner
