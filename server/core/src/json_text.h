#pragma once
// Text forms of JSON values that the contract code reads and logs.
#include <cstdint>
#include <optional>
#include <string>

#include <Poco/Dynamic/Var.h>

namespace vorlan::server {

// The decimal integer at the start of `text`, read the way the standard
// string-to-integer conversion reads it: leading white space and a sign are
// allowed, the rest after the digits is ignored. None without a digit or
// outside 32 bits.
std::optional<int32_t> leadingInt32(const std::string& text);

// A value converted to text and then read as above; raises the POCO syntax
// error when it gives no number.
int32_t leadingInt32Of(const Poco::Dynamic::Var& value);

// A JSON document as it may be logged: every member, at any depth, whose
// name is a credential name holds the mask instead of its value. Text that
// is not JSON is not logged, only its size.
std::string maskedJsonText(const std::string& text);

}  // namespace vorlan::server
