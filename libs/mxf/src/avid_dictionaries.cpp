#include "vorlan/mxf/avid_dictionaries.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vorlan/mxf/byte_writer.h"
#include "vorlan/mxf/error.h"

namespace vorlan::mxf {
namespace {

enum class TypeKind {
  Integer, Character, String, Stream, Indirect, Enumeration, ExtendibleEnumeration, FixedArray, VariableArray, Set,
  Record, Rename, StrongObjectReference, WeakObjectReference,
};

struct ClassRow {
  const char* name;
  UL id;
  const char* parent;
  bool concrete;
};
struct PropertyRow {
  const char* owner;
  const char* name;
  uint16_t tag;  // 0: a dynamic tag
  bool optional, unique;
  UL id, type;
};
struct TypeRow {
  const char* name;
  TypeKind kind;
  UL id;
  UL ref;  // element, renamed or referenced type (a class for references)
  uint32_t count;  // integer size or fixed array count
  bool isSigned;
  size_t firstMember, members;
};
// An enumeration element (name, value), an extendible one (name, id), a
// record member (name, type) or a weak reference's target (id).
struct MemberRow {
  const char* name;
  int64_t value;
  UL id, type;
};
struct DefinitionRow {
  const char* name;
  UL id;
  const char* description;
};
struct CodecRow {
  const char* name;
  UL id, descriptorClass, dataDefinition;
};

using TypeKind::Integer, TypeKind::Character, TypeKind::String, TypeKind::Stream, TypeKind::Indirect,
    TypeKind::Enumeration, TypeKind::ExtendibleEnumeration, TypeKind::FixedArray, TypeKind::VariableArray,
    TypeKind::Set, TypeKind::Record, TypeKind::Rename, TypeKind::StrongObjectReference, TypeKind::WeakObjectReference;

const ClassRow kClasses[] = {
#define AVID_CLASSES
#include "tables/avid_dictionaries.inc"
#undef AVID_CLASSES
};
const PropertyRow kProperties[] = {
#define AVID_PROPERTIES
#include "tables/avid_dictionaries.inc"
#undef AVID_PROPERTIES
};
const TypeRow kTypes[] = {
#define AVID_TYPES
#include "tables/avid_dictionaries.inc"
#undef AVID_TYPES
};
const MemberRow kMembers[] = {
#define AVID_TYPE_MEMBERS
#include "tables/avid_dictionaries.inc"
#undef AVID_TYPE_MEMBERS
};
const DefinitionRow kDataDefinitions[] = {
#define AVID_DATA_DEFINITIONS
#include "tables/avid_dictionaries.inc"
#undef AVID_DATA_DEFINITIONS
};
const DefinitionRow kContainerDefinitions[] = {
#define AVID_CONTAINER_DEFINITIONS
#include "tables/avid_dictionaries.inc"
#undef AVID_CONTAINER_DEFINITIONS
};
const CodecRow kCodecDefinitions[] = {
#define AVID_CODEC_DEFINITIONS
#include "tables/avid_dictionaries.inc"
#undef AVID_CODEC_DEFINITIONS
};
const DefinitionRow kTaggedValueDefinition = {
    "_PJ", {{0x8f, 0x5d, 0x13, 0x5d, 0xd8, 0xcd, 0xc9, 0x26, 0xd8, 0x0e, 0xcc, 0x37, 0x0d, 0x5c, 0x4d, 0x29}}, "Project Name"};

UL metaClassKey(uint8_t b13) {
  return {{0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x02, b13, 0x00, 0x00}};
}
UL registered(uint8_t b8, uint8_t b9, uint8_t b10, uint8_t b11, uint8_t b12) {
  return {{0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02, b8, b9, b10, b11, b12, 0x00, 0x00, 0x00}};
}

// The classes whose sets this library writes: the definitions themselves
// and the dictionary (the others are the baseline's sets).
bool definitionClass(const std::string& name) {
  static const char* const kNames[] = {"MetaDefinition", "ClassDefinition", "PropertyDefinition", "TypeDefinition",
                                       "DefinitionObject", "DataDefinition", "ContainerDefinition", "CodecDefinition",
                                       "TaggedValueDefinition", "Dictionary", "OperationDefinition",
                                       "ParameterDefinition", "PluginDefinition", "InterpolationDefinition",
                                       "KLVDataDefinition"};
  for (const char* n : kNames)
    if (name == n) return true;
  return name.rfind("TypeDefinition", 0) == 0;
}

const TypeRow* typeById(const UL& id) {
  for (const TypeRow& t : kTypes)
    if (t.id == id) return &t;
  return nullptr;
}

// How a property of a definition set is coded, from its type.
ValueType valueTypeOf(const PropertyRow& p) {
  // Two reference arrays whose types the table does not define.
  if (std::string(p.name) == "Properties") return ValueType::StrongRefArray;
  if (std::string(p.name) == "MemberTypes") return ValueType::WeakRefArray;
  const TypeRow* t = typeById(p.type);
  if (t == nullptr) return ValueType::Raw;
  const std::string n = t->name;
  auto ends = [&](const char* s) { return n.size() >= std::string(s).size() && n.compare(n.size() - std::string(s).size(), std::string::npos, s) == 0; };
  if (n == "AUID") return ValueType::Auid;
  if (n == "aafString") return ValueType::Utf16String;
  if (n == "Boolean") return ValueType::Boolean;
  if (n == "aafUInt8") return ValueType::UInt8;
  if (n == "aafUInt16") return ValueType::UInt16;
  if (n == "aafUInt32") return ValueType::UInt32;
  if (n == "AUIDSet" || n == "aafAUIDArray") return ValueType::AuidArray;
  if (ends("StrongReferenceVector") || ends("StrongReferenceSet")) return ValueType::StrongRefArray;
  if (ends("WeakReferenceVector") || ends("WeakReferenceSet")) return ValueType::WeakRefArray;
  if (ends("StrongReference")) return ValueType::StrongRef;
  if (ends("WeakReference")) return ValueType::WeakRef;
  return ValueType::Raw;
}

const char* setOfKind(TypeKind k) {
  switch (k) {
    case Integer: return "TypeDefinitionInteger";
    case Character: return "TypeDefinitionCharacter";
    case String: return "TypeDefinitionString";
    case Stream: return "TypeDefinitionStream";
    case Indirect: return "TypeDefinitionIndirect";
    case Enumeration: return "TypeDefinitionEnumeration";
    case ExtendibleEnumeration: return "TypeDefinitionExtendibleEnumeration";
    case FixedArray: return "TypeDefinitionFixedArray";
    case VariableArray: return "TypeDefinitionVariableArray";
    case Set: return "TypeDefinitionSet";
    case Record: return "TypeDefinitionRecord";
    case Rename: return "TypeDefinitionRename";
    case StrongObjectReference: return "TypeDefinitionStrongObjectReference";
    case WeakObjectReference: return "TypeDefinitionWeakObjectReference";
  }
  return "";
}

std::u16string u16(const char* s) {
  std::u16string out;
  for (; *s; ++s) out.push_back(static_cast<unsigned char>(*s));
  return out;
}

// UTF-16 strings one after the other, each with its terminating zero.
std::vector<uint8_t> stringArray(const std::vector<const char*>& names) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  for (const char* n : names) {
    for (const char* c = n; *c; ++c) w.u16(static_cast<unsigned char>(*c));
    w.u16(0);
  }
  return out;
}

// The values big-endian, one 8-byte record each.
std::vector<uint8_t> int64Records(const std::vector<int64_t>& values) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  for (int64_t v : values) w.u64(static_cast<uint64_t>(v));
  return out;
}

