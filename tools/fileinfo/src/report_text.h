#pragma once
// The text layout of the file-info tool's JSON objects: "{", one line per
// member ("  \"key\": value" with a "," after all but the last), then " }".
// Members are written in the order they are added; arrays stay on one line
// ("[ 1, 2 ]", an empty one "[  ]"). Strings escape the quote, the
// backslash, the slash and control characters, copy UTF-8 as it is and
// write a byte that is no part of UTF-8 as the Latin-1 character of that
// value (a u00XX escape), so that every reader can parse the text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vorlan/common/json_text.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::fileinfo {

using vorlan::appendJsonString;
using vorlan::appendJsonText;
using vorlan::jsonString;
using vorlan::utf8SequenceLength;

// The shortest decimal text that reads back as the same single-precision
// value: plain from 1e-6 up to below 1e6, with an exponent otherwise.
std::string shortestFloat(float value);

class ReportText {
 public:
  void integer(std::string_view key, int32_t value);
  void unsignedInteger(std::string_view key, int32_t value);  // -1 reads 4294967295
  void number(std::string_view key, float value);
  void string(std::string_view key, std::string_view value);
  void integers(std::string_view key, const std::vector<int64_t>& values);
  void strings(std::string_view key, const std::vector<std::string>& values);

  std::string text() const;

 private:
  void member(std::string_view key, std::string value);
  std::vector<std::string> lines_;
};

}  // namespace vorlan::fileinfo
