#pragma once
// What a test's stand-in service wrote about the requests it received: a
// JSON array of objects whose members are texts, and "headers", an array
// of [name, value] pairs in the order they came.
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorlan::test {

struct StandInRequest {
  std::map<std::string, std::string> fields;
  std::vector<std::pair<std::string, std::string>> headers;

  // The member's text, "" when absent.
  std::string field(const std::string& name) const;
  // The first header of the name (compared without case), "<none>" when absent.
  std::string header(const std::string& name) const;
};

std::vector<StandInRequest> readStandInRequests(const std::filesystem::path& record);

}  // namespace vorlan::test
