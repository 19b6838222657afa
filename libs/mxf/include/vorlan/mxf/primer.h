#pragma once
// The primer pack: the map from 2-byte local tags to item keys that the local
// sets of one header metadata use. Static tags come from the data model;
// items without one get dynamic tags from 0xffff downwards.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "vorlan/mxf/ul.h"

namespace vorlan::mxf {

// 06.0e.2b.34.02.05.01.01.0d.01.02.01.01.05.01.00
extern const UL kPrimerPackKey;

// Dynamic tags are given from here downwards; none below kLowestDynamicTag.
inline constexpr uint16_t kFirstDynamicTag = 0xffff;
inline constexpr uint16_t kLowestDynamicTag = 0x8000;

class Primer {
 public:
  // Parses a primer pack value. Raises mxf::Error for a short batch, a count
  // beyond the value, or a tag mapped twice.
  static Primer parse(const uint8_t* value, size_t size);

  // The key of a tag, or nullptr.
  const UL* find(uint16_t tag) const;
  // The tag of a key (any register version is not folded: keys are exact).
  bool findTag(const UL& key, uint16_t& tag) const;

  // Maps key to tag. Raises mxf::Error when the tag is already mapped to
  // another key.
  void add(uint16_t tag, const UL& key);
  // The tag already mapped to key; else preferred when free (non-zero), else
  // the next free dynamic tag. Raises mxf::Error when no dynamic tag is left.
  uint16_t assign(const UL& key, uint16_t preferred);

  size_t size() const { return order_.size(); }
  // Entries in the order they were read or added.
  const std::vector<std::pair<uint16_t, UL>>& entries() const { return order_; }

  // The pack value (the local tag entry batch), entries in their order.
  std::vector<uint8_t> value() const;

 private:
  std::vector<std::pair<uint16_t, UL>> order_;
  std::map<uint16_t, UL> byTag_;
  // A key's two halves mixed: its bytes, without a string made of them for
  // every look-up (one a written item).
  struct KeyHash {
    size_t operator()(const UL& key) const;
  };
  std::unordered_map<UL, uint16_t, KeyHash> byKey_;
  uint16_t nextDynamic_ = kFirstDynamicTag;
};

}  // namespace vorlan::mxf
