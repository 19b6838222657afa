#include "vorlan/mxf/header_metadata.h"

#include <algorithm>
#include <random>
#include <unordered_set>

#include "vorlan/mxf/byte_reader.h"
#include "vorlan/mxf/byte_writer.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/primer.h"

namespace vorlan::mxf {
namespace {

constexpr uint16_t kInstanceIdTag = 0x3c0a;
const char* const kInstanceId = "InstanceID";

// A header metadata region larger than this is refused as damaged.
constexpr uint64_t kMaxHeaderBytes = 256ull << 20;

std::string idKey(const Uuid& id) { return std::string(reinterpret_cast<const char*>(id.data()), id.size()); }

size_t integerSize(ValueType t) {
  switch (t) {
    case ValueType::UInt8: case ValueType::Int8: case ValueType::Boolean: return 1;
    case ValueType::UInt16: case ValueType::Int16: case ValueType::Version: return 2;
    case ValueType::UInt32: case ValueType::Int32: return 4;
    case ValueType::UInt64: case ValueType::Int64: return 8;
    default: return 0;
  }
}

bool isSigned(ValueType t) {
  return t == ValueType::Int8 || t == ValueType::Int16 || t == ValueType::Int32 || t == ValueType::Int64;
}

uint64_t readUnsigned(const std::vector<uint8_t>& v) {
  if (v.empty() || v.size() > 8 || (v.size() & (v.size() - 1)) != 0) throw Error("integer item of " + std::to_string(v.size()) + " bytes");
  uint64_t out = 0;
  for (uint8_t b : v) out = out << 8 | b;
  return out;
}

std::vector<uint8_t> encodeUnsigned(uint64_t value, size_t size) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[size - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
  return out;
}

// Batches and arrays: count, element size, elements.
std::vector<uint8_t> encodeBatch(size_t count, size_t elementSize, const uint8_t* elements) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.u32(static_cast<uint32_t>(count));
  w.u32(static_cast<uint32_t>(elementSize));
  w.bytes(elements, count * elementSize);
  return out;
}

template <typename T, typename ReadOne>
std::vector<T> readBatch(const std::vector<uint8_t>& v, size_t elementSize, ReadOne readOne) {
  ByteReader in(v.data(), v.size());
  const uint32_t count = in.u32();
  const uint32_t size = in.u32();
  if (count > 0 && size != elementSize) throw Error("array elements of " + std::to_string(size) + " bytes");
  if (count > in.remaining() / elementSize) throw Error("array count runs past its item");
  std::vector<T> out;
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) out.push_back(readOne(in));
  return out;
}

}  // namespace

Uuid randomUuid() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  Uuid id;
  for (size_t i = 0; i < id.size(); i += 8) {
    const uint64_t r = engine();
    for (size_t j = 0; j < 8; ++j) id[i + j] = static_cast<uint8_t>(r >> (8 * j));
  }
  id[6] = static_cast<uint8_t>((id[6] & 0x0f) | 0x40);
  id[8] = static_cast<uint8_t>((id[8] & 0x3f) | 0x80);
  return id;
}

// ---------------------------------------------------------------- MetadataSet

bool MetadataSet::isA(std::string_view setName) const {
  const SetDef* wanted = owner_->model().findSet(setName);
  return def_ && wanted && def_->isA(wanted);
}

const MetadataItem* MetadataSet::find(const ItemDef& def) const {
  for (const MetadataItem& it : items_)
    if (it.def == &def) return &it;
  return nullptr;
}

bool MetadataSet::has(std::string_view name) const {
  if (!def_) return false;
  const ItemDef* d = owner_->model().findItem(*def_, name);
  return d && find(*d);
}

bool MetadataSet::remove(std::string_view name) {
  if (!def_) return false;
  const ItemDef* d = owner_->model().findItem(*def_, name);
  if (!d) return false;
  auto it = std::find_if(items_.begin(), items_.end(), [d](const MetadataItem& i) { return i.def == d; });
  if (it == items_.end()) return false;
  items_.erase(it);
  return true;
}

