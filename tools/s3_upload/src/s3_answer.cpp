/*
 * Picks single values out of an XML answer by text search, without building a tree or checking the
 * document as a whole. elementText() finds the first matching start tag and its end tag and hands
 * what lies between to decodeEntities(), which turns down nested markup and unknown entities;
 * errorText() builds on it. Decoded text may still hold control characters, for example from
 * &#10;, which is what isPlainText() is there to detect.
 */
#include "s3_answer.h"

#include <algorithm>
#include <cstdint>

#include "vorlan/common/log_text.h"

namespace vorlan::s3 {
namespace {

// The caller has already ruled out surrogates and codes above 0x10FFFF, so four bytes suffice.
// Code 0xE9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::optional<std::string> decodeEntities(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') return std::nullopt;
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const size_t end = text.find(';', i);
    // The limit leaves room for the longest plain reference, &#x10FFFF;, whose semicolon is 9
    // places after the ampersand.
    if (end == std::string_view::npos || end - i > 12) return std::nullopt;
    const std::string_view entity = text.substr(i + 1, end - i - 1);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    const auto named = std::find_if(std::begin(kNamed), std::end(kNamed),
                                    [&](const auto& row) { return row.first == entity; });
    if (named != std::end(kNamed)) {
      out += named->second;
    } else if (entity.size() > 1 && entity[0] == '#') {
      const bool hex = entity[1] == 'x';
      uint32_t code = 0;
      const std::string_view digits = entity.substr(hex ? 2 : 1);
      if (digits.empty()) return std::nullopt;
      for (const char c : digits) {
        const int value = c >= '0' && c <= '9'   ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                        : -1;
        if (value < 0) return std::nullopt;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(value);
        // Testing after each digit keeps the next multiplication by 16 within 32 bits, however
        // many digits follow.
        if (code > 0x10FFFF) return std::nullopt;
      }
      if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
      appendUtf8(out, code);
    } else {
      return std::nullopt;
    }
    i = end;
  }
  return out;
}

}  // namespace

std::optional<std::string> elementText(std::string_view xml, std::string_view name) {
  if (xml.size() > kMaxAnswerBytes) return std::nullopt;
  const std::string open = "<" + std::string(name);
  size_t at = 0;
  // A match counts only when ">" or a space follows the name, so a search for Code passes over
  // <CodeList>.
  while ((at = xml.find(open, at)) != std::string_view::npos) {
    const size_t after = at + open.size();
    if (after < xml.size() && (xml[after] == '>' || xml[after] == ' ')) break;
    at = after;
  }
  if (at == std::string_view::npos) return std::nullopt;
  const size_t start = xml.find('>', at);
  if (start == std::string_view::npos) return std::nullopt;
  // An empty element written as <ETag /> gives an empty string, which differs from the nullopt of
  // a missing one.
  if (xml[start - 1] == '/') return std::string();
  const size_t end = xml.find("</" + std::string(name) + ">", start);
  if (end == std::string_view::npos) return std::nullopt;
  return decodeEntities(xml.substr(start + 1, end - start - 1));
}

std::optional<std::string> errorText(std::string_view xml) {
  if (xml.find("<Error>") == std::string_view::npos) return std::nullopt;
  // Once <Error> is found the result has a value, even if Code is missing or unreadable; without a
  // message the code stands alone.
  const std::string code = elementText(xml, "Code").value_or("unknown error");
  const std::string message = elementText(xml, "Message").value_or("");
  return message.empty() ? code : code + ": " + message;
}

bool isPlainText(std::string_view text) {
  return !text.empty() && !vorlan::hasControlCharacters(text);
}

}  // namespace vorlan::s3
