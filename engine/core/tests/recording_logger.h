#pragma once
// A logger test double that keeps every line in memory.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "trv/logger.h"

namespace vorlan::core::fakes {

class RecordingLogger final : public TRVLogger {
 public:
  struct Line {
    int32_t level;
    std::string text;
  };

  void addRef() override { ++count_; }
  int32_t release() override { return --count_; }  // lives on the test's stack
  const char* getName() override { return "recording logger"; }
  void log(int32_t level, const char* text, const void*, const char*, int32_t) override {
    std::lock_guard guard(mutex_);
    lines_.push_back({level, text ? text : ""});
  }
  void setLevel(int32_t) override {}

  std::vector<Line> lines() {
    std::lock_guard guard(mutex_);
    return lines_;
  }
  int32_t references() const { return count_; }

 private:
  std::atomic<int32_t> count_{1};
  std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace vorlan::core::fakes
