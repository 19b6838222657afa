// One field of MediaInfo's JSON output, for caption peer tests.
#pragma once

#include <regex>
#include <string>

namespace vorlan::enginecaptions::test {

// The text of "key": "value" in MediaInfo's --Output=JSON, or empty.
inline std::string mediaInfoField(const std::string& json, const std::string& key) {
  const std::regex field("\"" + key + "\":\\s*\"([^\"]*)\"");
  std::smatch match;
  return std::regex_search(json, match, field) ? match[1].str() : std::string();
}

}  // namespace vorlan::enginecaptions::test
