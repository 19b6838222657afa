#include "vorlan/mxf/primer.h"

#include <cstring>
#include <functional>

#include "vorlan/mxf/byte_reader.h"
#include "vorlan/mxf/byte_writer.h"
#include "vorlan/mxf/error.h"

namespace vorlan::mxf {

const UL kPrimerPackKey{{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x05, 0x01, 0x00}};

Primer Primer::parse(const uint8_t* value, size_t size) {
  ByteReader in(value, size);
  const uint32_t count = in.u32();
  const uint32_t itemSize = in.u32();
  if (itemSize != 18) throw Error("primer entries of " + std::to_string(itemSize) + " bytes");
  if (count > in.remaining() / 18) throw Error("primer count runs past its pack");
  Primer primer;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t tag = in.u16();
    const UL key = in.ul();
    if (primer.byTag_.count(tag)) throw Error("primer maps local tag " + std::to_string(tag) + " twice");
    primer.add(tag, key);
  }
  return primer;
}

size_t Primer::KeyHash::operator()(const UL& key) const {
  uint64_t high = 0, low = 0;
  std::memcpy(&high, key.bytes.data(), 8);
  std::memcpy(&low, key.bytes.data() + 8, 8);
  return std::hash<uint64_t>{}(high * 0x9E3779B97F4A7C15ull ^ low);
}

const UL* Primer::find(uint16_t tag) const {
  auto it = byTag_.find(tag);
  return it == byTag_.end() ? nullptr : &it->second;
}

bool Primer::findTag(const UL& key, uint16_t& tag) const {
  auto it = byKey_.find(key);
  if (it == byKey_.end()) return false;
  tag = it->second;
  return true;
}

void Primer::add(uint16_t tag, const UL& key) {
  auto it = byTag_.find(tag);
  if (it != byTag_.end()) {
    if (it->second == key) return;
    throw Error("local tag " + std::to_string(tag) + " is mapped to two keys");
  }
  byTag_.emplace(tag, key);
  byKey_.emplace(key, tag);
  order_.emplace_back(tag, key);
}

uint16_t Primer::assign(const UL& key, uint16_t preferred) {
  uint16_t tag = 0;
  if (findTag(key, tag)) return tag;
  if (preferred != 0 && !byTag_.count(preferred)) {
    add(preferred, key);
    return preferred;
  }
  while (byTag_.count(nextDynamic_)) {
    if (nextDynamic_ == kLowestDynamicTag) throw Error("no dynamic local tag left");
    --nextDynamic_;
  }
  tag = nextDynamic_;
  add(tag, key);
  return tag;
}

std::vector<uint8_t> Primer::value() const {
  std::vector<uint8_t> out;
  out.reserve(8 + 18 * order_.size());
  ByteWriter w(out);
  w.u32(static_cast<uint32_t>(order_.size()));
  w.u32(18);
  for (const auto& [tag, key] : order_) {
    w.u16(tag);
    w.ul(key);
  }
  return out;
}

}  // namespace vorlan::mxf
