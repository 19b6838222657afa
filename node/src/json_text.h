#pragma once
// JSON as the node reads and writes it: a quoted-string writer for the bodies
// it builds by hand, the extent of the first value of a body, and typed
// member readers that refuse a value of the wrong JSON type.
#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vorlan/common/json_text.h"

namespace vorlan::node {

// A byte that is no part of UTF-8 (a file name's own) is written as an
// escape of the given form (vorlan/common/json_text.h): as the Latin-1
// character for the owners, whose readers take UTF-8 only, or as the
// udcXX escape a server reads back to the very byte.
std::string jsonQuote(std::string_view text, StrayBytes stray = StrayBytes::latin1);

// The objects and arrays one value may hold, itself included. The parsed
// form takes hundreds of bytes for each, and a scenario keeps every job key
// for each job: a body of nothing but empty objects would take gigabytes.
constexpr size_t kMaxJsonContainers = 10000;
// The commas (outside text) one value may hold: the members and items after
// the first of each container. Parsed, each value takes some 50 bytes: a
// body of nothing but "1," would take 400 MB on each handler thread. The
// largest scenario the node writes (kMaxJsonContainers jobs of 115 keys)
// stays below it, as below the server's bound.
constexpr size_t kMaxJsonValues = 2000000;

// Index just past the first JSON value of the text (leading blanks skipped);
// throws std::runtime_error when no complete value is there or when it holds
// more than kMaxJsonContainers objects and arrays or kMaxJsonValues commas.
size_t firstValueEnd(std::string_view text);

// The first JSON value of the text; whatever follows it is ignored.
Poco::Dynamic::Var parseFirstValue(std::string_view text);
// One JSON value and nothing after it but blanks ("body must have only simple
// json value" otherwise).
Poco::Dynamic::Var parseSingleValue(std::string_view text);

// The value as an object; throws when it is anything else.
Poco::JSON::Object::Ptr asObject(const Poco::Dynamic::Var& value, std::string_view what);

// Members: absent or null leaves the field unchanged; a wrong type throws.
void readString(const Poco::JSON::Object& object, const std::string& key, std::string& field);
void readInteger(const Poco::JSON::Object& object, const std::string& key, int64_t& field);
void readNumber(const Poco::JSON::Object& object, const std::string& key, double& field);
void readBool(const Poco::JSON::Object& object, const std::string& key, bool& field);

}  // namespace vorlan::node
