#pragma once
// The report lines on standard error, gathered into few writes. The scan job
// reads them while the tool runs, so a line waits at most a short while:
// the lines go out when enough have gathered, when the oldest has waited
// `maxDelay`, before each probe (which takes a while) and at the end. Every
// line is written whole, with its CR LF.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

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
  // Whole lines, each already followed by its CR LF; the block is kept as
  // it is and written with the lines around it, not copied.
  void lines(std::string&& block);
  void flush();
  // The lines gathered so far are dropped unwritten.
  void discard();
  // A write failed: lines went missing, which the exit code must tell.
  bool failed() const { return failed_; }

 private:
  void gathered(size_t bytes);

  int fd_;
  std::chrono::milliseconds maxDelay_;
  size_t maxBytes_;
  std::vector<std::string> blocks_;  // before pending_
  std::string pending_;
  size_t bytes_ = 0;  // in blocks_ and pending_
  std::chrono::steady_clock::time_point oldest_;
  bool failed_ = false;
};

}  // namespace vorlan::scanner
