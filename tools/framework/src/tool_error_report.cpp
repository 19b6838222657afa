#include "vorlan/tools/tool_error_report.h"

#include <cstdio>
#include <iostream>
#include <string_view>

#include "vorlan/common/json_text.h"
#include "vorlan/common/tool_exit_code.h"

namespace vorlan::tools {

namespace {

// Codes, names and messages as JSON strings: a file name that is no UTF-8
// still makes a line every JSON reader takes.
std::string quoted(const std::string& text) { return vorlan::jsonString(text); }

}  // namespace

std::string toolErrorReport(const std::string& code, const std::string& filename, const std::string& message) {
  return "{\"code\":" + quoted(code) + ",\"filename\":" + quoted(filename) + ",\"message\":" + quoted(message) + "}";
}

int32_t printErrorJson(const std::string& filename, int32_t code) {
  std::cerr << toolErrorReport(std::to_string(code), filename, exitCodeText(code)) << std::flush;
  return code;
}

int32_t printExceptionJson(const std::string& filename, const std::exception& failure) {
  std::cerr << toolErrorReport(std::to_string(kExitFailed), filename, failure.what()) << std::flush;
  return kExitFailed;
}

}  // namespace vorlan::tools
