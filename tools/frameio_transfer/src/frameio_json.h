#pragma once
// The JSON of the Frame.io tool. Written bodies are one object of text,
// integer and boolean members, pretty-printed with a tab as the indent;
// strings escaped as JSON requires with <, > and & (and U+2028, U+2029) as
// \u escapes, invalid UTF-8 as U+FFFD. Read answers: an absent member reads
// as empty text or an empty list; a member of another type, or a body that
// is no JSON of the expected shape, is a decoding error (thrown).
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vorlan::frameio {

using JsonValue = std::variant<std::string, int64_t, bool>;
using JsonMembers = std::vector<std::pair<std::string, JsonValue>>;

std::string jsonString(const std::string& text);
std::string indentedObject(const JsonMembers& members);
std::string compactObject(const JsonMembers& members);

struct NamedEntry {
  std::string id;
  std::string name;
  std::string rootAssetId;
};
struct NewAsset {
  std::string id;
  std::vector<std::string> uploadUrls;
};
struct AssetDescription {
  std::string name;
  std::string original;
};

std::vector<NamedEntry> decodeEntries(const std::string& body);
NewAsset decodeNewAsset(const std::string& body);
AssetDescription decodeAsset(const std::string& body);

}  // namespace vorlan::frameio