const MetadataItem& MetadataSet::item(std::string_view name) const {
  const ItemDef* d = def_ ? owner_->model().findItem(*def_, name) : nullptr;
  const MetadataItem* it = d ? find(*d) : nullptr;
  if (!it) throw Error("set " + (def_ ? def_->name : key_.toString()) + " has no item " + std::string(name));
  return *it;
}

const ItemDef& MetadataSet::defFor(std::string_view name, std::initializer_list<ValueType> types) const {
  const ItemDef* d = def_ ? owner_->model().findItem(*def_, name) : nullptr;
  if (!d) throw Error("set " + (def_ ? def_->name : key_.toString()) + " defines no item " + std::string(name));
  if (std::find(types.begin(), types.end(), d->type) == types.end())
    throw Error("item " + std::string(name) + " has another type");
  return *d;
}

void MetadataSet::put(const ItemDef& def, std::vector<uint8_t> value) {
  if (value.size() > 0xffff) throw Error("item " + def.name + " longer than a local set allows");
  for (MetadataItem& it : items_)
    if (it.def == &def) {
      it.value = std::move(value);
      return;
    }
  items_.push_back({def.key, def.localTag, &def, std::move(value)});
}

void MetadataSet::setValue(const ItemDef& def, std::vector<uint8_t> value) { put(def, std::move(value)); }

uint64_t MetadataSet::getUInt(std::string_view name) const { return readUnsigned(item(name).value); }

int64_t MetadataSet::getInt(std::string_view name) const {
  const auto& v = item(name).value;
  const uint64_t u = readUnsigned(v);
  const unsigned bits = static_cast<unsigned>(v.size() * 8);
  if (bits == 64) return static_cast<int64_t>(u);
  const uint64_t sign = uint64_t{1} << (bits - 1);
  return static_cast<int64_t>((u ^ sign) - sign);
}

bool MetadataSet::getBool(std::string_view name) const { return getUInt(name) != 0; }

Rational MetadataSet::getRational(std::string_view name) const {
  const auto& v = item(name).value;
  ByteReader in(v.data(), v.size());
  Rational r;
  r.numerator = static_cast<int32_t>(in.u32());
  r.denominator = static_cast<int32_t>(in.u32());
  return r;
}

UL MetadataSet::getUL(std::string_view name) const {
  const auto& v = item(name).value;
  if (v.size() != 16) throw Error("label item " + std::string(name) + " of " + std::to_string(v.size()) + " bytes");
  return UL::fromBytes(v.data());
}

Uuid MetadataSet::getUuid(std::string_view name) const {
  Uuid id;
  id = getUL(name).bytes;
  return id;
}

Umid MetadataSet::getUmid(std::string_view name) const {
  const auto& v = item(name).value;
  if (v.size() != 32) throw Error("UMID item " + std::string(name) + " of " + std::to_string(v.size()) + " bytes");
  Umid u;
  std::copy(v.begin(), v.end(), u.begin());
  return u;
}

Timestamp MetadataSet::getTimestamp(std::string_view name) const {
  const auto& v = item(name).value;
  ByteReader in(v.data(), v.size());
  Timestamp t;
  t.year = static_cast<int16_t>(in.u16());
  t.month = in.u8();
  t.day = in.u8();
  t.hour = in.u8();
  t.minute = in.u8();
  t.second = in.u8();
  t.quarterMilliseconds = in.u8();
  return t;
}

ProductVersion MetadataSet::getProductVersion(std::string_view name) const {
  const auto& v = item(name).value;
  ByteReader in(v.data(), v.size());
  ProductVersion p;
  p.major = in.u16();
  p.minor = in.u16();
  p.patch = in.u16();
  p.build = in.u16();
  p.release = in.u16();
  return p;
}

std::u16string MetadataSet::getString(std::string_view name) const {
  const auto& v = item(name).value;
  std::u16string out;
  for (size_t i = 0; i + 1 < v.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(v[i] << 8 | v[i + 1]);
    if (c == 0) break;  // a terminator ends the string
    out.push_back(c);
  }
  return out;
}

