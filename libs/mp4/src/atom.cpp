// MP4Atom: headers, default reading, children and dotted-path look-ups.
#include <cctype>
#include <cstring>

#include "fragments.h"
#include "vorlan/mp4/mp4_atom.h"
#include "vorlan/mp4/mp4_file.h"
#include "vorlan/mp4/mp4_property.h"

namespace vorlan::mp4 {

MP4Atom* MP4CreateCatalogueAtom(const char* type);
MP4Atom* MP4CreateKeyValueAtom(const char* type);
MP4Atom* MP4CreateIlstValueAtom(const char* type);
MP4Atom* MP4CreateSampleEntryAtom(const char* type, const MP4Atom& stsd);

MP4Atom::MP4Atom(const char* type) { SetType(type); }

MP4Atom::~MP4Atom() = default;

void MP4Atom::SetType(const char* type) {
  // Four bytes as they stand (an "ilst" entry's type is a number that may
  // hold zero bytes).
  std::memset(type_, 0, sizeof type_);
  if (type) std::memcpy(type_, type, 4);
}

void MP4Atom::SetExtendedType(const uint8_t* extendedType) {
  if (extendedType) std::memcpy(extendedType_, extendedType, 16);
  else std::memset(extendedType_, 0, 16);
}

MP4Atom* MP4Atom::CreateAtom(const char* type) { return MP4CreateCatalogueAtom(type); }

void MP4Atom::AddProperty(MP4Property* property) {
  std::unique_ptr<MP4Property> owned(property);
  property->SetParentAtom(this);
  properties_.Add(std::move(owned));
}

void MP4Atom::AddReserved(const char* name, uint32_t size) {
  auto* p = new MP4BytesProperty(name, size);
  p->SetReadOnly(true);
  AddProperty(p);
}

void MP4Atom::AddVersionAndFlags() {
  AddProperty(new MP4Integer8Property("version"));
  AddProperty(new MP4Integer24Property("flags"));
}

void MP4Atom::ExpectChildAtom(const char* type, bool mandatory, bool onlyOne) {
  ExpectedChild child{};
  std::memcpy(child.type, type, strnlen(type, 4));
  child.mandatory = mandatory;
  child.onlyOne = onlyOne;
  expected_.Add(child);
}

int64_t MP4Atom::GetExpectedChildCount(const char* type) const {
  for (const ExpectedChild& child : expected_)
    if (std::memcmp(child.type, type, 4) == 0) return child.count;
  return -1;
}

MP4Atom* MP4Atom::ReadAtom(MP4File& file, MP4Atom* parent) {
  const uint64_t position = file.GetPosition();
  uint64_t size = file.ReadUInt32();
  char type[5] = {};
  file.ReadBytes(reinterpret_cast<uint8_t*>(type), 4);
  uint32_t header = 8;
  bool large = false;
  bool toEnd = false;
  if (size == 1) {
    size = file.ReadUInt64();
    header = 16;
    large = true;
  }
  uint8_t extended[16] = {};
  const bool isUuid = std::memcmp(type, "uuid", 4) == 0;
  if (isUuid) {
    file.ReadBytes(extended, 16);
    header += 16;
  }
  if (size == 0) {
    size = file.GetSize() - position;
    toEnd = true;
  }
  const uint32_t depth = parent && parent->depth_ != 255 ? parent->depth_ + 1u : 1u;
  if (depth > kMP4MaxAtomDepth) throw MP4Error(0, "MP4Atom::ReadAtom", "atoms nested too deeply");
  file.AddToObjectBudget(1);

  std::unique_ptr<MP4Atom> atom;
  if (parent && std::memcmp(parent->type_, "keys", 4) == 0) atom.reset(MP4CreateKeyValueAtom(type));
  else if (parent && std::memcmp(parent->type_, "ilst", 4) == 0) atom.reset(MP4CreateIlstValueAtom(type));
  else if (parent && !parent->parent_ && std::memcmp(type, "moof", 4) == 0) atom.reset(CreateFragmentAtom());
  else if (parent && std::memcmp(parent->type_, "stsd", 4) == 0) atom.reset(MP4CreateSampleEntryAtom(type, *parent));
  else atom.reset(CreateAtom(type));

  atom->file_ = &file;
  atom->start_ = position;
  uint64_t payload;
  // A size beyond the parent is cut at the parent's end (a 64-bit size so
  // large that position + size wraps too, or reading would go back to a box
  // before it); a declared size below the header still ends the atom at
  // position + size.
  if (parent && (parent->end_ < position || size > parent->end_ - position)) payload = parent->end_ - header - position;
  else payload = size - header;
  atom->end_ = position + header + payload;
  atom->size_ = payload;
  atom->headerSize_ = header;
  atom->largeSize_ = large;
  atom->sizeToEnd_ = toEnd;
  atom->depth_ = static_cast<uint8_t>(depth);
  if (isUuid) atom->SetExtendedType(extended);
  atom->parent_ = parent;
  atom->Read();
  return atom.release();
}

void MP4Atom::Read() {
  ReadProperties();
  if (!expected_.Empty()) ReadChildAtoms();
  Skip();
}

void MP4Atom::ReadProperties(uint32_t startIndex, uint32_t count) {
  const uint32_t total = properties_.Size();
  for (uint32_t i = startIndex, done = 0; i < total && done < count; ++i, ++done) {
    properties_[i]->Read(*file_, 0);
    if (file_->GetPosition() > end_) break;
  }
}

void MP4Atom::ReadChildAtoms() {
  for (;;) {
    const uint64_t position = file_->GetPosition();
    if (position >= end_) return;
    const uint64_t left = end_ - position;
    // At the file's top level, a long run of fragments may be read side by side.
    if (parent_ == nullptr && left >= 8) {
      if (const uint64_t after = ReadFragmentSpan(*file_, position); after != position) {
        file_->SetPosition(after);
        continue;
      }
    }
    if (left >= 8) {
      std::unique_ptr<MP4Atom> child(ReadAtom(*file_, this));
      for (ExpectedChild& expected : expected_) {
        if (std::memcmp(expected.type, child->type_, 4) == 0) {
          ++expected.count;
          break;
        }
      }
      children_.Add(std::move(child));
    } else if (left == 4 && std::memcmp(type_, "udta", 4) == 0) {
      file_->ReadUInt32();
    } else {
      for (uint64_t i = 0; i < left; ++i) file_->ReadUInt8();
    }
  }
}

void MP4Atom::Skip() {
  if (file_) file_->SetPosition(end_);
}

uint8_t MP4Atom::GetVersion() const {
  if (properties_.Empty() || !properties_[0]->GetName() || std::strcmp(properties_[0]->GetName(), "version") != 0)
    return 0;
  return static_cast<uint8_t>(static_cast<MP4IntegerProperty*>(properties_[0].get())->GetValue(0));
}

uint32_t MP4Atom::GetFlags() const {
  if (properties_.Size() < 2 || !properties_[1]->GetName() || std::strcmp(properties_[1]->GetName(), "flags") != 0)
    return 0;
  return static_cast<uint32_t>(static_cast<MP4IntegerProperty*>(properties_[1].get())->GetValue(0));
}

MP4Property* MP4Atom::FindOwnProperty(const char* name) const {
  for (const auto& p : properties_)
    if (p->GetName() && std::strcmp(p->GetName(), name) == 0) return p.get();
  return nullptr;
}

void MP4Atom::Dump(FILE* file, uint8_t indent, bool dumpImplicits) {
  for (auto& p : properties_) p->Dump(file, static_cast<uint8_t>(indent + 1), dumpImplicits, 0);
  for (auto& c : children_) c->Dump(file, static_cast<uint8_t>(indent + 1), dumpImplicits);
}

MP4Atom* MP4Atom::FindAtom(const char* path) {
  if (!path) return nullptr;
  if (type_[0]) {
    if (!MP4NameFirstMatches(type_, path)) return nullptr;
    path = MP4NameAfterFirst(path);
    if (!path) return this;
  }
  uint32_t index = 0;
  MP4NameFirstIndex(path, &index);
  for (auto& child : children_) {
    if (!MP4NameFirstMatches(child->type_, path)) continue;
    if (index == 0) return child->FindAtom(path);
    --index;
  }
  return nullptr;
}

bool MP4Atom::FindProperty(const char* path, MP4Property** property, uint32_t* index) {
  if (!path) return false;
  if (type_[0]) {
    if (!MP4NameFirstMatches(type_, path)) return false;
    path = MP4NameAfterFirst(path);
    if (!path) return false;
  }
  uint32_t unused = 0;
  return FindContainedProperty(path, property, index ? index : &unused);
}

bool MP4Atom::FindContainedProperty(const char* path, MP4Property** property, uint32_t* index) {
  for (auto& p : properties_)
    if (p->FindProperty(path, property, index)) return true;
  uint32_t which = 0;
  MP4NameFirstIndex(path, &which);
  for (auto& child : children_) {
    if (!MP4NameFirstMatches(child->type_, path)) continue;
    if (which == 0) return child->FindProperty(path, property, index);
    --which;
  }
  return false;
}

// Path helpers.

bool MP4NameFirstMatches(const char* type, const char* path) {
  if (!type || !*type || !path || !*path) return false;
  if (*path == '*') return true;
  while (*path && *path != '[' && *path != '.' && *type) {
    if (std::tolower(static_cast<unsigned char>(*path)) != std::tolower(static_cast<unsigned char>(*type)))
      return false;
    ++path;
    ++type;
  }
  return true;
}

bool MP4NameFirstIndex(const char* path, uint32_t* index) {
  if (!path) return false;
  while (*path && *path != '.' && *path != '[') ++path;
  if (*path != '[') return false;
  ++path;
  if (!std::isdigit(static_cast<unsigned char>(*path))) return false;
  uint64_t value = 0;
  while (std::isdigit(static_cast<unsigned char>(*path))) {
    value = value * 10 + static_cast<uint64_t>(*path - '0');
    if (value > UINT32_MAX) return false;
    ++path;
  }
  if (index) *index = static_cast<uint32_t>(value);
  return true;
}

const char* MP4NameAfterFirst(const char* path) {
  if (!path) return nullptr;
  const char* dot = std::strchr(path, '.');
  if (!dot || !dot[1]) return nullptr;
  return dot + 1;
}

}  // namespace vorlan::mp4
