#include "vorlan/server/jobs/job_values.h"

#include <charconv>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <sstream>
#include <vector>

#include "vorlan/common/json_text.h"

namespace vorlan::server {

std::string jobText(const Poco::JSON::Object& job, const std::string& key) {
  return job.get(key).convert<std::string>();
}

std::string jobIdText(const Poco::JSON::Object& job) {
  return std::to_string(job.get("id").convert<Poco::Int32>());
}

bool jobHasText(const Poco::JSON::Object& job, const std::string& key) {
  if (!job.has(key)) return false;
  const Poco::Dynamic::Var value = job.get(key);
  return !value.isEmpty() && !value.convert<std::string>().empty();
}

std::optional<std::string> missingSetting(const Poco::JSON::Object& job, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (!job.has(key) || job.get(key).isEmpty()) return std::string(key);
  return std::nullopt;
}

bool jobFlag(const Poco::JSON::Object& job, const std::string& key) {
  if (!job.has(key)) return false;
  const Poco::Dynamic::Var value = job.get(key);
  return !value.isEmpty() && value.convert<std::string>() == "true";
}

std::string normalizePath(const std::string& path) {
  if (path.empty()) return path;
  const bool network = path.size() > 2 && path[0] == '/' && path[1] == '/' && path[2] != '/';
  const bool absolute = path[0] == '/';
  const bool trailing = path.size() > 1 && path.back() == '/';
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(path);
  while (std::getline(in, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (absolute) continue;  // above the root: stays at the root
    }
    parts.push_back(part);
  }
  if (parts.empty() && !absolute) return std::string(".");
  std::string out(network ? "//" : (absolute ? "/" : ""));
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  if (trailing && !parts.empty()) out += '/';
  return out;
}

std::string windowsPathFromParam(const WorkerParamValue& value) {
  return normalizePath(std::get<std::string>(value));
}

std::string windowsPathFromVar(const Poco::Dynamic::Var& value) {
  return normalizePath(value.convert<std::string>());
}

std::string parentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}

std::string reportFileName(const std::string& path) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.erase(dot);
  return name;
}

std::string formatFixed6(double value) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (ec != std::errc()) return "0.000000";
  return std::string(buffer, end);
}

std::string compactJson(const Poco::JSON::Object& object) {
  std::ostringstream out;
  object.stringify(out, 0);
  return out.str();
}

}  // namespace vorlan::server

namespace vorlan::server {

Poco::JSON::Object deepCopy(const Poco::JSON::Object& object) {
  // The writer copies a name's bytes as they are; they go through as the
  // reader below takes them back.
  return *parseWithNameBytes(withUtf8Escapes(compactJson(object), StrayBytes::lowSurrogates))
              .extract<Poco::JSON::Object::Ptr>();
}

namespace {

void restoreNameBytes(Poco::Dynamic::Var& value) {
  if (value.isString()) {
    value = restoredStrayBytes(value.extract<std::string>());
  } else if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
    Poco::JSON::Object::Ptr object = value.extract<Poco::JSON::Object::Ptr>();
    if (!object) return;
    std::vector<std::string> names;
    object->getNames(names);
    for (const auto& name : names) {
      Poco::Dynamic::Var member = object->get(name);
      restoreNameBytes(member);
      object->set(name, member);
    }
  } else if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
    Poco::JSON::Array::Ptr array = value.extract<Poco::JSON::Array::Ptr>();
    if (!array) return;
    for (unsigned i = 0; i < array->size(); ++i) {
      Poco::Dynamic::Var item = array->get(i);
      restoreNameBytes(item);
      array->set(i, item);
    }
  }
}

}  // namespace

Poco::Dynamic::Var parseWithNameBytes(const std::string& text) {
  Poco::JSON::Parser parser;
  const std::string marked = withStrayBytesMarked(text);
  Poco::Dynamic::Var value = parser.parse(marked);
  if (marked.size() != text.size()) restoreNameBytes(value);  // every mark is longer than what it marks
  return value;
}

Poco::JSON::Object::Ptr parseToolLine(const std::string& line) {
  return parseWithNameBytes(line).extract<Poco::JSON::Object::Ptr>();
}

}  // namespace vorlan::server
