#include "vorlan/tools/tool_error_report.h"

#include <cstdio>
#include <iostream>
#include <string_view>

#include "vorlan/common/text_encoding.h"
#include "vorlan/common/tool_exit_code.h"

namespace vorlan::tools {

namespace {

void appendEscape(std::string& out, unsigned char byte) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
  out += escape;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
          appendEscape(out, byte);
        } else if (byte < 0x80) {
          out += c;
        } else if (const size_t length = utf8SequenceLength(std::string_view(text).substr(i))) {
          out.append(text, i, length);
          i += length - 1;
        } else {
          // File names are bytes, not always UTF-8; a byte that is no part of
          // UTF-8 would leave the whole line unreadable to a JSON reader, so
          // it is written as the Latin-1 character of the same value.
          appendEscape(out, byte);
        }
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
