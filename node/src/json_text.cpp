#include "json_text.h"

#include <Poco/JSON/Parser.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "vorlan/common/text_encoding.h"

namespace vorlan::node {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipBlanks(std::string_view text, size_t at) {
  while (at < text.size() && isBlank(text[at])) ++at;
  return at;
}

[[noreturn]] void wrongType(const std::string& key, std::string_view wanted) {
  throw std::runtime_error("json: cannot read \"" + key + "\": want " + std::string(wanted));
}

}  // namespace

std::string jsonQuote(std::string_view text, StrayBytes stray) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else if (byte < 0x80) {
          out += c;
        } else if (const size_t length = utf8SequenceLength(text.substr(i))) {
          out.append(text.substr(i, length));
          i += length - 1;
        } else {
          out += withUtf8Escapes(text.substr(i, 1), stray);
        }
    }
  }
  return out + "\"";
}

size_t firstValueEnd(std::string_view text) {
  size_t at = skipBlanks(text, 0);
  if (at == text.size()) throw std::runtime_error("unexpected end of JSON input");
  int depth = 0;
  size_t containers = 0, commas = 0;
  bool inString = false;
  const size_t start = at;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (inString) {
      if (c == '\\') ++at;
      else if (c == '"') {
        inString = false;
        if (depth == 0) return at + 1;
      }
      continue;
    }
    if (c == '"') inString = true;
    else if ((c == '{' || c == '[') && ++containers > kMaxJsonContainers)
      throw std::runtime_error("JSON input holds more than " + std::to_string(kMaxJsonContainers) +
                               " objects and arrays");
    else if (c == '{' || c == '[') ++depth;
    else if (c == ',' && depth > 0 && ++commas > kMaxJsonValues)
      throw std::runtime_error("JSON input holds more than " + std::to_string(kMaxJsonValues) + " values");
    else if (c == '}' || c == ']') {
      if (--depth < 0) throw std::runtime_error("invalid character in JSON input");
      if (depth == 0) return at + 1;
    } else if (depth == 0 && (isBlank(c) || c == ',' || c == ':')) {
      if (at == start) break;
      return at;
    }
  }
  if (depth == 0 && !inString && at > start) return at;  // a scalar running to the end
  throw std::runtime_error("unexpected end of JSON input");
}

Poco::Dynamic::Var parseFirstValue(std::string_view text) {
  const size_t end = firstValueEnd(text);
  try {
    Poco::JSON::Parser parser;
    return parser.parse(std::string(text.substr(0, end)));
  } catch (const Poco::Exception& e) {
    throw std::runtime_error(e.displayText());
  }
}

Poco::Dynamic::Var parseSingleValue(std::string_view text) {
  const size_t end = firstValueEnd(text);
  if (skipBlanks(text, end) != text.size()) throw std::runtime_error("body must have only simple json value");
  return parseFirstValue(text);
}

Poco::JSON::Object::Ptr asObject(const Poco::Dynamic::Var& value, std::string_view what) {
  // A JSON null arrives as an empty Var, whose type differs, so it is refused as well.
  if (value.type() != typeid(Poco::JSON::Object::Ptr))
    throw std::runtime_error("json: cannot read " + std::string(what) + ": want an object");
  return value.extract<Poco::JSON::Object::Ptr>();
}

void readString(const Poco::JSON::Object& object, const std::string& key, std::string& field) {
  const Poco::Dynamic::Var value = object.get(key);
  if (value.isEmpty()) return;
  if (value.type() != typeid(std::string)) wrongType(key, "a string");
  field = value.extract<std::string>();
}

void readInteger(const Poco::JSON::Object& object, const std::string& key, int64_t& field) {
  const Poco::Dynamic::Var value = object.get(key);
  if (value.isEmpty()) return;
  // Poco's Var reports a boolean as an integer too, so without the second test true would be read
  // as 1.
  if (!value.isInteger() || value.isBoolean()) wrongType(key, "an integer");
  try {
    // The conversion checks the range: an unsigned value above the int64_t maximum throws and is
    // reported as a wrong type.
    field = value.convert<int64_t>();
  } catch (const Poco::Exception&) {
    wrongType(key, "an integer");
  }
}

void readNumber(const Poco::JSON::Object& object, const std::string& key, double& field) {
  const Poco::Dynamic::Var value = object.get(key);
  if (value.isEmpty()) return;
  if (!value.isNumeric() || value.isBoolean()) wrongType(key, "a number");
  field = value.convert<double>();
}

void readBool(const Poco::JSON::Object& object, const std::string& key, bool& field) {
  const Poco::Dynamic::Var value = object.get(key);
  if (value.isEmpty()) return;
  if (!value.isBoolean()) wrongType(key, "true or false");
  field = value.convert<bool>();
}

}  // namespace vorlan::node
