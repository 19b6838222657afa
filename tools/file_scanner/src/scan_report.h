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

// The texts of the last two numbers written: a line's "progressBefore" is
// most often the line before's "progress", and is then not made again.
class NumberTexts {
 public:
  void append(double value, std::string& out);

 private:
  struct Text {
    double value = -1;
    char text[32];
    size_t size = 0;
  };
  Text texts_[2];
  size_t older_ = 0;
};

// The JSON text of a filename, its folder's part (up to the last '/')
// escaped once for the lines of all the files of that folder.
class FilenameTexts {
 public:
  void append(std::string_view path, std::string& out);

 private:
  std::string folder_, text_;
};

std::string scanReportText(const ScanReport& report, NumberTexts* numbers = nullptr,
                           FilenameTexts* filenames = nullptr);
// The same line at the end of out.
void appendScanReportText(const ScanReport& report, std::string& out, NumberTexts* numbers = nullptr,
                          FilenameTexts* filenames = nullptr);

}  // namespace vorlan::scanner