std::string keyOf(const UL& id) { return std::string(reinterpret_cast<const char*>(id.bytes.data()), 16); }

// What the tables say of each other, worked out once: every class's own
// properties in table order, its parent's identifier, and for each
// identifier the last row that defines it (as a later row of one
// identifier stands for it).
struct DictionaryPlan {
  std::vector<std::vector<const PropertyRow*>> properties;  // by class row
  std::vector<const UL*> parents;                           // by class row; nullptr: undefined
  std::map<std::string, size_t> classRows, typeRows;        // by keyOf(id)
};

const DictionaryPlan& dictionaryPlan() {
  static const DictionaryPlan plan = [] {
    DictionaryPlan p;
    const size_t classes = std::size(kClasses);
    p.properties.resize(classes);
    p.parents.assign(classes, nullptr);
    std::map<std::string, size_t> byName;
    for (size_t i = 0; i < classes; ++i) {
      byName[kClasses[i].name] = i;
      p.classRows[keyOf(kClasses[i].id)] = i;
    }
    for (size_t i = 0; i < classes; ++i) {
      auto parent = byName.find(kClasses[i].parent);
      if (parent != byName.end()) p.parents[i] = &kClasses[parent->second].id;
    }
    for (const PropertyRow& row : kProperties) {
      auto owner = byName.find(row.owner);
      if (owner == byName.end()) continue;
      // A name the table gives twice: every class of that name lists it.
      for (size_t i = 0; i < classes; ++i)
        if (std::string_view(kClasses[i].name) == row.owner) p.properties[i].push_back(&row);
    }
    for (size_t i = 0; i < std::size(kTypes); ++i) p.typeRows[keyOf(kTypes[i].id)] = i;
    return p;
  }();
  return plan;
}

}  // namespace