std::vector<UL> MetadataSet::getULArray(std::string_view name) const {
  return readBatch<UL>(item(name).value, 16, [](ByteReader& in) { return in.ul(); });
}

std::vector<Uuid> MetadataSet::getUuidArray(std::string_view name) const {
  std::vector<Uuid> out;
  for (const UL& ul : getULArray(name)) out.push_back(ul.bytes);
  return out;
}

std::vector<uint32_t> MetadataSet::getUInt32Array(std::string_view name) const {
  return readBatch<uint32_t>(item(name).value, 4, [](ByteReader& in) { return in.u32(); });
}

std::vector<int32_t> MetadataSet::getInt32Array(std::string_view name) const {
  std::vector<int32_t> out;
  for (uint32_t v : getUInt32Array(name)) out.push_back(static_cast<int32_t>(v));
  return out;
}

const std::vector<uint8_t>& MetadataSet::getRaw(std::string_view name) const { return item(name).value; }

void MetadataSet::setUInt(std::string_view name, uint64_t value) {
  using enum ValueType;
  const ItemDef& d = defFor(name, {UInt8, UInt16, UInt32, UInt64, Int8, Int16, Int32, Int64, Boolean, Version});
  const size_t size = integerSize(d.type);
  if (size < 8 && !isSigned(d.type) && value >> (8 * size) != 0)
    throw Error("value out of range for item " + std::string(name));
  put(d, encodeUnsigned(value, size));
}

void MetadataSet::setInt(std::string_view name, int64_t value) {
  using enum ValueType;
  const ItemDef& d = defFor(name, {UInt8, UInt16, UInt32, UInt64, Int8, Int16, Int32, Int64});
  const size_t size = integerSize(d.type);
  if (size < 8) {
    const int64_t lo = isSigned(d.type) ? -(int64_t{1} << (8 * size - 1)) : 0;
    const int64_t hi = isSigned(d.type) ? (int64_t{1} << (8 * size - 1)) - 1 : (int64_t{1} << (8 * size)) - 1;
    if (value < lo || value > hi) throw Error("value out of range for item " + std::string(name));
  }
  put(d, encodeUnsigned(static_cast<uint64_t>(value), size));
}

void MetadataSet::setBool(std::string_view name, bool value) {
  put(defFor(name, {ValueType::Boolean}), {static_cast<uint8_t>(value ? 1 : 0)});
}

void MetadataSet::setRational(std::string_view name, Rational value) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.u32(static_cast<uint32_t>(value.numerator));
  w.u32(static_cast<uint32_t>(value.denominator));
  put(defFor(name, {ValueType::Rational}), std::move(out));
}

void MetadataSet::setUL(std::string_view name, const UL& value) {
  // Weak references to definitions (data, codec, container) hold their label.
  put(defFor(name, {ValueType::Auid, ValueType::Uuid, ValueType::WeakRef}),
      std::vector<uint8_t>(value.bytes.begin(), value.bytes.end()));
}

void MetadataSet::setUuid(std::string_view name, const Uuid& value) {
  put(defFor(name, {ValueType::Uuid, ValueType::Auid}), std::vector<uint8_t>(value.begin(), value.end()));
}

void MetadataSet::setUmid(std::string_view name, const Umid& value) {
  put(defFor(name, {ValueType::Umid}), std::vector<uint8_t>(value.begin(), value.end()));
}

void MetadataSet::setTimestamp(std::string_view name, const Timestamp& t) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.u16(static_cast<uint16_t>(t.year));
  for (uint8_t b : {t.month, t.day, t.hour, t.minute, t.second, t.quarterMilliseconds}) w.u8(b);
  put(defFor(name, {ValueType::Timestamp}), std::move(out));
}

void MetadataSet::setProductVersion(std::string_view name, const ProductVersion& p) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  for (uint16_t v : {p.major, p.minor, p.patch, p.build, p.release}) w.u16(v);
  put(defFor(name, {ValueType::ProductVersion}), std::move(out));
}

