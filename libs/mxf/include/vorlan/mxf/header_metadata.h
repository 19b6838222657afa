#pragma once
// Header metadata: the primer and the local sets of one partition, read,
// changed and written again. Sets and items the data model does not know are
// kept as they were read, so a read and a write return them unchanged.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorlan/mxf/data_model.h"
#include "vorlan/mxf/primer.h"
#include "vorlan/mxf/types.h"
#include "vorlan/mxf/ul.h"

namespace vorlan::mxf {

class File;
class HeaderMetadata;

// A fill item read behind a pack or set, written again at its place.
struct FillAfter {
  UL key;
  uint64_t size = 0;  // of the whole fill item; 0 for none
};

struct MetadataItem {
  UL key;                   // from the primer or the item definition
  uint16_t tag = 0;         // the tag it was read with (0 for new items)
  const ItemDef* def = nullptr;  // nullptr: not in the data model
  std::vector<uint8_t> value;
};

class MetadataSet {
 public:
  const UL& key() const { return key_; }
  const SetDef* def() const { return def_; }  // nullptr for an unknown set
  bool isA(std::string_view setName) const;
  const Uuid& instanceId() const { return instanceId_; }
  HeaderMetadata& owner() const { return *owner_; }

  bool has(std::string_view item) const;
  // Removes the item; true when it was there.
  bool remove(std::string_view item);
  const std::vector<MetadataItem>& items() const { return items_; }

  // Typed access by item name. Getters raise mxf::Error when the item is
  // absent or its value does not fit its type; setters raise when the item is
  // not defined for the set or has another type.
  uint64_t getUInt(std::string_view item) const;
  int64_t getInt(std::string_view item) const;
  bool getBool(std::string_view item) const;
  Rational getRational(std::string_view item) const;
  UL getUL(std::string_view item) const;
  Uuid getUuid(std::string_view item) const;
  Umid getUmid(std::string_view item) const;
  Timestamp getTimestamp(std::string_view item) const;
  ProductVersion getProductVersion(std::string_view item) const;
  std::u16string getString(std::string_view item) const;
  std::vector<UL> getULArray(std::string_view item) const;
  std::vector<uint32_t> getUInt32Array(std::string_view item) const;
  std::vector<int32_t> getInt32Array(std::string_view item) const;
  const std::vector<uint8_t>& getRaw(std::string_view item) const;

  void setUInt(std::string_view item, uint64_t value);
  void setInt(std::string_view item, int64_t value);
  void setBool(std::string_view item, bool value);
  void setRational(std::string_view item, Rational value);
  void setUL(std::string_view item, const UL& value);
  void setUuid(std::string_view item, const Uuid& value);
  void setUmid(std::string_view item, const Umid& value);
  void setTimestamp(std::string_view item, const Timestamp& value);
  void setProductVersion(std::string_view item, const ProductVersion& value);
  void setString(std::string_view item, std::u16string_view value);
  void setULArray(std::string_view item, const std::vector<UL>& value);
  void setUInt32Array(std::string_view item, const std::vector<uint32_t>& value);
  void setInt32Array(std::string_view item, const std::vector<int32_t>& value);
  void setRaw(std::string_view item, std::vector<uint8_t> value);
  // An item coded as an array of fixed-size records (the count and the
  // record size ahead of the records): elements holds whole records.
  void setRecordArray(std::string_view item, size_t recordSize, const std::vector<uint8_t>& elements);

  // References, resolved through the instance ids of the same header
  // metadata. A reference to a set that is not there resolves to nullptr.
  MetadataSet* getRef(std::string_view item) const;
  std::vector<MetadataSet*> getRefArray(std::string_view item) const;
  void setRef(std::string_view item, const MetadataSet& target);
  void appendRef(std::string_view item, const MetadataSet& target);
  // The instance ids held by a reference array.
  std::vector<Uuid> getUuidArray(std::string_view item) const;
  void setUuidArray(std::string_view item, const std::vector<Uuid>& value);

  // Items by definition (for generic code such as dumps and editors).
  const MetadataItem* find(const ItemDef& def) const;
  void setValue(const ItemDef& def, std::vector<uint8_t> value);

 private:
  friend class HeaderMetadata;
  MetadataSet(HeaderMetadata& owner, const UL& key, const SetDef* def) : owner_(&owner), key_(key), def_(def) {}

  const MetadataItem& item(std::string_view name) const;
  const ItemDef& defFor(std::string_view name, std::initializer_list<ValueType> types) const;
  void put(const ItemDef& def, std::vector<uint8_t> value);