void registerAvidDictionarySets(DataModel& m) {
  // Definition sets keep the baseline's InstanceID through InterchangeObject.
  // Parents first: the table names some before they are defined.
  for (bool added = true; added;) {
    added = false;
    for (const ClassRow& c : kClasses) {
      if (!definitionClass(c.name) || m.findSet(c.name) != nullptr) continue;
      const std::string parent = std::string(c.parent) == c.name ? "InterchangeObject" : c.parent;
      if (m.findSet(parent) == nullptr) continue;
      m.registerSet(c.name, c.id, parent, c.concrete);
      added = true;
    }
  }
  m.registerSet("TypeDefinitionInteger", metaClassKey(0x04), "TypeDefinition");
  m.registerSet("TypeDefinitionString", metaClassKey(0x0b), "TypeDefinition");
  m.registerSet("TypeDefinitionStream", metaClassKey(0x0c), "TypeDefinition");
  m.registerSet("TypeDefinitionIndirect", metaClassKey(0x21), "TypeDefinition");
  m.registerSet("TypeDefinitionCharacter", metaClassKey(0x23), "TypeDefinition");
  m.registerSet("MetaDictionary", metaClassKey(0x25), "InterchangeObject");
  for (const PropertyRow& p : kProperties)
    if (definitionClass(p.owner)) m.registerItem(p.owner, p.name, p.id, p.tag, valueTypeOf(p), p.optional);
  m.registerItem("TypeDefinitionInteger", "Size", registered(0x03, 0x01, 0x02, 0x03, 0x01), 0x000f, ValueType::UInt8, false);
  m.registerItem("TypeDefinitionInteger", "IsSigned", registered(0x03, 0x01, 0x02, 0x03, 0x02), 0x0010, ValueType::Boolean, false);
  m.registerItem("TypeDefinitionString", "ElementType", registered(0x06, 0x01, 0x01, 0x07, 0x0f), 0x001b, ValueType::WeakRef, false);
  m.registerItem("MetaDictionary", "ClassDefinitions", registered(0x06, 0x01, 0x01, 0x07, 0x07), 0x0003, ValueType::StrongRefArray);
  m.registerItem("MetaDictionary", "TypeDefinitions", registered(0x06, 0x01, 0x01, 0x07, 0x08), 0x0004, ValueType::StrongRefArray);
}

