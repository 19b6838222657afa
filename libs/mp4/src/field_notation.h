#pragma once
// The notation the atom and descriptor catalogues declare their fields in,
// parsed once into field declarations:
//   vf; u32 entryCount; table entries(entryCount){u32 sampleCount; u32 sampleDelta}
// Kinds: vf, u8 u16 u24 u32 u64, vt (u64 for version 1, else u32), bits(n),
// fix8, fix16, f32, f64, str, str[n], pstr, xstr (counted, expanded count),
// bytes, bytes(n), res[n], desc(a..b), qos(a..b), table, sizetable,
// creatortable. Flags after the name: implicit, ro, M1/Mn/O1/On (descriptor
// lists), init='text' (string), def=n (bytes default size). A name of "_"
// makes an unnamed property.
#include <cstdint>
#include <string>
#include <vector>

namespace vorlan::mp4 {

class MP4Property;

enum class PropKind {
  VersionAndFlags, U8, U16, U24, U32, U64, VersionedTime, Bits, Fix8, Fix16, F32, F64,
  Str, StrFixed, PStr, XStr, Bytes, Reserved, Desc, Qos, Table, SizeTable, CreatorTable,
};

struct FieldDecl {
  PropKind kind = PropKind::U8;
  std::string name;
  uint32_t n = 0;
  uint32_t n2 = 0;
  bool implicit = false;
  bool readOnly = false;
  bool mandatory = false;
  bool onlyOne = false;
  bool unnamed = false;
  std::string countName;
  std::string init;
  uint32_t defaultSize = 0;
  std::vector<FieldDecl> columns;
};

using FieldList = std::vector<FieldDecl>;

// Parses the notation; a malformed text is a programming error and aborts.
FieldList ParseFieldList(const char* text);

// Where made properties go, and where a table finds its earlier count.
class PropertySink {
 public:
  virtual void Add(MP4Property* property) = 0;
  virtual MP4Property* FindCount(const char* name) = 0;

 protected:
  ~PropertySink() = default;
};

// Makes the properties of a list; "vt" kinds take the width of the version.
void MakeProperties(const FieldList& list, PropertySink& sink, uint8_t version = 0);
MP4Property* MakeProperty(const FieldDecl& decl, PropertySink& sink, uint8_t version = 0);

}  // namespace vorlan::mp4