void MetadataSet::setString(std::string_view name, std::u16string_view value) {
  std::vector<uint8_t> out;
  out.reserve(2 * value.size());
  for (char16_t c : value) {
    out.push_back(static_cast<uint8_t>(c >> 8));
    out.push_back(static_cast<uint8_t>(c));
  }
  put(defFor(name, {ValueType::Utf16String}), std::move(out));
}

void MetadataSet::setULArray(std::string_view name, const std::vector<UL>& value) {
  std::vector<uint8_t> flat;
  for (const UL& ul : value) flat.insert(flat.end(), ul.bytes.begin(), ul.bytes.end());
  put(defFor(name, {ValueType::AuidArray, ValueType::UuidArray, ValueType::StrongRefArray, ValueType::WeakRefArray}),
      encodeBatch(value.size(), 16, flat.data()));
}

void MetadataSet::setUuidArray(std::string_view name, const std::vector<Uuid>& value) {
  std::vector<UL> uls;
  for (const Uuid& id : value) uls.push_back(UL{id});
  setULArray(name, uls);
}

void MetadataSet::setUInt32Array(std::string_view name, const std::vector<uint32_t>& value) {
  std::vector<uint8_t> flat;
  ByteWriter w(flat);
  for (uint32_t v : value) w.u32(v);
  put(defFor(name, {ValueType::UInt32Array, ValueType::Int32Array}), encodeBatch(value.size(), 4, flat.data()));
}

void MetadataSet::setInt32Array(std::string_view name, const std::vector<int32_t>& value) {
  std::vector<uint32_t> u(value.begin(), value.end());
  setUInt32Array(name, u);
}

void MetadataSet::setRaw(std::string_view name, std::vector<uint8_t> value) {
  const ItemDef* d = def_ ? owner_->model().findItem(*def_, name) : nullptr;
  if (!d) throw Error("set defines no item " + std::string(name));
  put(*d, std::move(value));
}

void MetadataSet::setRecordArray(std::string_view name, size_t recordSize, const std::vector<uint8_t>& elements) {
  if (recordSize == 0 || elements.size() % recordSize != 0)
    throw Error(std::string(name) + " takes whole records of " + std::to_string(recordSize) + " bytes");
  put(defFor(name, {ValueType::Raw}), encodeBatch(elements.size() / recordSize, recordSize, elements.data()));
}

MetadataSet* MetadataSet::getRef(std::string_view name) const {
  return owner_->find(getUuid(name));
}

std::vector<MetadataSet*> MetadataSet::getRefArray(std::string_view name) const {
  std::vector<MetadataSet*> out;
  for (const Uuid& id : getUuidArray(name)) out.push_back(owner_->find(id));
  return out;
}

void MetadataSet::setRef(std::string_view name, const MetadataSet& target) {
  put(defFor(name, {ValueType::StrongRef, ValueType::WeakRef}),
      std::vector<uint8_t>(target.instanceId().begin(), target.instanceId().end()));
}

void MetadataSet::appendRef(std::string_view name, const MetadataSet& target) {
  const ItemDef& d = defFor(name, {ValueType::StrongRefArray, ValueType::WeakRefArray});
  const Uuid& id = target.instanceId();
  MetadataItem* it = nullptr;
  for (MetadataItem& i : items_)
    if (i.def == &d) {
      it = &i;
      break;
    }
  if (it == nullptr) return put(d, encodeBatch(1, 16, id.data()));
  // The array grows in place: its elements as read (anything behind them
  // dropped), one more, and the count and size written again.
  std::vector<uint8_t>& v = it->value;
  ByteReader in(v.data(), v.size());
  const uint32_t count = in.u32();
  const uint32_t size = in.u32();
  if (count > 0 && size != 16) throw Error("array elements of " + std::to_string(size) + " bytes");
  if (count > in.remaining() / 16) throw Error("array count runs past its item");
  const size_t grown = 8 + 16 * (size_t{count} + 1);
  if (grown > 0xffff) throw Error("item " + d.name + " longer than a local set allows");
  v.resize(8 + 16 * size_t{count});
  v.insert(v.end(), id.begin(), id.end());
  const uint32_t head[2] = {count + 1, 16};
  for (size_t k = 0; k < 8; ++k) v[k] = static_cast<uint8_t>(head[k / 4] >> (8 * (3 - k % 4)));
}

