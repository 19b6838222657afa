// A logger for plug-in tests that keeps every line logged to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trv/glue/ref_counted.h"
#include "trv/logger.h"

namespace vorlan::test {

class CapturingLogger final : public trv::RefCounted<TRVLogger> {
 public:
  struct Line {
    int32_t level;
    std::string text, function;
    int32_t line;
  };
  std::vector<Line> lines;
  const char* getName() override { return "capturing logger"; }
  void log(int32_t level, const char* text, const void*, const char* function, int32_t line) override {
    lines.push_back({level, text != nullptr ? text : "", function != nullptr ? function : "", line});
  }
  void setLevel(int32_t) override {}
  // The first line that holds the text; null when none does.
  const Line* find(const std::string& text) const {
    for (const Line& l : lines)
      if (l.text.find(text) != std::string::npos) return &l;
    return nullptr;
  }
  // Whether a line of that level, from that function, holds the text.
  bool has(int32_t level, const std::string& function, const std::string& text) const {
    for (const Line& l : lines)
      if (l.level == level && l.function == function && l.text.find(text) != std::string::npos) return true;
    return false;
  }
};

}  // namespace vorlan::test