AvidDictionaryCounts avidDictionaryCounts() {
  return {std::size(kClasses), std::size(kProperties), std::size(kTypes), 1, std::size(kDataDefinitions),
          std::size(kContainerDefinitions), std::size(kCodecDefinitions)};
}

MetadataSet& buildAvidMetaDictionary(HeaderMetadata& h) {
  const DictionaryPlan& plan = dictionaryPlan();
  MetadataSet& dictionary = h.create("MetaDictionary");
  std::vector<MetadataSet*> classes(std::size(kClasses)), types(std::size(kTypes));
  std::vector<UL> classRefs, typeRefs;  // the two arrays, each set once at the end
  for (size_t ci = 0; ci < std::size(kClasses); ++ci) {
    const ClassRow& c = kClasses[ci];
    MetadataSet& cd = h.create("ClassDefinition");
    cd.setUL("Identification", c.id);
    cd.setString("Name", u16(c.name));
    cd.setBool("IsConcrete", c.concrete);
    classRefs.push_back(UL{cd.instanceId()});
    classes[ci] = &cd;
    std::vector<UL> properties;
    for (const PropertyRow* row : plan.properties[ci]) {
      const PropertyRow& p = *row;
      MetadataSet& pd = h.create("PropertyDefinition");
      pd.setUL("Identification", p.id);
      pd.setString("Name", u16(p.name));
      pd.setUL("Type", p.type);
      pd.setBool("IsOptional", p.optional);
      pd.setUInt("LocalIdentification", h.reserveTag(p.id, p.tag));
      if (p.unique) pd.setBool("IsUniqueIdentifier", true);
      properties.push_back(UL{pd.instanceId()});
    }
    if (!properties.empty()) cd.setULArray("Properties", properties);
  }
  for (size_t ti = 0; ti < std::size(kTypes); ++ti) {
    const TypeRow& t = kTypes[ti];
    MetadataSet& td = h.create(setOfKind(t.kind));
    td.setUL("Identification", t.id);
    td.setString("Name", u16(t.name));
    typeRefs.push_back(UL{td.instanceId()});
    types[ti] = &td;
  }
  if (!classRefs.empty()) dictionary.setULArray("ClassDefinitions", classRefs);
  if (!typeRefs.empty()) dictionary.setULArray("TypeDefinitions", typeRefs);
  // References by identifier, resolved to the definitions' instance ids.
  auto find = [](const std::map<std::string, size_t>& rows, const std::vector<MetadataSet*>& sets,
                 const UL& id) -> MetadataSet& {
    auto it = rows.find(keyOf(id));
    if (it == rows.end()) throw Error("the meta-dictionary names an undefined definition " + id.toString());
    return *sets[it->second];
  };
  auto resolveClass = [&](const UL& id) -> MetadataSet& { return find(plan.classRows, classes, id); };
  auto resolveType = [&](const UL& id) -> MetadataSet& { return find(plan.typeRows, types, id); };
  for (size_t ci = 0; ci < std::size(kClasses); ++ci) {
    const ClassRow& c = kClasses[ci];
    const UL* parent = plan.parents[ci];
    if (parent == nullptr) throw Error(std::string("class ") + c.name + " has an undefined parent");
    resolveClass(c.id).setRef("ParentClass", resolveClass(*parent));
  }
  for (const TypeRow& t : kTypes) {
    MetadataSet& td = resolveType(t.id);
    const MemberRow* first = kMembers + t.firstMember;
    const MemberRow* last = first + t.members;
    switch (t.kind) {
      case Integer:
        td.setUInt("Size", t.count);
        td.setBool("IsSigned", t.isSigned);
        break;
      case String: case VariableArray: case Set:
        td.setRef("ElementType", resolveType(t.ref));
        break;
      case FixedArray:
        td.setRef("ElementType", resolveType(t.ref));
        td.setUInt("ElementCount", t.count);
        break;
      case Rename: td.setRef("RenamedType", resolveType(t.ref)); break;
      case StrongObjectReference: td.setRef("ReferencedType", resolveClass(t.ref)); break;
      case WeakObjectReference: {
        td.setRef("ReferencedType", resolveClass(t.ref));
        std::vector<UL> path;
        for (const MemberRow* m = first; m != last; ++m) path.push_back(m->id);
        td.setULArray("TargetSet", path);
        break;
      }
      case Enumeration: {
        td.setRef("ElementType", resolveType(t.ref));
        std::vector<const char*> names;
        std::vector<int64_t> values;
        for (const MemberRow* m = first; m != last; ++m) names.push_back(m->name), values.push_back(m->value);
        td.setRaw("ElementNames", stringArray(names));
        td.setRecordArray("ElementValues", 8, int64Records(values));
        break;
      }
      case ExtendibleEnumeration: {
        std::vector<const char*> names;
        std::vector<UL> ids;
        for (const MemberRow* m = first; m != last; ++m) names.push_back(m->name), ids.push_back(m->id);
        td.setRaw("ElementNames", stringArray(names));
        td.setULArray("ElementValues", ids);
        break;
      }
      case Record: {
        std::vector<const char*> names;
        for (const MemberRow* m = first; m != last; ++m) {
          names.push_back(m->name);
          td.appendRef("MemberTypes", resolveType(m->type));
        }
        td.setRaw("MemberNames", stringArray(names));
        break;
      }
      case Character: case Stream: case Indirect: break;
    }
  }
  return dictionary;
}

