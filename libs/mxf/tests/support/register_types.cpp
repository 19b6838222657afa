/*
 * Reads the SMPTE register files by searching their text for tags and checks coded metadata values
 * against the types they give. The RegisterTypes constructor fills one table from element key to
 * type key and another from type key to type, both with the version byte cleared. For each item of
 * a header, miscodedItems calls checkValue, which follows those tables and compares the value's
 * length with what sizeOf derives. A type whose size cannot be derived is passed over, not
 * reported.
 */
#include "register_types.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "vorlan/mxf/byte_reader.h"

namespace vorlan::mxf::test {

namespace {

// A file that cannot be opened yields an empty string and hence no entries.
std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

template <typename Each>
void forEachEntry(const std::string& text, Each&& each) {
  // Without a closing tag the subtraction gives a huge length, and substr then stops at the end of
  // the text.
  for (size_t at = text.find("<Entry>"); at != std::string::npos; at = text.find("<Entry>", at + 1))
    each(text.substr(at, text.find("</Entry>", at) - at));
}

// Byte 7 of a key is the register version, which files need not share.
std::string versionless(std::string key) {
  // Text of another length, such as that of an absent key, is returned unchanged.
  if (key.size() == 16) key[7] = 0;
  return key;
}

}  // namespace

std::filesystem::path registersDir() {
  if (const char* env = std::getenv("VORLAN_SMPTE_REGISTERS")) return env;
  return VORLAN_SMPTE_REGISTERS_DEFAULT;
}

bool registersAtHand() { return std::filesystem::exists(registersDir() / "Groups.xml"); }

std::string ulText(const std::string& urn) {
  std::string hex;
  for (char c : urn.substr(urn.rfind(':') + 1))
    if (c != '.') hex.push_back(c);
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Returns the text of the first such tag at or after from. An absent tag and an empty one both
// give an empty string, so callers cannot tell them apart.
std::string field(const std::string& entry, const std::string& name, size_t from) {
  const std::string open = "<" + name + ">";
  const size_t a = entry.find(open, from);
  if (a == std::string::npos) return {};
  const size_t b = entry.find("</" + name + ">", a);
  return entry.substr(a + open.size(), b - a - open.size());
}

std::map<std::string, std::string> entriesBySymbol(const std::filesystem::path& file) {
  std::map<std::string, std::string> out, nodes;
  forEachEntry(readAll(file), [&](const std::string& entry) {
    (field(entry, "Kind") == "LEAF" ? out : nodes).emplace(field(entry, "Symbol"), entry);
  });
  // merge moves over only the symbols that out lacks, so a leaf wins over a node of the same name.
  out.merge(nodes);
  return out;
}

RegisterTypes::RegisterTypes() {
  forEachEntry(readAll(registersDir() / "Elements.xml"), [&](const std::string& entry) {
    const std::string key = field(entry, "UL"), type = field(entry, "Type");
    if (!key.empty() && !type.empty())
      elements_[versionless(ulText(key))] = {field(entry, "Symbol"), versionless(ulText(type))};
  });
  forEachEntry(readAll(registersDir() / "Types.xml"), [&](const std::string& entry) {
    const std::string key = field(entry, "UL");
    if (key.empty()) return;
    Type t;
    t.symbol = field(entry, "Symbol");
    t.kind = field(entry, "TypeKind");
    const std::string base = field(entry, "BaseType");
    // The base is stored in the same versionless form as the keys of types_, or sizeOf would not
    // find it.
    if (!base.empty()) t.base = versionless(ulText(base));
    const std::string size = field(entry, "TypeSize"), count = field(entry, "ElementCount");
    if (!size.empty()) t.size = std::stoul(size);
    if (!count.empty()) t.count = std::stoul(count);
    // A record's members, each with its type.
    for (size_t at = entry.find("<Facet>"); at != std::string::npos; at = entry.find("<Facet>", at + 1)) {
      const std::string member = field(entry, "Type", at);
      if (!member.empty()) t.members.push_back(versionless(ulText(member)));
    }
    types_[versionless(ulText(key))] = std::move(t);
  });
}

size_t RegisterTypes::sizeOf(const std::string& key, int depth) const {
  auto it = types_.find(key);
  // Zero stands for an unknown size. The depth limit ends a chain of types that refers back to
  // itself.
  if (it == types_.end() || depth > 8) return 0;
  const Type& t = it->second;
  // The register's release type is an 8-bit enumeration, but MXF codes a
  // product version as five 16-bit numbers (SMPTE 377-1), as every writer
  // and reader does.
  if (t.symbol == "ProductVersionType") return 10;
  if (t.kind == "Integer" || t.kind == "Character") return t.size;
  if (t.kind == "Enumeration" || t.kind == "Rename") return sizeOf(t.base, depth + 1);
  if (t.kind == "StrongReference" || t.kind == "WeakReference") return 16;
  // An unknown element size makes the product zero, so the array counts as unknown too.
  if (t.kind == "FixedArray") return t.count * sizeOf(t.base, depth + 1);
  if (t.kind == "Record") {
    size_t sum = 0;
    for (const std::string& member : t.members) {
      const size_t s = sizeOf(member, depth + 1);
      // One member of unknown size makes the whole record unknown; a partial sum would report
      // correct values as wrong.
      if (s == 0) return 0;
      sum += s;
    }
    return sum;
  }
  return 0;
}

// An empty result means that the value fits or that the registers do not allow a check; other text
// describes the mismatch.
std::string RegisterTypes::checkValue(const UL& itemKey, const std::vector<uint8_t>& value) const {
  auto e = elements_.find(versionless(std::string(reinterpret_cast<const char*>(itemKey.bytes.data()), 16)));
  if (e == elements_.end()) return {};
  const auto& [symbol, typeKey] = e->second;
  auto it = types_.find(typeKey);
  if (it == types_.end()) return {};
  const Type& t = it->second;
  const std::string what = symbol + " (" + t.symbol + ", " + std::to_string(value.size()) + " bytes)";
  if (t.kind == "VariableArray" || t.kind == "Set") {
    const size_t element = sizeOf(t.base);
    if (element == 0) return {};
    if (value.size() < 8) return what + ": no count and element size";
    ByteReader header(value.data(), value.size());
    // The count comes first in the value, and the declarators are evaluated left to right, so the
    // two reads must keep this order.
    const size_t count = header.u32(), size = header.u32();
    // Two elements of 16 bytes need 8 + 2 * 16 = 40 bytes. An empty array passes with its 8 header
    // bytes, provided the element size is still given.
    if (size == 0 || size % element != 0 || 8 + count * size != value.size())
      return what + ": " + std::to_string(count) + " elements of " + std::to_string(size) + " bytes";
    return {};
  }
  const size_t size = sizeOf(typeKey);
  if (size != 0 && size != value.size()) return what + ": the type has " + std::to_string(size);
  return {};
}

std::vector<std::string> RegisterTypes::miscodedItems(const HeaderMetadata& header) const {
  std::vector<std::string> out;
  for (const auto& set : header.sets())
    for (const MetadataItem& item : set->items())
      if (const std::string wrong = checkValue(item.key, item.value); !wrong.empty())
        out.push_back((set->def() ? set->def()->name : std::string("?")) + "." + wrong);
  return out;
}

}  // namespace vorlan::mxf::test
