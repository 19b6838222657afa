#include "vorlan/common/json_text.h"

#include <cstdio>

#include "vorlan/common/hex_digit.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan {

namespace {

void appendEscape(std::string& out, unsigned code) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", code & 0xFFFFu);
  out += escape;
}

void appendStrayByte(std::string& out, unsigned char byte, StrayBytes stray) {
  appendEscape(out, stray == StrayBytes::lowSurrogates ? 0xDC00u + byte : byte);
}

}  // namespace

void appendJsonString(std::string_view text, std::string& out, StrayBytes stray) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  appendJsonText(text, out, stray);
  out += '"';
}

void appendJsonText(std::string_view text, std::string& out, StrayBytes stray) {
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
          // unreadable to a JSON reader; it is written as an escape.
          appendStrayByte(out, byte, stray);
        }
    }
  }
}

std::string withUtf8Escapes(std::string_view json, StrayBytes stray) {
  std::string out;
  out.reserve(json.size());
  for (size_t at = 0; at < json.size();) {
    if (const size_t length = utf8SequenceLength(json.substr(at))) {
      out.append(json.substr(at, length));
      at += length;
    } else {
      appendStrayByte(out, static_cast<unsigned char>(json[at++]), stray);
    }
  }
  return out;
}

std::string jsonString(std::string_view text, StrayBytes stray) {
  std::string out;
  appendJsonString(text, out, stray);
  return out;
}

std::string withStrayBytesMarked(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  const auto escapedCode = [&](size_t at) {  // the code of a u escape at json[at], or -1
    if (at + 6 > json.size() || json[at + 1] != 'u') return -1;
    int code = 0;
    for (size_t k = 2; k < 6; ++k) {
      const int digit = hexDigitValue(json[at + k]);
      if (digit < 0) return -1;
      code = code * 16 + digit;
    }
    return code;
  };
  bool inString = false, afterHighHalf = false;
  for (size_t at = 0; at < json.size(); ++at) {
    const char c = json[at];
    if (!inString) {
      inString = c == '"';
      out += c;
      continue;
    }
    if (c == '"') {
      inString = afterHighHalf = false;
      out += c;
    } else if (c == '\\' && at + 1 < json.size()) {
      const int code = escapedCode(at);
      if (code == 0 || (code >= 0xDC80 && code <= 0xDCFF && !afterHighHalf)) {
        static constexpr char kDigits[] = "0123456789abcdef";
        out += "\\u0000";
        out += kDigits[(code >> 4) & 0xF];
        out += kDigits[code & 0xF];
      } else {
        out.append(json.substr(at, code < 0 ? 2 : 6));
      }
      afterHighHalf = code >= 0xD800 && code <= 0xDBFF;
      at += code < 0 ? 1 : 5;
    } else if (c == '\0') {
      out += "\\u000000";  // a parser that lets it through reads it as the escape
      afterHighHalf = false;
    } else {
      out += c;
      afterHighHalf = false;
    }
  }
  return out;
}

std::string restoredStrayBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    int high = -1, low = -1;
    if (text[at] == '\0' && at + 2 < text.size()) {
      high = hexDigitValue(text[at + 1]);
      low = hexDigitValue(text[at + 2]);
    }
    if (high >= 0 && low >= 0) {
      out += static_cast<char>(high * 16 + low);
      at += 2;
    } else {
      out += text[at];
    }
  }
  return out;
}

}  // namespace vorlan
