/*
 * Turns the text of an API answer into checked values. The body is parsed into an object first,
 * the member readers then take single values out of it, and addresses and method names are vetted
 * as plain strings before they shape a request. Values of the wrong form end in a Poco exception,
 * while isToken reports by its result. No state is kept between calls.
 */
#include "iconik_answers.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>

namespace vorlan::iconik {

using Object = Poco::JSON::Object;

Object::Ptr answerObject(const std::string& body) {
  const Poco::Dynamic::Var parsed = Poco::JSON::Parser().parse(body);
  // A body such as [] parses without error but holds an Array::Ptr, so the root's type is tested
  // before the extract.
  if (parsed.type() != typeid(Object::Ptr)) throw Poco::DataFormatException("the answer is no JSON object");
  return parsed.extract<Object::Ptr>();
}

std::string textMember(const Object& answer, const std::string& key) {
  if (!answer.has(key)) throw Poco::NotFoundException("the answer has no " + key);
  const Poco::Dynamic::Var value = answer.get(key);
  // A member that is present but null, an object or an array falls through to the throw.
  if (value.isString() || value.isNumeric() || value.isBoolean()) return value.convert<std::string>();
  throw Poco::DataFormatException("the answer's " + key + " is no text");
}

std::string idMember(const Object& answer, const std::string& key) {
  const std::string id = textMember(answer, key);
  // The lambda takes unsigned char so that bytes from 0x80 up count as large values and UTF-8 text
  // passes; "a/b" is refused.
  const bool unfit = id.empty() || id == "." || id == ".." ||
                     std::any_of(id.begin(), id.end(), [](unsigned char c) {
                       return c <= 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '?' || c == '#' || c == '%';
                     });
  if (unfit) throw Poco::DataFormatException("the answer's " + key + " is no usable id");
  return id;
}

std::string domainIdOf(const Object& firstAnswer, const std::string& domain) {
  if (!firstAnswer.has("auth_system_domains")) return {};
  const Poco::Dynamic::Var domains = firstAnswer.get("auth_system_domains");
  if (domains.type() != typeid(Poco::JSON::Array::Ptr))
    throw Poco::DataFormatException("auth_system_domains is no array");
  for (const Poco::Dynamic::Var& entry : *domains.extract<Poco::JSON::Array::Ptr>()) {
    if (entry.type() != typeid(Object::Ptr)) throw Poco::DataFormatException("a domain is no JSON object");
    const Object& one = *entry.extract<Object::Ptr>();
    // Entries are read only up to the first match; one without a name before it throws.
    if (textMember(one, "system_domain_name") == domain) return textMember(one, "system_domain_id");
  }
  return {};
}

Poco::URI httpsAddress(const std::string& text, const char* what) {
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; }))
    throw Poco::DataFormatException(std::string(what) + " holds a control character or blank");
  const Poco::URI uri(text);
  if (uri.getScheme() != "https" || uri.getHost().empty())
    throw Poco::DataFormatException(std::string(what) + " is no https address");
  return uri;
}

bool isToken(const std::string& text) {
  // all_of is true for an empty range, hence the separate test.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

}  // namespace vorlan::iconik
