#include "json_text.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cctype>
#include <sstream>

#include "vorlan/server/log/credential_mask.h"

namespace vorlan::server {
namespace {

void maskValue(Poco::Dynamic::Var& value);

void maskObject(Poco::JSON::Object& object) {
  std::vector<std::string> names;
  object.getNames(names);
  for (const std::string& name : names) {
    if (isCredentialName(name)) {
      object.set(name, std::string(kCredentialMask));
    } else {
      Poco::Dynamic::Var member = object.get(name);
      maskValue(member);
    }
  }
}

void maskValue(Poco::Dynamic::Var& value) {
  if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
    Poco::JSON::Object::Ptr object = value.extract<Poco::JSON::Object::Ptr>();
    maskObject(*object);
  } else if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
    Poco::JSON::Array::Ptr pointer = value.extract<Poco::JSON::Array::Ptr>();
    Poco::JSON::Array& array = *pointer;
    for (std::size_t i = 0; i < array.size(); ++i) {
      Poco::Dynamic::Var element = array.get(static_cast<unsigned>(i));
      maskValue(element);
    }
  }
}

}  // namespace

std::string maskedJsonText(const std::string& text) {
  try {
    Poco::JSON::Parser parser;
    Poco::Dynamic::Var document = parser.parse(text);
    maskValue(document);
    std::ostringstream out;
    Poco::JSON::Stringifier::stringify(document, out);
    return out.str();
  } catch (const Poco::Exception&) {
    return "(not JSON, " + std::to_string(text.size()) + " bytes)";
  }
}

}  // namespace vorlan::server