MetadataSet& attachAvidDictionary(HeaderMetadata& h, MetadataSet& preface) {
  MetadataSet& dictionary = h.create("Dictionary");
  auto define = [&](const char* set, const char* list, const DefinitionRow& row) -> MetadataSet& {
    MetadataSet& d = h.create(set);
    d.setUL("Identification", row.id);
    d.setString("Name", u16(row.name));
    d.setString("Description", u16(row.description));
    dictionary.appendRef(list, d);
    return d;
  };
  define("TaggedValueDefinition", "TaggedValueDefinitions", kTaggedValueDefinition);
  for (const DefinitionRow& r : kDataDefinitions) define("DataDefinition", "DataDefinitions", r);
  for (const DefinitionRow& r : kContainerDefinitions) define("ContainerDefinition", "ContainerDefinitions", r);
  const std::vector<MetadataSet*> classDefinitions = h.all("ClassDefinition");
  for (const CodecRow& c : kCodecDefinitions) {
    MetadataSet& codec = h.create("CodecDefinition");
    dictionary.appendRef("CodecDefinitions", codec);
    for (MetadataSet* cd : classDefinitions) {
      if (cd->getUL("Identification") != c.descriptorClass) continue;
      codec.setRef("FileDescriptorClass", *cd);
      codec.setULArray("DataDefinitions", {c.dataDefinition});
      codec.setUL("Identification", c.id);
      codec.setString("Name", u16(c.name));
      codec.setString("Description", u"");
      break;
    }
  }
  preface.setRef("Dictionary", dictionary);
  return dictionary;
}

namespace {

// The meta-dictionary, the dictionary and every definition below them.
bool dictionarySet(const SetDef& set) {
  for (const SetDef* kind = &set; kind != nullptr; kind = kind->parent)
    if (kind->name == "MetaDictionary" || definitionClass(kind->name)) return true;
  return false;
}

}  // namespace

uint64_t readAvidHeaderWithoutDictionaries(HeaderMetadata& h, File& file, uint64_t packEnd, uint64_t headerByteCount) {
  h.skipOnRead(&dictionarySet);
  const uint64_t primerAt = h.read(file, packEnd, headerByteCount);
  if (MetadataSet* preface = h.preface()) preface->remove("Dictionary");
  return primerAt;
}

void dropAvidDictionaries(HeaderMetadata& h) {
  for (const char* root : {"MetaDictionary", "Dictionary"})
    for (MetadataSet* set : h.all(root)) h.remove(*set, true);
  if (MetadataSet* preface = h.preface()) preface->remove("Dictionary");
}

}  // namespace vorlan::mxf
