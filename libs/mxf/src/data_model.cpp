/*
 * Keeps a registry of metadata sets and their items, filled from included tables, and answers
 * lookups by name, key or local tag. Sets form a tree through their parent pointers, and item
 * lookups climb from a set to its root, so a set answers for inherited items too. A parent has to
 * be registered before its children, and a set before its items. Separate static tables map
 * symbols to labels and essence keys.
 */
#include "vorlan/mxf/data_model.h"

#include <algorithm>

#include "vorlan/mxf/error.h"

namespace vorlan::mxf {
namespace {

struct SetRow {
  const char* name;
  UL key;
  const char* parent;
  bool concrete;
};

struct ItemRow {
  const char* set;
  const char* name;
  UL key;
  uint16_t tag;
  ValueType type;
  bool optional;
};

const SetRow kSetRows[] = {
#include "tables/register_sets.inc"
};

using enum ValueType;
const ItemRow kItemRows[] = {
#include "tables/register_items.inc"
};

const NamedLabel kLabelRows[] = {
#include "tables/register_labels.inc"
};

const NamedLabel kEssenceKeyRows[] = {
#include "tables/register_essence_keys.inc"
};

// Linear scan in which the first matching row wins. The result refers into the table, so the table
// must outlive it; both callers pass function-local statics.
const UL& findNamed(const std::vector<NamedLabel>& table, std::string_view symbol, const char* what) {
  for (const NamedLabel& row : table)
    if (symbol == row.symbol) return row.label;
  throw Error(std::string("unknown ") + what + " " + std::string(symbol));
}

}  // namespace

// A set counts as its own kind, and a null other gives false.
bool SetDef::isA(const SetDef* other) const {
  for (const SetDef* s = this; s; s = s->parent)
    if (s == other) return true;
  return false;
}

// Forces bytes 5 and 7 to fixed values so that keys differing only there find the same set: 0x13
// and 0x02 in those places give the same string as 0x53 and 0x01. The explicit length keeps zero
// bytes in the string.
std::string keyOfSet(const UL& key) {
  UL k = key;
  k.bytes[5] = 0x53;
  k.bytes[7] = 0x01;
  return std::string(reinterpret_cast<const char*>(k.bytes.data()), k.bytes.size());
}

DataModel::DataModel() {
  // Sets go first because registerItem looks up its owner. Within kSetRows a parent must stand
  // above its children, or registerSet throws.
  for (const SetRow& row : kSetRows) registerSet(row.name, row.key, row.parent, row.concrete);
  for (const ItemRow& row : kItemRows) registerItem(row.set, row.name, row.key, row.tag, row.type, row.optional);
}

const SetDef& DataModel::registerSet(std::string name, const UL& key, std::string_view parent, bool concrete) {
  if (setsByName_.count(name)) throw Error("set " + name + " is defined twice");
  if (setsByKey_.count(keyOfSet(key))) throw Error("set key " + key.toString() + " is defined twice");
  const SetDef* parentDef = nullptr;
  if (!parent.empty()) {
    parentDef = findSet(parent);
    if (!parentDef) throw Error("set " + name + " has an unknown parent " + std::string(parent));
  }
  // All checks are done by now, so a refused set leaves the model unchanged. Both maps, child sets
  // and items keep pointers to this element, so sets_ must not move its elements as it grows.
  SetDef& def = sets_.emplace_back();
  def.name = std::move(name);
  def.key = key;
  def.key.bytes[5] = 0x53;
  def.parent = parentDef;
  def.concrete = concrete;
  setsByName_[def.name] = &def;
  setsByKey_[keyOfSet(key)] = &def;
  return def;
}

const ItemDef& DataModel::registerItem(std::string_view set, std::string name, const UL& key, uint16_t localTag,
                                       ValueType type, bool optional) {
  auto it = setsByName_.find(std::string(set));
  if (it == setsByName_.end()) throw Error("item " + name + " of an unknown set " + std::string(set));
  SetDef& owner = *it->second;
  // The search includes the ancestors, so a name that a parent already uses is refused as well.
  if (findItem(owner, name)) throw Error("item " + name + " of " + owner.name + " is defined twice");
  ItemDef& def = items_.emplace_back();
  def.name = std::move(name);
  def.key = key;
  def.localTag = localTag;
  def.type = type;
  def.optional = optional;
  def.owner = &owner;
  owner.items.push_back(&def);
  return def;
}

const SetDef* DataModel::findSet(std::string_view name) const {
  auto it = setsByName_.find(std::string(name));
  return it == setsByName_.end() ? nullptr : it->second;
}

const SetDef* DataModel::findSet(const UL& key) const {
  auto it = setsByKey_.find(keyOfSet(key));
  return it == setsByKey_.end() ? nullptr : it->second;
}

const SetDef& DataModel::set(std::string_view name) const {
  const SetDef* def = findSet(name);
  if (!def) throw Error("unknown set " + std::string(name));
  return *def;
}

const ItemDef* DataModel::findItem(const SetDef& set, std::string_view name) const {
  for (const SetDef* s = &set; s; s = s->parent)
    for (const ItemDef* item : s->items)
      if (item->name == name) return item;
  return nullptr;
}

const ItemDef* DataModel::findItem(const SetDef& set, const UL& key) const {
  for (const SetDef* s = &set; s; s = s->parent)
    for (const ItemDef* item : s->items)
      if (equalIgnoringVersion(item->key, key)) return item;
  return nullptr;
}

// Tag 0 stands for an item without a fixed local tag, so it must match nothing rather than the
// first such item.
const ItemDef* DataModel::findItemByTag(const SetDef& set, uint16_t tag) const {
  if (tag == 0) return nullptr;
  for (const SetDef* s = &set; s; s = s->parent)
    for (const ItemDef* item : s->items)
      if (item->localTag == tag) return item;
  return nullptr;
}

const std::vector<NamedLabel>& labelTable() {
  static const std::vector<NamedLabel> table(std::begin(kLabelRows), std::end(kLabelRows));
  return table;
}

const std::vector<NamedLabel>& essenceKeyTable() {
  static const std::vector<NamedLabel> table(std::begin(kEssenceKeyRows), std::end(kEssenceKeyRows));
  return table;
}

const UL& label(std::string_view symbol) { return findNamed(labelTable(), symbol, "label"); }
const UL& essenceKey(std::string_view symbol) { return findNamed(essenceKeyTable(), symbol, "essence key"); }

}  // namespace vorlan::mxf

namespace vorlan::mxf {
// Built on the first call and then shared. It is const, so extensions, which need a mutable model,
// have to be registered in another instance.
const DataModel& baselineModel() {
  static const DataModel model;
  return model;
}
}  // namespace vorlan::mxf