// ------------------------------------------------------------- HeaderMetadata

void HeaderMetadata::index(MetadataSet& set) {
  if (!byId_.emplace(idKey(set.instanceId_), &set).second) throw Error("two sets share one instance id");
}

MetadataSet& HeaderMetadata::create(std::string_view setName) {
  const SetDef& def = model_.set(setName);
  if (!def.concrete) throw Error("set " + def.name + " is abstract");
  auto set = std::unique_ptr<MetadataSet>(new MetadataSet(*this, def.key, &def));
  set->instanceId_ = idSource_ ? idSource_() : randomUuid();
  const ItemDef* idDef = model_.findItem(def, kInstanceId);
  set->put(*idDef, std::vector<uint8_t>(set->instanceId_.begin(), set->instanceId_.end()));
  index(*set);
  sets_.push_back(std::move(set));
  return *sets_.back();
}

std::vector<MetadataSet*> HeaderMetadata::appendCopies(const HeaderMetadata& source) {
  if (&source.model_ != &model_) throw Error("sets copied between headers of two data models");
  for (const auto& [tag, key] : source.readPrimer_.entries())
    if (readPrimer_.assign(key, tag) != tag) throw Error("local tag " + std::to_string(tag) + " is taken here");
  std::vector<MetadataSet*> copies;
  copies.reserve(source.sets_.size());
  std::unordered_map<std::string, Uuid> renamed;  // source instance id -> the copy's
  renamed.reserve(source.sets_.size());
  for (const auto& from : source.sets_) {
    if (!from->def_ || !from->def_->concrete) throw Error("only sets made by create() are copied");
    auto set = std::unique_ptr<MetadataSet>(new MetadataSet(*this, from->key_, from->def_));
    set->instanceId_ = idSource_ ? idSource_() : randomUuid();
    set->items_ = from->items_;
    renamed.emplace(idKey(from->instanceId_), set->instanceId_);
    index(*set);
    sets_.push_back(std::move(set));
    copies.push_back(sets_.back().get());
  }
  auto redirect = [&](uint8_t* id) {
    auto it = renamed.find(std::string(reinterpret_cast<const char*>(id), 16));
    if (it != renamed.end()) std::copy(it->second.begin(), it->second.end(), id);
  };
  for (MetadataSet* set : copies)
    for (MetadataItem& it : set->items_) {
      if (!it.def) continue;
      std::vector<uint8_t>& v = it.value;
      if (it.def->name == kInstanceId) {
        v.assign(set->instanceId_.begin(), set->instanceId_.end());
      } else if ((it.def->type == ValueType::StrongRef || it.def->type == ValueType::WeakRef) && v.size() == 16) {
        redirect(v.data());
      } else if (it.def->type == ValueType::StrongRefArray || it.def->type == ValueType::WeakRefArray) {
        for (size_t at = 8; at + 16 <= v.size(); at += 16) redirect(v.data() + at);
      }
    }
  return copies;
}

MetadataSet* HeaderMetadata::find(const Uuid& instanceId) const {
  auto it = byId_.find(idKey(instanceId));
  return it == byId_.end() ? nullptr : it->second;
}

MetadataSet* HeaderMetadata::preface() const {
  for (const auto& s : sets_)
    if (s->isA("Preface")) return s.get();
  return nullptr;
}

std::vector<MetadataSet*> HeaderMetadata::all(std::string_view setName) const {
  std::vector<MetadataSet*> out;
  for (const auto& s : sets_)
    if (s->isA(setName)) out.push_back(s.get());
  return out;
}

