/*
 * Merges an edit's metadata items into a source 'meta' box and builds the box anew.
 * MetadataBox::read resolves each numbered item to its key, set changes the items by key, and
 * write numbers them afresh. Call read before set, since read overwrites items of the same key,
 * and only once per object, since it appends to the kept boxes. userDataMirror stands apart from
 * the class and turns the same items into user-data texts.
 */
#include "metadata_items.h"

namespace vorlan::moveditor {

namespace {
constexpr uint32_t kUtf8 = 1;
// Puts the byte 0xA9 before three letters: "nam" gives 0xA96E616D.
constexpr uint32_t c9(const char (&c)[4]) { return 0xA9000000u | uint32_t(uint8_t(c[0])) << 16 | uint32_t(uint8_t(c[1])) << 8 | uint8_t(c[2]); }
}  // namespace

uint32_t userDataCode(const std::string& key) {
  static const std::map<std::string, uint32_t> codes = {
      {"com.apple.quicktime.displayname", c9("nam")}, {"com.apple.quicktime.author", c9("aut")},
      {"com.apple.quicktime.comment", c9("cmt")},     {"com.apple.quicktime.copyright", c9("cpy")},
      {"com.apple.quicktime.description", c9("des")}, {"com.apple.quicktime.director", c9("dir")},
      {"com.apple.quicktime.keywords", c9("key")},    {"com.apple.quicktime.producer", c9("prd")},
      {"com.apple.quicktime.software", c9("swr")},    {"com.apple.quicktime.album", c9("alb")},
      {"com.apple.quicktime.artist", c9("ART")}};
  auto it = codes.find(key);
  return it == codes.end() ? 0 : it->second;
}

std::map<uint32_t, std::string> userDataMirror(const std::map<std::string, MetaValue>& items) {
  std::map<uint32_t, std::string> texts;
  for (const auto& [key, item] : items) {
    if (const uint32_t c = userDataCode(key)) {
      // An item without a user-data code gets no entry at all, which differs from an entry with
      // empty text: only the latter asks for a removal.
      texts[c] = item.type == kUtf8 ? std::string(item.value.begin(), item.value.end()) : std::string();
    }
  }
  return texts;
}

void MetadataBox::read(const std::vector<uint8_t>& src, const Box& meta) {
  // A QuickTime 'meta' holds its boxes straight away; an ISO one starts with
  // version and flags.
  size_t fixed = 0;
  // Straight after the header, the type of a first child lies at body + 4; behind version and
  // flags it lies at body + 8. The size test keeps both reads inside the box.
  if (meta.size >= meta.header + 12 && be32(&src[meta.body() + 4]) != code("hdlr") &&
      be32(&src[meta.body() + 8]) == code("hdlr"))
    fixed = 4;
  fixed_.assign(src.begin() + long(meta.body()), src.begin() + long(meta.body() + fixed));
  std::vector<std::pair<std::string, uint32_t>> keys;  // by 1-based index
  // Items are resolved after the loop because 'keys' may come behind 'ilst'. The pointer stays
  // valid because kids no longer changes.
  const Box* ilst = nullptr;
  const std::vector<Box> kids = childBoxes(src, meta.body() + fixed, meta.end());
  for (const Box& k : kids) {
    if (k.type == code("keys")) {
      if (k.size < k.header + 8) throw EditError("keys box too short");
      const uint32_t count = be32(&src[k.body() + 4]);
      size_t at = k.body() + 8;
      for (uint32_t i = 0; i < count; ++i) {
        if (k.end() - at < 8) throw EditError("keys box holds fewer keys than it counts");
        const uint32_t size = be32(&src[at]);
        // An entry's size includes its own 8 bytes of size and namespace, so a size of 12 holds a
        // 4-byte key.
        if (size < 8 || size > k.end() - at) throw EditError("key entry runs past its box");
        keys.emplace_back(std::string(src.begin() + long(at + 8), src.begin() + long(at + size)), be32(&src[at + 4]));
        at += size;
      }
    } else if (k.type == code("ilst")) {
      ilst = &k;
    } else if (k.type != code("hdlr")) {
      others_.insert(others_.end(), src.begin() + long(k.offset), src.begin() + long(k.end()));
    }
  }
  if (ilst == nullptr) return;
  for (const Box& item : childBoxes(src, ilst->body(), ilst->end())) {
    const uint32_t index = item.type;
    // The type field of an 'ilst' child is a 1-based key number. Items that point at no key are
    // dropped.
    if (index == 0 || index > keys.size()) continue;
    for (const Box& d : childBoxes(src, item.body(), item.end())) {
      if (d.type != code("data")) continue;
      if (d.size < d.header + 8) break;
      Item value;
      value.space = keys[index - 1].second;
      value.value.type = be32(&src[d.body()]);
      // The value starts behind the type and 4 more bytes, which are not kept; write puts zero
      // there.
      value.value.value.assign(src.begin() + long(d.body() + 8), src.begin() + long(d.end()));
      items_[keys[index - 1].first] = std::move(value);
      break;
    }
  }
}

void MetadataBox::set(const std::string& key, const MetaValue& value) {
  if (value.value.empty()) {
    items_.erase(key);
    return;
  }
  // Only the value is replaced: a key from the source keeps its namespace, a new one gets 'mdta'.
  items_[key].value = value;
}

std::vector<uint8_t> MetadataBox::write() const {
  Output out;
  const size_t meta = out.open(code("meta"));
  out.append(fixed_);
  const size_t hdlr = out.open(code("hdlr"));
  out.u32(0);
  out.u32(0);
  out.u32(code("mdta"));
  for (int i = 0; i < 3; ++i) out.u32(0);
  out.close(hdlr);
  const size_t keys = out.open(code("keys"));
  out.u32(0);
  out.u32(uint32_t(items_.size()));
  // This loop and the 'ilst' loop walk the same sorted map, so the numbers match the keys. Source
  // keys "b", "a" come out as "a" 1 and "b" 2.
  for (const auto& [key, item] : items_) {
    out.u32(uint32_t(key.size() + 8));
    out.u32(item.space);
    out.append(reinterpret_cast<const uint8_t*>(key.data()), key.size());
  }
  out.close(keys);
  const size_t ilst = out.open(code("ilst"));
  uint32_t index = 0;
  for (const auto& [key, item] : items_) {
    // The item's number takes the place of a box type, starting from 1.
    const size_t entry = out.open(++index);
    const size_t data = out.open(code("data"));
    out.u32(item.value.type);
    out.u32(0);
    out.append(item.value.value);
    out.close(data);
    out.close(entry);
  }
  out.close(ilst);
  out.append(others_);
  out.close(meta);
  // A member of a local is not moved by a plain return, so std::move saves copying the buffer.
  return std::move(out.bytes);
}

}  // namespace vorlan::moveditor
