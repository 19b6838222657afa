#pragma once
// The data model of header metadata: set definitions with their parents and
// item definitions with their keys, static local tags and value types. The
// baseline comes from the tables extracted from the SMPTE registers
// (src/tables); extensions (descriptive frameworks, private sets) are
// registered at run time.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorlan/mxf/ul.h"

namespace vorlan::mxf {

// How an item's value is coded (ST 377-1 and the ST 2003 type register).
enum class ValueType : uint8_t {
  Raw,
  UInt8, UInt16, UInt32, UInt64,
  Int8, Int16, Int32, Int64,
  Boolean,
  Rational,
  Timestamp,
  Version,
  ProductVersion,
  Auid,
  Uuid,
  Umid,
  Utf16String,
  Character,
  StrongRef,
  WeakRef,
  StrongRefArray,
  WeakRefArray,
  AuidArray,
  UuidArray,
  UInt32Array,
  Int32Array,
};

struct SetDef;

struct ItemDef {
  std::string name;
  UL key;
  uint16_t localTag = 0;  // 0: a dynamic tag is given in the primer
  ValueType type = ValueType::Raw;
  bool optional = true;
  const SetDef* owner = nullptr;
};

struct SetDef {
  std::string name;
  UL key;  // the local-set key, byte 5 = 0x53
  const SetDef* parent = nullptr;
  bool concrete = true;
  std::vector<const ItemDef*> items;  // own items, without the parent's

  bool isA(const SetDef* other) const;
};

class DataModel {
 public:
  // The baseline model: every set and item of the extracted register tables.
  DataModel();
  DataModel(const DataModel&) = delete;
  DataModel& operator=(const DataModel&) = delete;

  // Registers an extension set. Raises mxf::Error when the name or key is
  // taken, or the parent is unknown.
  const SetDef& registerSet(std::string name, const UL& key, std::string_view parent, bool concrete = true);
  // Registers an item of a set (baseline or extension). localTag 0 asks for a
  // dynamic tag. Raises mxf::Error when the set is unknown or the name is taken.
  const ItemDef& registerItem(std::string_view set, std::string name, const UL& key, uint16_t localTag,
                              ValueType type, bool optional = true);

  const SetDef* findSet(std::string_view name) const;
  // Any register version of the key; byte 5 (the coding) is ignored as well.
  const SetDef* findSet(const UL& key) const;
  const SetDef& set(std::string_view name) const;  // raises when unknown
  // An item of the set or one of its ancestors.
  const ItemDef* findItem(const SetDef& set, std::string_view name) const;
  const ItemDef* findItem(const SetDef& set, const UL& key) const;
  // The item that owns a static local tag, in the set or its ancestors.
  const ItemDef* findItemByTag(const SetDef& set, uint16_t tag) const;

  const std::deque<SetDef>& sets() const { return sets_; }
  const std::deque<ItemDef>& items() const { return items_; }

 private:
  std::deque<SetDef> sets_;
  std::deque<ItemDef> items_;
  std::unordered_map<std::string, SetDef*> setsByName_;
  std::unordered_map<std::string, const SetDef*> setsByKey_;
};

// The labels and essence element keys taken from the registers, by register
// symbol ("MXFOP1aSingleItemSinglePackageMultiTrackStreamInternal",
// "FrameWrappedVC3PictureElement", ...). Raise mxf::Error when unknown.
const UL& label(std::string_view symbol);
const UL& essenceKey(std::string_view symbol);

struct NamedLabel {
  const char* symbol;
  UL label;
};
// The whole label and essence-key tables (for checks against the registers).
const std::vector<NamedLabel>& labelTable();
const std::vector<NamedLabel>& essenceKeyTable();

// The key with byte 5 (the set coding) and byte 7 (the register version)
// normalised, for comparisons across codings and versions.
std::string keyOfSet(const UL& key);

}  // namespace vorlan::mxf

namespace vorlan::mxf {
// One shared baseline model (no extensions), for code that needs only the
// register's sets and tags (index segments, dumps).
const DataModel& baselineModel();
}  // namespace vorlan::mxf
