// QuickTime metadata: the "mdta" keys of a "meta" box and their values.
#include <algorithm>
#include <cstring>

#include "movie_description.h"
#include "vorlan/mp4/mp4_atom.h"
#include "vorlan/mp4/mp4_property.h"

namespace vorlan::mov {

namespace {

// Numeric value types wider than one byte, stored big-endian in the file; their bytes are reversed
// to little-endian.
bool reversedType(int32_t type) {
  static const int32_t kTypes[] = {23, 24, 66, 67, 74, 76, 77, 78};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

// Answers the first "data" child of an item, or null when it has none; further ones are ignored.
mp4::MP4Atom* firstDataAtom(mp4::MP4Atom* item) {
  for (uint32_t k = 0; k < item->GetNumberOfChildAtoms(); ++k) {
    mp4::MP4Atom* child = item->GetChildAtom(k);
    if (fourCCOf(child->GetType()) == fourCC("data")) return child;
  }
  return nullptr;
}

}  // namespace

// Returns true just for an "mdta" handler with both "keys" and "ilst" present. The handler type
// may be set even when the answer is false, and stays untouched when there is no "meta" box. Items
// are added to the map, replacing entries of the same name.
bool readMetadataItems(mp4::MP4Atom* atom, MetadataItems* items, std::string* handlerType) {
  if (atom == nullptr || items == nullptr || handlerType == nullptr) return false;
  const std::string t = atom->GetType();
  mp4::MP4Property* handler = nullptr;
  if (atom->FindProperty((t + ".meta.hdlr.handlerType").c_str(), &handler) && handler != nullptr) {
    auto* text = dynamic_cast<mp4::MP4StringProperty*>(handler);
    if (text == nullptr) {
      *handlerType = "uknw";
      return false;
    }
    *handlerType = text->GetValue() ? text->GetValue() : "";
    if (*handlerType != "mdta") return false;
  } else {
    // A "meta" box without a readable handler is reported as "uknw".
    if (atom->FindAtom((t + ".meta").c_str()) != nullptr) *handlerType = "uknw";
    return false;
  }
  mp4::MP4Atom* keys = atom->FindAtom((t + ".meta.keys").c_str());
  mp4::MP4Atom* ilst = atom->FindAtom((t + ".meta.ilst").c_str());
  if (keys == nullptr || ilst == nullptr) return false;

  std::map<uint32_t, std::string> names;
  for (uint32_t j = 0; j < keys->GetNumberOfChildAtoms(); ++j) {
    mp4::MP4Property* p = nullptr;
    const std::string path = "keys.mdta[" + std::to_string(j) + "].Key_value";
    if (!keys->FindProperty(path.c_str(), &p) || p == nullptr) break;
    auto* value = dynamic_cast<mp4::MP4BytesProperty*>(p);
    if (value == nullptr) break;
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    value->GetValue(&bytes, &size);
    // Keys are numbered from 1. An empty key gets no name but still uses up its number, so later
    // keys keep theirs.
    if (size > 0 && bytes != nullptr) names[j + 1] = std::string(reinterpret_cast<const char*>(bytes), size);
  }
  for (uint32_t k = 0; k < ilst->GetNumberOfChildAtoms(); ++k) {
    mp4::MP4Atom* item = ilst->GetChildAtom(k);
    // An item's type code is no name but the number of its key: bytes 00 00 00 02 refer to the
    // second key. Items without a matching key are skipped.
    const uint32_t keyIndex = fourCCOf(item->GetType());
    auto name = names.find(keyIndex);
    if (name == names.end()) continue;
    mp4::MP4Atom* data = firstDataAtom(item);
    if (data == nullptr) continue;
    auto* type = dynamic_cast<mp4::MP4IntegerProperty*>(data->FindOwnProperty("Type"));
    auto* value = dynamic_cast<mp4::MP4BytesProperty*>(data->FindOwnProperty("Value"));
    // Both properties must have the expected class, as the casts give null otherwise; such an item
    // is dropped and the loop goes on.
    if (type == nullptr || value == nullptr || type->GetType() != mp4::Integer32Property) continue;
    MetadataItem entry;
    entry.type = static_cast<int32_t>(type->GetValue());
    entry.keyIndex = static_cast<int32_t>(keyIndex);
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    value->GetValue(&bytes, &size);
    if (bytes != nullptr && size > 0) entry.value.assign(bytes, bytes + size);
    // A single byte without a type is labelled 65, an 8-bit integer. For the listed types the
    // order is turned: type 67 with 00 00 00 05 is kept as 05 00 00 00.
    if (entry.type == 0 && entry.value.size() == 1) entry.type = 65;
    else if (reversedType(entry.type)) std::reverse(entry.value.begin(), entry.value.end());
    (*items)[name->second] = std::move(entry);
  }
  // Also reached when no item matched, so true does not promise that the map has entries.
  return true;
}

}  // namespace vorlan::mov
