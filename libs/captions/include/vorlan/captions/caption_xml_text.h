// The one writer of caption XML text: element lines, character data inside
// CDATA sections, and the number forms the caption documents use. Every
// caption and XDS document is built from these, so escaping, character
// filtering and number formatting live here only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorlan::captions {

// "<name>" and a line feed.
void appendXmlTag(std::wstring& out, const wchar_t* name);
// "</name>" and a line feed.
void appendXmlCloseTag(std::wstring& out, const wchar_t* name);
// "<name>" + value + "</name>" and a line feed; value is written as given
// (callers pass numbers and fixed keywords only).
void appendXmlElement(std::wstring& out, const wchar_t* name, const std::wstring& value);
// "<name><![CDATA[" + text + "]]></name>" and a line feed. Text is UTF-16;
// characters XML 1.0 does not allow (controls other than tab, line feed and
// carriage return, unpaired surrogates, U+FFFE, U+FFFF) are left out, and
// every "]]>" is split across two sections so that the section stays whole.
void appendXmlCdataElement(std::wstring& out, const wchar_t* name, const char16_t* text, size_t length);

// Plain decimal.
std::wstring xmlDecimal(int64_t value);
// Six decimals with a point whatever the locale, as in 0.500000.
std::wstring xmlFixed6(double value);

}  // namespace vorlan::captions