void HeaderMetadata::walk(const MetadataSet& root, const std::function<void(MetadataSet&)>& visit) const {
  std::unordered_set<const MetadataSet*> seen;
  std::vector<MetadataSet*> stack{const_cast<MetadataSet*>(&root)};
  while (!stack.empty()) {
    MetadataSet* set = stack.back();
    stack.pop_back();
    if (!seen.insert(set).second) continue;
    visit(*set);
    std::vector<MetadataSet*> children;
    for (const MetadataItem& it : set->items_) {
      if (!it.def) continue;
      if (it.def->type == ValueType::StrongRef && it.value.size() == 16) {
        Uuid id;
        std::copy(it.value.begin(), it.value.end(), id.begin());
        if (MetadataSet* child = find(id)) children.push_back(child);
      } else if (it.def->type == ValueType::StrongRefArray) {
        for (MetadataSet* child : set->getRefArray(it.def->name))
          if (child) children.push_back(child);
      }
    }
    for (auto c = children.rbegin(); c != children.rend(); ++c) stack.push_back(*c);
  }
}

void HeaderMetadata::remove(MetadataSet& set, bool withChildren) {
  std::unordered_set<const MetadataSet*> doomed;
  if (withChildren)
    walk(set, [&](MetadataSet& s) { doomed.insert(&s); });
  else
    doomed.insert(&set);
  for (const MetadataSet* s : doomed) byId_.erase(idKey(s->instanceId_));
  std::erase_if(sets_, [&](const std::unique_ptr<MetadataSet>& s) { return doomed.count(s.get()) != 0; });
}

void HeaderMetadata::readSet(const UL& key, const uint8_t* value, size_t size, uint8_t lengthSize,
                             const Primer& primer) {
  const SetDef* def = model_.findSet(key);
  auto set = std::unique_ptr<MetadataSet>(new MetadataSet(*this, key, def));
  set->lengthSize_ = lengthSize;
  ByteReader in(value, size);
  bool haveId = false;
  while (in.remaining() > 0) {
    const uint16_t tag = in.u16();
    const uint16_t length = in.u16();
    const uint8_t* bytes = in.take(length);
    MetadataItem item;
    item.tag = tag;
    item.value.assign(bytes, bytes + length);
    if (const UL* itemKey = primer.find(tag)) {
      item.key = *itemKey;
      if (def) item.def = model_.findItem(*def, *itemKey);
    } else if (def) {
      item.def = model_.findItemByTag(*def, tag);
      if (item.def) item.key = item.def->key;
    }
    if (tag == kInstanceIdTag && length == 16) {
      std::copy(bytes, bytes + 16, set->instanceId_.begin());
      haveId = true;
    }
    set->items_.push_back(std::move(item));
  }
  // A set without an instance id cannot be referenced; it is kept with a
  // fresh id that is not written (its items are written as read).
  if (!haveId) set->instanceId_ = randomUuid();
  index(*set);
  sets_.push_back(std::move(set));
}

void HeaderMetadata::read(const uint8_t* data, size_t size) {
  sets_.clear();
  byId_.clear();
  readPrimer_ = Primer();
  primerFill_ = {};
  size_t pos = 0;
  bool havePrimer = false, skipped = false;
  Primer primer;
  while (pos < size) {
    if (size - pos < 17) throw Error("header metadata ends inside a key");
    const UL key = UL::fromBytes(data + pos);
    const BerLength length = decodeBer(data + pos + 16, size - pos - 16);
    const size_t valueAt = pos + 16 + length.size;
    if (length.value > size - valueAt) throw Error("header metadata set runs past its partition");
    const uint8_t* value = data + valueAt;
    const size_t valueSize = static_cast<size_t>(length.value);
    const size_t start = pos;
    pos = valueAt + valueSize;
    if (isFillKey(key)) {
      // Kept with the pack or set before it (the first fill after each).
      FillAfter& fill = sets_.empty() ? primerFill_ : sets_.back()->fillAfter_;
      if (havePrimer && !skipped && fill.size == 0) fill = {key, pos - start};
      continue;
    }
    skipped = false;
    if (!havePrimer) {
      if (!equalIgnoringVersion(key, kPrimerPackKey)) throw Error("header metadata does not start with a primer pack");
      primer = Primer::parse(value, valueSize);
      readPrimer_ = primer;
      primerLengthSize_ = length.size;
      havePrimer = true;
      continue;
    }
    if (!isSmpteLabel(key)) throw Error("not a SMPTE key in header metadata");
    if (skipOnRead_ != nullptr) {
      const SetDef* def = model_.findSet(key);
      if (def != nullptr && skipOnRead_(*def)) {
        skipped = true;
        continue;
      }
    }
    readSet(key, value, valueSize, length.size, primer);
  }
  if (!havePrimer) throw Error("header metadata without a primer pack");
}

