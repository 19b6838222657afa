#pragma once
// The JSON of the Frame.io tool. Written bodies are one object of text,
// integer and boolean members, pretty-printed with a tab as the indent;
// strings escaped as JSON requires with <, > and & (and U+2028, U+2029) as
// \u escapes, invalid UTF-8 as U+FFFD (Frame.io reads UTF-8 only). The
// result line names a local file, whose name is bytes: there a byte that is
// no UTF-8 is written as vorlan/common/json_text.h writes it, so that the
// server reads back the very name. Read answers: an absent member reads
// as empty text or an empty list; a member of another type, or a body that
// is no JSON of the expected shape, is a decoding error (thrown).
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "vorlan/common/json_text.h"

namespace vorlan::frameio {

using JsonValue = std::variant<std::string, int64_t, bool>;
using JsonMembers = std::vector<std::pair<std::string, JsonValue>>;

// Bytes that are no UTF-8 as U+FFFD, or, given a form, as that form's escape.
std::string jsonString(const std::string& text);
std::string jsonString(const std::string& text, StrayBytes stray);
std::string indentedObject(const JsonMembers& members);
// One line; its texts' stray bytes in the given form.
std::string compactObject(const JsonMembers& members, StrayBytes stray);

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
