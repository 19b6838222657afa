#include "vorlan/testsupport/stand_in_requests.h"

#include <strings.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::test {

std::string StandInRequest::field(const std::string& name) const {
  const auto found = fields.find(name);
  return found == fields.end() ? "" : found->second;
}

std::string StandInRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  return "<none>";
}

std::vector<StandInRequest> readStandInRequests(const std::filesystem::path& record) {
  std::vector<StandInRequest> all;
  const auto array = Poco::JSON::Parser().parse(readFile(record)).extract<Poco::JSON::Array::Ptr>();
  for (size_t i = 0; i < array->size(); ++i) {
    const auto object = array->getObject(static_cast<unsigned>(i));
    StandInRequest request;
    for (const auto& [name, value] : *object) {
      if (name == "headers") continue;
      request.fields[name] = value.convert<std::string>();
    }
    const auto headers = object->getArray("headers");
    for (size_t h = 0; headers && h < headers->size(); ++h) {
      const auto pair = headers->getArray(static_cast<unsigned>(h));
      request.headers.emplace_back(pair->getElement<std::string>(0), pair->getElement<std::string>(1));
    }
    all.push_back(std::move(request));
  }
  return all;
}

}  // namespace vorlan::test
