#include "vorlan/common/json_text.h"

#include <cstdio>

#include "vorlan/common/text_encoding.h"

namespace vorlan {

namespace {

void appendEscape(std::string& out, unsigned char byte) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", byte);
  out += escape;
}

}  // namespace

void appendJsonString(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  appendJsonText(text, out);
  out += '"';
}

void appendJsonText(std::string_view text, std::string& out) {
  // Bytes that stand for themselves go out in runs.
  const auto plain = [](unsigned char byte) {
    return byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\' && byte != '/';
  };
  for (size_t i = 0; i < text.size(); ++i) {
    size_t run = i;
    while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) ++run;
    if (run > i) {
      out.append(text.substr(i, run - i));
      i = run;
      if (i == text.size()) break;
    }
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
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
        if (byte < 0x20 || byte == 0x7f) {
          appendEscape(out, byte);
        } else if (const size_t length = utf8SequenceLength(text.substr(i))) {
          out.append(text.substr(i, length));
          i += length - 1;
        } else {
          // A byte that is no part of UTF-8 would make the whole report
          // unreadable to a JSON reader; it is written as the Latin-1
          // character of the same value.
          appendEscape(out, byte);
        }
    }
  }
}

std::string withUtf8Escapes(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (size_t at = 0; at < json.size();) {
    if (const size_t length = utf8SequenceLength(json.substr(at))) {
      out.append(json.substr(at, length));
      at += length;
    } else {
      appendEscape(out, static_cast<unsigned char>(json[at++]));
    }
  }
  return out;
}

std::string jsonString(std::string_view text) {
  std::string out;
  appendJsonString(text, out);
  return out;
}

}  // namespace vorlan
