#pragma once
// The report lines on standard error, gathered into few writes. The scan job
// reads them while the tool runs, so a line waits at most a short while:
// the lines go out when enough have gathered, when the oldest has waited
// `maxDelay`, before each probe (which takes a while) and at the end. Every
// line is written whole, with its CR LF.
#include <chrono>
#include <string>
#include <string_view>

namespace vorlan::scanner {

class ReportOutput {
 public:
  explicit ReportOutput(int fd, std::chrono::milliseconds maxDelay = std::chrono::milliseconds(50),
                        size_t maxBytes = 32 * 1024)
      : fd_(fd), maxDelay_(maxDelay), maxBytes_(maxBytes) {}
  ~ReportOutput() { flush(); }
  ReportOutput(const ReportOutput&) = delete;
  ReportOutput& operator=(const ReportOutput&) = delete;

  void line(const std::string& text);
  // Whole lines, each already followed by its CR LF.
  void lines(std::string_view text);
  void flush();
  // The lines gathered so far are dropped unwritten.
  void discard() { pending_.clear(); }
  // Room for this many bytes of lines, to be gathered before the next write.
  void reserve(size_t bytes) { pending_.reserve(bytes); }

 private:
  int fd_;
  std::chrono::milliseconds maxDelay_;
  size_t maxBytes_;
  std::string pending_;
  std::chrono::steady_clock::time_point oldest_;
};

}  // namespace vorlan::scanner
