#pragma once
// The one JSON object some tools write to standard error as their report:
// {"code":"<code>","filename":"<path>","message":"<text>"}, compact, members
// in that order, every value a string; '"', '\' and '/' escaped, control
// characters as JSON escapes, UTF-8 unchanged, and a byte that is no part of
// UTF-8 as the Latin-1 character of that value (a u00XX escape), so that the
// line stays valid JSON whatever bytes a file name holds.
#include <cstdint>
#include <exception>
#include <string>

namespace vorlan::tools {

std::string toolErrorReport(const std::string& code, const std::string& filename, const std::string& message);

// Writes the report of a result code (its message the code's text) and
// returns the code.
int32_t printErrorJson(const std::string& filename, int32_t code);

// Writes the report of a caught exception (code 4, its message the
// exception's text) and returns 4.
int32_t printExceptionJson(const std::string& filename, const std::exception& failure);

}  // namespace vorlan::tools
