#include "vorlan/tools/tool_error_report.h"

#include <cstdio>
#include <iostream>

#include "vorlan/common/tool_exit_code.h"

namespace vorlan::tools {

namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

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
