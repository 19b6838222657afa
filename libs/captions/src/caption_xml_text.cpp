#include "vorlan/captions/caption_xml_text.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace vorlan::captions {
namespace {

bool xmlAllows(char32_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
}

// The text as code points, paired surrogates joined, disallowed ones dropped.
std::vector<char32_t> allowedCodePoints(const char16_t* text, size_t length) {
  std::vector<char32_t> points;
  points.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
      ++i;
    }
    if (xmlAllows(c)) points.push_back(c);
  }
  return points;
}

void appendCodePoint(std::wstring& out, char32_t c) {
  if constexpr (sizeof(wchar_t) >= 4) {
    out.push_back(static_cast<wchar_t>(c));
  } else if (c >= 0x10000) {
    out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
  } else {
    out.push_back(static_cast<wchar_t>(c));
  }
}

}  // namespace

void appendXmlTag(std::wstring& out, const wchar_t* name) {
  out += L'<';
  out += name;
  out += L">\n";
}

void appendXmlCloseTag(std::wstring& out, const wchar_t* name) {
  out += L"</";
  out += name;
  out += L">\n";
}

void appendXmlElement(std::wstring& out, const wchar_t* name, const std::wstring& value) {
  out += L'<';
  out += name;
  out += L'>';
  out += value;
  out += L"</";
  out += name;
  out += L">\n";
}

void appendXmlCdataElement(std::wstring& out, const wchar_t* name, const char16_t* text, size_t length) {
  out += L'<';
  out += name;
  out += L"><![CDATA[";
  const std::vector<char32_t> points = allowedCodePoints(text, length);
  for (size_t i = 0; i < points.size(); ++i) {
    if (points[i] == U']' && i + 2 < points.size() && points[i + 1] == U']' && points[i + 2] == U'>') {
      out += L"]]]]><![CDATA[>";
      i += 2;
      continue;
    }
    appendCodePoint(out, points[i]);
  }
  out += L"]]></";
  out += name;
  out += L">\n";
}

std::wstring xmlDecimal(int64_t value) { return std::to_wstring(value); }

std::wstring xmlFixed6(double value) {
  // Integer arithmetic keeps the point a point under any LC_NUMERIC.
  const long long micros = std::llround(std::fabs(value) * 1e6);
  const bool negative = value < 0 && micros != 0;
  wchar_t text[48];
  std::swprintf(text, sizeof text / sizeof text[0], L"%s%lld.%06lld", negative ? "-" : "", micros / 1000000,
                micros % 1000000);
  return text;
}

}  // namespace vorlan::captions
