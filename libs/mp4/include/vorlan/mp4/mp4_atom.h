#pragma once
// One atom (box) of the tree: its place in the file and in the tree, its
// typed properties in file order and its children.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "vorlan/mp4/mp4_array.h"

namespace vorlan::mp4 {

class MP4File;
class MP4Property;
struct AtomClass;

// How deep atoms may nest before reading refuses the file.
inline constexpr uint32_t kMP4MaxAtomDepth = 64;

class MP4Atom {
 public:
  explicit MP4Atom(const char* type = nullptr);
  virtual ~MP4Atom();
  MP4Atom(const MP4Atom&) = delete;
  MP4Atom& operator=(const MP4Atom&) = delete;

  virtual void Generate() {}
  virtual void Read();
  virtual void Dump(FILE* file, uint8_t indent, bool dumpImplicits);

  // The atom class of the catalogue for a type (null: the root), not yet read.
  static MP4Atom* CreateAtom(const char* type);
  // Reads one atom header at the file position and makes, fills and reads the atom.
  static MP4Atom* ReadAtom(MP4File& file, MP4Atom* parent);

  // Building.
  void AddProperty(MP4Property* property);
  void AddReserved(const char* name, uint32_t size);
  void AddVersionAndFlags();
  void ExpectChildAtom(const char* type, bool mandatory, bool onlyOne);

  // Reading.
  void ReadProperties(uint32_t startIndex = 0, uint32_t count = UINT32_MAX);
  void ReadChildAtoms();
  void Skip();
  uint8_t GetVersion() const;
  uint32_t GetFlags() const;

  // Finding by dotted paths ("moov.trak[1].mdia").
  MP4Atom* FindAtom(const char* path);
  bool FindProperty(const char* path, MP4Property** property, uint32_t* index = nullptr);
  bool FindContainedProperty(const char* path, MP4Property** property, uint32_t* index);
  // This atom's own property of that name, or null.
  MP4Property* FindOwnProperty(const char* name) const;

  MP4File* GetFile() const { return file_; }
  void SetFile(MP4File* file) { file_ = file; }
  uint64_t GetStart() const { return start_; }
  void SetStart(uint64_t start) { start_ = start; }
  uint64_t GetEnd() const { return end_; }
  void SetEnd(uint64_t end) { end_ = end; }
  // The payload size: end - start - header length.
  uint64_t GetSize() const { return size_; }
  void SetSize(uint64_t size) { size_ = size; }
  // Header bytes: 8, +8 for a large size, +16 for "uuid".
  uint32_t GetHeaderSize() const { return headerSize_; }
  // Whether the header gave a 64-bit size, or 0 (to the end of the file).
  bool HasLargeSize() const { return largeSize_; }
  bool HasSizeToEnd() const { return sizeToEnd_; }
  const char* GetType() const { return type_; }
  void SetType(const char* type);
  bool IsUnknownType() const { return unknownType_; }
  void SetUnknownType(bool flag) { unknownType_ = flag; }
  const uint8_t* GetExtendedType() const { return extendedType_; }
  void SetExtendedType(const uint8_t* extendedType);
  MP4Atom* GetParentAtom() const { return parent_; }
  void SetParentAtom(MP4Atom* parent) { parent_ = parent; }
  uint8_t GetDepth() const { return depth_; }

  uint32_t GetNumberOfProperties() const { return properties_.Size(); }
  MP4Property* GetProperty(uint32_t index) const { return properties_[index].get(); }
  uint32_t GetNumberOfChildAtoms() const { return children_.Size(); }
  MP4Atom* GetChildAtom(uint32_t index) const { return children_[index].get(); }
  // Children read so far of an expected type; -1 when the type is not expected.
  int64_t GetExpectedChildCount(const char* type) const;
  uint32_t GetNumberOfExpectedChildren() const { return expected_.Size(); }

 protected:
  struct ExpectedChild {
    char type[5];
    bool mandatory;
    bool onlyOne;
    uint32_t count;
  };

  MP4File* file_ = nullptr;
  uint64_t start_ = 0;
  uint64_t end_ = 0;
  uint64_t size_ = 0;
  char type_[5] = {};
  bool unknownType_ = false;
  bool largeSize_ = false;
  bool sizeToEnd_ = false;
  uint32_t headerSize_ = 0;
  uint8_t extendedType_[16] = {};
  MP4Atom* parent_ = nullptr;
  uint8_t depth_ = 255;
  MP4Array<std::unique_ptr<MP4Property>> properties_;
  MP4Array<ExpectedChild> expected_;
  MP4Array<std::unique_ptr<MP4Atom>> children_;
};

// Path helpers: a path is dotted text; its first component is the text
// before the first ".".
// The catalogue class an atom was made as ("MP4StsdAtom", "MP4StandardAtom", ...).
const char* MP4AtomClassName(const MP4Atom* atom);

bool MP4NameFirstMatches(const char* type, const char* path);
bool MP4NameFirstIndex(const char* path, uint32_t* index);
const char* MP4NameAfterFirst(const char* path);

}  // namespace vorlan::mp4