  HeaderMetadata* owner_;
  UL key_;
  const SetDef* def_;
  Uuid instanceId_{};
  uint8_t lengthSize_ = 0;  // as read; 0 for new sets
  FillAfter fillAfter_;
  std::vector<MetadataItem> items_;
};

struct HeaderWriteOptions {
  // BER length size of new sets and the primer (and of every set when
  // keepLengthSizes is false).
  uint8_t setLengthSize = 4;
  // Sets that were read keep the length size they had, where the value still
  // fits it, so that an unchanged header rewrites to the same bytes.
  bool keepLengthSizes = true;
  // Fill items read between the primer and the sets are written again.
  bool keepFill = true;
};

class HeaderMetadata {
 public:
  explicit HeaderMetadata(const DataModel& model) : model_(model) {}
  HeaderMetadata(const HeaderMetadata&) = delete;
  HeaderMetadata& operator=(const HeaderMetadata&) = delete;

  const DataModel& model() const { return model_; }

  // Reads the primer and the sets of [data, data + size) (fill items may
  // follow any of them). Raises mxf::Error for damaged input, also when an
  // item or a set runs past its container, or two sets share an instance id.
  void read(const uint8_t* data, size_t size);
  // Reads the header metadata that follows a partition pack whose value
  // ends at packEnd; headerByteCount bytes counted from the primer. Returns
  // the file offset of the primer pack (the region is [it, it + count)).
  uint64_t read(File& file, uint64_t packEnd, uint64_t headerByteCount);
  // Sets of the kinds `skip` answers true for are passed over by the reads
  // that follow, unparsed, with the fill behind them: for readers that have
  // no use for them (an Avid header's definitions are most of it). A header
  // read so is not for writing back.
  void skipOnRead(bool (*skip)(const SetDef&)) { skipOnRead_ = skip; }

  // A new set of a concrete set definition, with a fresh instance id.
  MetadataSet& create(std::string_view setName);
  // Copies of every set of `source`, a header of the same data model, in
  // its order and each made as create() makes a set (its instance id from
  // the id source), their references among each other pointing at the
  // copies; the tags of source's primer are reserved here first, in its
  // order. A part every header of a kind carries is so built once and
  // copied (the Avid meta-dictionary). Raises mxf::Error for another model
  // or when a tag is taken here by another key.
  std::vector<MetadataSet*> appendCopies(const HeaderMetadata& source);
  // Removes a set and, when withChildren, every set it strongly references
  // (recursively; loops are followed once). References to removed sets are
  // left in place and resolve to nullptr.
  void remove(MetadataSet& set, bool withChildren);

  MetadataSet* find(const Uuid& instanceId) const;
  MetadataSet* preface() const;
  // Every set that is a kind of setName, in file order.
  std::vector<MetadataSet*> all(std::string_view setName) const;
  const std::vector<std::unique_ptr<MetadataSet>>& sets() const { return sets_; }

  // Walks the strong-reference tree below root, each set once, in the order
  // of the references (loops and shared children are visited once).
  void walk(const MetadataSet& root, const std::function<void(MetadataSet&)>& visit) const;

  // The primer and the sets as written; the same bytes serve measuring and
  // writing. The preface is written first, then the other sets in order.
  // The primer keeps every entry it was read with (also unused ones), in
  // their order, and adds the tags of new items behind them.
  std::vector<uint8_t> serialize(const HeaderWriteOptions& options = {}) const;

  // Maps key to a tag in the primer before any set is written: the tag
  // already mapped to key, else preferred when free (non-zero), else the
  // next free dynamic tag. The tag it gives is the one items of that key are
  // written with. Raises mxf::Error when no dynamic tag is left.
  uint16_t reserveTag(const UL& key, uint16_t preferred) { return readPrimer_.assign(key, preferred); }

  // A source of new instance ids (random by default; tests may fix it).
  void setIdSource(std::function<Uuid()> source) { idSource_ = std::move(source); }

 private:
  friend class MetadataSet;
  void readSet(const UL& key, const uint8_t* value, size_t size, uint8_t lengthSize, const class Primer& primer);
  void index(MetadataSet& set);

  const DataModel& model_;
  std::vector<std::unique_ptr<MetadataSet>> sets_;
  std::unordered_map<std::string, MetadataSet*> byId_;
  std::function<Uuid()> idSource_;
  uint8_t primerLengthSize_ = 0;
  Primer readPrimer_;
  FillAfter primerFill_;  // the primer as read: its entries are all written again
  bool (*skipOnRead_)(const SetDef&) = nullptr;
};

// A random (version 4) UUID.
Uuid randomUuid();

}  // namespace vorlan::mxf
