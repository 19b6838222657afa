// Any argument vector (NUL-separated in the input) parses to options,
// help or an error, never a crash; values stay what the arguments held.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vorlan/dash_options/dash_options.h"

namespace {
const vorlan::dash::OptionRow kRows[] = {
    {"token", "token"}, {"filename", "file"}, {"upload", "up", vorlan::dash::OptionKind::Switch}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  const auto parsed = vorlan::dash::parseDashOptions(kRows, args);
  size_t total = 0;
  for (const auto& [name, value] : parsed.texts) total += value.size();
  if (total > size) __builtin_trap();
  return 0;
}