uint64_t HeaderMetadata::read(File& file, uint64_t packEnd, uint64_t headerByteCount) {
  if (headerByteCount > kMaxHeaderBytes) throw Error("header metadata of " + std::to_string(headerByteCount) + " bytes");
  file.seek(packEnd);
  const KlvHeader first = readNextNonFillHeader(file);
  if (headerByteCount > file.size() || first.keyOffset > file.size() - headerByteCount)
    throw Error("header metadata runs past the end of the file");
  std::vector<uint8_t> bytes(static_cast<size_t>(headerByteCount));
  file.seek(first.keyOffset);
  file.readExact(bytes.data(), bytes.size());
  read(bytes.data(), bytes.size());
  return first.keyOffset;
}

std::vector<uint8_t> HeaderMetadata::serialize(const HeaderWriteOptions& options) const {
  // Tags: items read with a tag keep it unless it is taken; then static tags;
  // the rest get dynamic ones.
  Primer primer = readPrimer_;
  const MetadataSet* first = preface();
  std::vector<const MetadataSet*> order;
  if (first) order.push_back(first);
  for (const auto& s : sets_)
    if (s.get() != first) order.push_back(s.get());

  auto isStatic = [](uint16_t tag) { return tag != 0 && tag < kLowestDynamicTag; };
  for (const MetadataSet* s : order)
    for (const MetadataItem& it : s->items_)
      if (it.def && isStatic(it.def->localTag)) primer.assign(it.key, it.def->localTag);
  for (const MetadataSet* s : order)
    for (const MetadataItem& it : s->items_) {
      uint16_t tag = 0;
      if (primer.findTag(it.key, tag)) continue;
      if (it.def || it.key != UL{}) primer.assign(it.key, it.tag);
    }

  std::vector<uint8_t> out;
  ByteWriter w(out);
  auto writeKl = [&](const UL& key, size_t length, uint8_t readSize) {
    w.ul(key);
    uint8_t ber[kMaxBerSize];
    size_t n = 0;
    if (options.keepLengthSizes && readSize != 0) {
      n = encodeBer(length, ber, readSize);
      if (n != readSize) n = 0;
    }
    if (n == 0) n = encodeBer(length, ber, options.setLengthSize);
    w.bytes(ber, n);
  };
  // Fill items read between packs and sets come back at their places; the
  // one after the last set is left to the caller (the region's end).
  auto writeFill = [&](const FillAfter& fill, bool last) {
    if (options.keepFill && fill.size != 0 && !last) appendFill(out, fill.size, fill.key);
  };
  const std::vector<uint8_t> primerValue = primer.value();
  writeKl(kPrimerPackKey, primerValue.size(), primerLengthSize_);
  w.bytes(primerValue.data(), primerValue.size());
  writeFill(primerFill_, order.empty());

  // The fill behind the set read last closes the region: it is the caller's
  // to write, also when sets were added behind that set.
  const MetadataSet* lastRead = nullptr;
  for (const auto& s : sets_)
    if (s->lengthSize_ != 0) lastRead = s.get();
  std::vector<uint8_t> body;
  for (const MetadataSet* s : order) {
    body.clear();
    ByteWriter b(body);
    for (const MetadataItem& it : s->items_) {
      uint16_t tag = it.tag;
      const UL* mapped = primer.find(it.tag);
      if ((it.def || it.key != UL{}) && !(mapped && *mapped == it.key)) primer.findTag(it.key, tag);
      b.u16(tag);
      b.u16(static_cast<uint16_t>(it.value.size()));
      b.bytes(it.value.data(), it.value.size());
    }
    writeKl(s->key_, body.size(), s->lengthSize_);
    w.bytes(body.data(), body.size());
    writeFill(s->fillAfter_, s == order.back() || s == lastRead);
  }
  return out;
}

}  // namespace vorlan::mxf
