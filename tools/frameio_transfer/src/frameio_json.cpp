#include "frameio_json.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "vorlan/common/text_encoding.h"

namespace vorlan::frameio {
namespace {

using Object = Poco::JSON::Object;
using Array = Poco::JSON::Array;

// The text as a JSON string; a byte that is no UTF-8 is U+FFFD without a
// form, else the shared escape of that form.
std::string quoted(const std::string& text, const StrayBytes* stray);

std::string member(const JsonValue& value, const StrayBytes* stray) {
  if (const auto* text = std::get_if<std::string>(&value)) return quoted(*text, stray);
  if (const auto* number = std::get_if<int64_t>(&value)) return std::to_string(*number);
  return std::get<bool>(value) ? "true" : "false";
}

Poco::Dynamic::Var parse(const std::string& body) {
  try {
    return Poco::JSON::Parser().parse(body);
  } catch (const Poco::Exception& error) {
    throw std::runtime_error("invalid JSON: " + error.message());
  }
}

Object::Ptr asObject(const Poco::Dynamic::Var& value) {
  if (value.type() != typeid(Object::Ptr)) throw std::runtime_error("cannot decode: not a JSON object");
  return value.extract<Object::Ptr>();
}

std::string text(const Object& object, const std::string& key) {
  if (!object.has(key) || object.isNull(key)) return "";
  const Poco::Dynamic::Var value = object.get(key);
  if (!value.isString()) throw std::runtime_error("cannot decode: " + key + " is not a string");
  return value.extract<std::string>();
}

std::string quoted(const std::string& text, const StrayBytes* stray) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = utf8SequenceLength(std::string_view(text).substr(i));
    if (length == 0) {
      if (stray)
        appendJsonText(std::string_view(text).substr(i, 1), out, *stray);
      else
        out += "\\ufffd";
      ++i;
      continue;
    }
    if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out + "\"";
}

}  // namespace

std::string jsonString(const std::string& text) { return quoted(text, nullptr); }

std::string jsonString(const std::string& text, StrayBytes stray) { return quoted(text, &stray); }

std::string indentedObject(const JsonMembers& members) {
  std::string out = "{\n";
  for (size_t i = 0; i < members.size(); ++i)
    out += "\t" + jsonString(members[i].first) + ": " + member(members[i].second, nullptr) + (i + 1 < members.size() ? ",\n" : "\n");
  return out + "}";
}

std::string compactObject(const JsonMembers& members, StrayBytes stray) {
  std::string out = "{";
  for (size_t i = 0; i < members.size(); ++i)
    out += (i ? "," : "") + jsonString(members[i].first, stray) + ":" + member(members[i].second, &stray);
  return out + "}";
}

std::vector<NamedEntry> decodeEntries(const std::string& body) {
  const Poco::Dynamic::Var parsed = parse(body);
  if (parsed.type() != typeid(Array::Ptr)) throw std::runtime_error("cannot decode: not a JSON array");
  std::vector<NamedEntry> entries;
  for (const Poco::Dynamic::Var& element : *parsed.extract<Array::Ptr>()) {
    const Object::Ptr entry = asObject(element);
    entries.push_back({text(*entry, "id"), text(*entry, "name"), text(*entry, "root_asset_id")});
  }
  return entries;
}

NewAsset decodeNewAsset(const std::string& body) {
  const Object::Ptr object = asObject(parse(body));
  NewAsset asset{text(*object, "id"), {}};
  if (object->has("upload_urls") && !object->isNull("upload_urls")) {
    const Poco::Dynamic::Var urls = object->get("upload_urls");
    if (urls.type() != typeid(Array::Ptr)) throw std::runtime_error("cannot decode: upload_urls is not an array");
    for (const Poco::Dynamic::Var& url : *urls.extract<Array::Ptr>()) {
      if (!url.isString()) throw std::runtime_error("cannot decode: an upload url is not a string");
      asset.uploadUrls.push_back(url.extract<std::string>());
    }
  }
  return asset;
}

AssetDescription decodeAsset(const std::string& body) {
  const Object::Ptr object = asObject(parse(body));
  return {text(*object, "name"), text(*object, "original")};
}

}  // namespace vorlan::frameio
