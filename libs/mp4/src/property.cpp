// The property family: typed fields and tables of atoms and descriptors.
#include <algorithm>
#include <cstring>

#include "vorlan/mp4/mp4_atom.h"
#include "vorlan/mp4/mp4_file.h"
#include "vorlan/mp4/mp4_property.h"

namespace vorlan::mp4 {

namespace {

// Bytes that ReadLimit grants even when less is left in the atom, and the largest size to which
// SetValueSize grows a held buffer before its data is read.
constexpr uint64_t kShortFieldAllowance = 65536;

}  // namespace

// Writes the indentation alone, at least one column wide. The empty string is padded to the width
// given by the argument before it.
void MP4Property::Dump(FILE* file, uint8_t indent, bool dumpImplicits, uint32_t) {
  if (implicit_ && !dumpImplicits) return;
  if (!file) return;
  std::fprintf(file, "%*s", std::max<int>(indent, 1), "");
  std::fflush(file);
}

// A plain field matches when the whole remaining path is its name. The index is left alone,
// because a table above it in the path may already have stored the row there.
bool MP4Property::FindProperty(const char* path, MP4Property** property, uint32_t*) {
  if (!path || !name_ || std::strcmp(path, name_) != 0) return false;
  if (property) *property = this;
  return true;
}

void MP4Property::CheckWritable() const {
  if (readOnly_) throw MP4Error(kMP4ErrorReadOnly, name_, "property is read-only");
}

// The bytes left in the parent atom, or in the file without one, but at least the allowance: with
// 200 left the limit is 65536, with 1000000 left it is 1000000. A position past the end counts as
// nothing left instead of wrapping.
uint64_t MP4Property::ReadLimit(const MP4File& file) const {
  const uint64_t position = file.GetPosition();
  const uint64_t end = parentAtom_ ? parentAtom_->GetEnd() : file.GetSize();
  const uint64_t inAtom = end > position ? end - position : 0;
  return std::max(inAtom, kShortFieldAllowance);
}

// The reader is chosen by Bytes and not by the size of T, since a 24-bit field is kept in a
// uint32_t. An implicit field takes no bytes from the file, here and in the other Read methods.
// The index must lie within the count set before.
template <typename T, MP4PropertyType Code, int Bytes>
void MP4IntegerPropertyOf<T, Code, Bytes>::Read(MP4File& file, uint32_t index) {
  if (implicit_) return;
  T value;
  if constexpr (Bytes == 1) value = file.ReadUInt8();
  else if constexpr (Bytes == 2) value = file.ReadUInt16();
  else if constexpr (Bytes == 3) value = file.ReadUInt24();
  else if constexpr (Bytes == 4) value = file.ReadUInt32();
  else value = file.ReadUInt64();
  values_[index] = value;
}

// The body of Read is visible in this source file alone, so a new combination of type and width
// needs its own line here or it will not link.
template class MP4IntegerPropertyOf<uint8_t, Integer8Property, 1>;
template class MP4IntegerPropertyOf<uint16_t, Integer16Property, 2>;
template class MP4IntegerPropertyOf<uint32_t, Integer24Property, 3>;
template class MP4IntegerPropertyOf<uint32_t, Integer32Property, 4>;
template class MP4IntegerPropertyOf<uint64_t, Integer64Property, 8>;

// Widths above 64 are read as 64 bits.
void MP4BitfieldProperty::Read(MP4File& file, uint32_t index) {
  if (implicit_) return;
  values_[index] = file.ReadBits(numBits_ > 64 ? 64 : numBits_);
}

void MP4Float32Property::Read(MP4File& file, uint32_t index) {
  if (implicit_) return;
  if (fixed16_) values_[index] = file.ReadFixed16();
  else if (fixed32_) values_[index] = file.ReadFixed32();
  else values_[index] = file.ReadFloat();
}

// Takes eight bytes and rebuilds the double by copying its bits, which avoids reading an integer
// through a double pointer. The value is then kept with the precision of a float.
void MP4Float64Property::Read(MP4File& file, uint32_t index) {
  if (implicit_) return;
  const uint64_t bits = file.ReadUInt64();
  double d;
  std::memcpy(&d, &bits, sizeof d);
  values_[index] = static_cast<float>(d);
}

// Strings.

MP4StringProperty::MP4StringProperty(const char* name, bool useCountedFormat, bool useUnicode)
    : MP4Property(name), countedFormat_(useCountedFormat), unicode_(useUnicode) {
  // One absent entry, so that index 0 can be used without a call of SetCount.
  values_.Add(Value{});
}

// The least a value can take in the file: a lone count byte or a lone terminator is 8 bits, a
// fixed string its whole length. CheckRowsFit bounds the row count with it, so a figure too high
// would refuse good tables.
uint64_t MP4StringProperty::MinReadBits() const {
  if (implicit_) return 0;
  if (countedFormat_) return 8;
  if (fixedLength_) return uint64_t{fixedLength_} * 8;
  return 8;
}

// The counted format wins over a fixed length, and a string with neither runs to its terminator
// within ReadLimit. The entry is marked present last, once the read has succeeded.
void MP4StringProperty::Read(MP4File& file, uint32_t index) {
  if (implicit_) return;
  Value& value = values_[index];
  if (countedFormat_) {
    value.bytes = file.ReadCountedString(unicode_ ? 2 : 1, expandedCount_);
  } else if (fixedLength_ != 0) {
    // Asked before the string is made, so a length refused here costs no memory.
    file.CheckAvailable(fixedLength_);
    std::string bytes(fixedLength_, '\0');
    file.ReadBytes(reinterpret_cast<uint8_t*>(bytes.data()), fixedLength_);
    value.bytes = std::move(bytes);
  } else {
    value.bytes = file.ReadString(ReadLimit(file));
  }
  value.present = true;
}

// Null means absent, which differs from an empty string. The pointer is into the entry and lasts
// until that is changed or the column is resized.
const char* MP4StringProperty::GetValue(uint32_t index) const {
  const Value& value = values_[index];
  return value.present ? value.bytes.c_str() : nullptr;
}

uint32_t MP4StringProperty::GetValueLength(uint32_t index) const {
  const Value& value = values_[index];
  return value.present ? static_cast<uint32_t>(value.bytes.size()) : 0;
}

// With a fixed length the text is cut or filled with zeros, so for length 4 "abcdef" is kept as
// "abcd", and null gives four zero bytes that count as present. Without one, null makes the entry
// absent.
void MP4StringProperty::SetValue(const char* text, uint32_t index) {
  CheckWritable();
  Value& value = values_[index];
  if (fixedLength_ != 0) {
    value.bytes.assign(fixedLength_, '\0');
    if (text) std::memcpy(value.bytes.data(), text, std::min<size_t>(std::strlen(text), fixedLength_));
    value.present = true;
  } else if (text) {
    value.bytes = text;
    value.present = true;
  } else {
    value = Value{};
  }
}

// Bytes.

MP4BytesProperty::MP4BytesProperty(const char* name, uint32_t valueSize, uint32_t defaultValueSize)
    : MP4Property(name), defaultValueSize_(defaultValueSize) {
  Buffer buffer;
  if (valueSize) {
    buffer.present = true;
    buffer.data.assign(valueSize, 0);
  }
  sizes_.Add(valueSize);
  buffers_.Add(std::move(buffer));
}

// New entries get the default size but no buffer yet: Read takes the number of bytes for a row
// from sizes_. When shrinking, the loop does not run.
void MP4BytesProperty::SetCount(uint32_t count) {
  const uint32_t old = sizes_.Size();
  sizes_.Resize(count);
  buffers_.Resize(count);
  for (uint32_t i = old; i < count; ++i) sizes_[i] = defaultValueSize_;
}

// The size must be recorded beforehand, by the constructor, SetCount or SetValueSize. The old
// buffer is dropped first, so a failed read does not leave earlier contents; size 0 leaves the
// entry absent.
void MP4BytesProperty::Read(MP4File& file, uint32_t index) {
  if (implicit_) return;
  const uint32_t size = sizes_[index];
  Buffer& buffer = buffers_[index];
  buffer = Buffer{};
  if (size == 0) return;
  // Both checks come before the resize, so that a size claimed by the file is not allocated until
  // it has been compared with what is there.
  if (size > ReadLimit(file))
    throw MP4Error(0, "MP4BytesProperty::Read", "%s value size %u exceeds its atom", name_ ? name_ : "", size);
  file.CheckAvailable(size);
  buffer.data.resize(size);
  buffer.present = true;
  file.ReadBytes(buffer.data.data(), size);
}

void MP4BytesProperty::GetValue(const uint8_t** bytes, uint32_t* size, uint32_t index) const {
  const Buffer& buffer = buffers_[index];
  const uint32_t recorded = sizes_[index];
  if (bytes) *bytes = buffer.present ? buffer.data.data() : nullptr;
  // Never more bytes than the entry holds.
  if (size) *size = buffer.present ? std::min<uint32_t>(recorded, static_cast<uint32_t>(buffer.data.size())) : 0;
}

// A fixed-size property overwrites the front of its buffer and keeps the rest: 3 bytes into a size
// of 8 change bytes 0 to 2. Otherwise the value is replaced whole; null makes it absent with size
// 0.
void MP4BytesProperty::SetValue(const uint8_t* bytes, uint32_t size, uint32_t index) {
  CheckWritable();
  Buffer& buffer = buffers_[index];
  if (fixedValueSize_ != 0) {
    if (size > fixedValueSize_) {
      throw MP4Error(0, "MP4BytesProperty::SetValue", "%s.%s value size %d exceeds fixed value size %d",
                     parentAtom_ ? parentAtom_->GetType() : "", name_ ? name_ : "", static_cast<int>(size),
                     static_cast<int>(fixedValueSize_));
    }
    if (!buffer.present) {
      buffer.present = true;
      buffer.data.assign(fixedValueSize_, 0);
      sizes_[index] = fixedValueSize_;
    }
    if (bytes) std::memcpy(buffer.data.data(), bytes, size);
    return;
  }
  buffer = Buffer{};
  if (bytes) {
    buffer.present = true;
    buffer.data.assign(bytes, bytes + size);
    sizes_[index] = size;
  } else {
    sizes_[index] = 0;
  }
}

// Records how much the next Read takes. An absent buffer is not created here, so until that read
// the recorded size can exceed the bytes held, which GetValue allows for.
void MP4BytesProperty::SetValueSize(uint32_t size, uint32_t index) {
  if (fixedValueSize_ != 0)
    throw MP4Error(0, "MP4BytesProperty::SetValueSize", "can't change size of fixed sized property");
  Buffer& buffer = buffers_[index];
  if (buffer.present) {
    // A size from the file is not allocated ahead of its read: a held buffer
    // grows only by a short field's worth, otherwise the read fills it anew.
    if (size > buffer.data.size() && size > kShortFieldAllowance) buffer = Buffer{};
    else buffer.data.resize(size);
  }
  sizes_[index] = size;
}

// Tables.

MP4TableProperty::MP4TableProperty(const char* name, MP4IntegerProperty* countProperty)
    : MP4Property(name), countProperty_(countProperty) {
  // Locks the count against direct writes; SetCount lifts the lock for its own write and puts the
  // former state back.
  if (countProperty_) countProperty_->SetReadOnly(true);
}

MP4TableProperty::~MP4TableProperty() {
  for (MP4Property* column : columns_) delete column;
}

void MP4TableProperty::SetParentAtom(MP4Atom* atom) {
  parentAtom_ = atom;
  for (MP4Property* column : columns_) column->SetParentAtom(atom);
}

uint32_t MP4TableProperty::GetCount() const {
  return countProperty_ ? static_cast<uint32_t>(countProperty_->GetValue(0)) : 0;
}

// Changes the count field alone. The columns keep their lengths, which is why Dump compares the
// row with each column's own count.
void MP4TableProperty::SetCount(uint32_t count) {
  if (!countProperty_) return;
  const bool readOnly = countProperty_->IsReadOnly();
  countProperty_->SetReadOnly(false);
  countProperty_->SetValue(count, 0);
  countProperty_->SetReadOnly(readOnly);
}

// The table takes ownership and deletes the column in its destructor. The column is emptied
// because a fresh one may hold an entry already, as strings and bytes do.
void MP4TableProperty::AddProperty(MP4Property* column) {
  columns_.Add(column);
  column->SetParentAtom(parentAtom_);
  column->SetCount(0);
}

// Does not touch the row count, unlike AddProperty: an MP4StoredIntegerColumn brings its rows with
// it and raises on SetCount. The old column is deleted, so pointers taken to it earlier must not
// be used afterwards.
void MP4TableProperty::ReplaceColumn(uint32_t index, MP4Property* column) {
  delete columns_[index];
  columns_[index] = column;
  column->SetParentAtom(parentAtom_);
}

// Rounds the smallest possible row up to whole bytes, at least one, so the count is bounded even
// if the columns need no bits. Two 32-bit columns make 8 bytes, and a count of 1000 needs 8000:
// with 7000 left it raises. The count is widened first, since a 32-bit product could wrap.
void MP4TableProperty::CheckRowsFit(const MP4File& file) const {
  const uint32_t count = GetCount();
  uint64_t rowBits = 0;
  for (MP4Property* column : columns_) rowBits += column->MinReadBits();
  const uint64_t rowBytes = std::max<uint64_t>((rowBits + 7) / 8, 1);
  const uint64_t position = file.GetPosition();
  const uint64_t end = parentAtom_ ? parentAtom_->GetEnd() : file.GetSize();
  const uint64_t room = end > position ? end - position : 0;
  if (uint64_t{count} * rowBytes > room) {
    throw MP4Error(0, "MP4TableProperty::Read", "%s count %u exceeds its atom", name_ ? name_ : "", count);
  }
}

void MP4TableProperty::Read(MP4File& file, uint32_t) {
  if (implicit_ || columns_.Empty()) return;
  const uint32_t count = GetCount();
  // Rows are sized from a count in the file: they must fit in what the
  // atom holds before any column is sized.
  CheckRowsFit(file);
  // The charge is made once for the table, however many string or bytes columns it has; a table of
  // other columns is not charged here.
  for (MP4Property* column : columns_) {
    const MP4PropertyType type = column->GetType();
    if (type == StringProperty || type == BytesProperty) {
      file.AddToObjectBudget(count);  // one string or buffer per row
      break;
    }
  }
  for (MP4Property* column : columns_) column->SetCount(count);
  for (uint32_t i = 0; i < count; ++i) ReadEntry(file, i);
}

void MP4TableProperty::ReadEntry(MP4File& file, uint32_t index) {
  for (MP4Property* column : columns_) column->Read(file, index);
}

void MP4TableProperty::Dump(FILE* file, uint8_t indent, bool dumpImplicits, uint32_t) {
  if (implicit_) return;
  const uint32_t count = GetCount();
  for (uint32_t i = 0; i < count; ++i)
    for (MP4Property* column : columns_)
      if (i < column->GetCount()) column->Dump(file, static_cast<uint8_t>(indent + 1), dumpImplicits, i);
}

// The first part of the path names the table, perhaps with a row, and the rest a column:
// "entries[2].size" stores 2 in index and answers with the size column. A row at or past the count
// fails, as does a row without a column. With no row given, index is left as it was.
bool MP4TableProperty::FindProperty(const char* path, MP4Property** property, uint32_t* index) {
  if (!path || !MP4NameFirstMatches(name_, path)) return false;
  uint32_t entry = 0;
  const bool hasIndex = MP4NameFirstIndex(path, &entry);
  if (hasIndex) {
    if (entry >= GetCount()) return false;
    if (index) *index = entry;
  }
  const char* rest = MP4NameAfterFirst(path);
  if (!rest) {
    if (hasIndex) return false;
    if (property) *property = this;
    return true;
  }
  for (MP4Property* column : columns_)
    if (column->FindProperty(rest, property, index)) return true;
  return false;
}

// The row's length must be read and passed on before its bytes, as the second column cannot tell
// how much to take. The casts rely on the column order: an integer first, then bytes.
void SizeTableProperty::ReadEntry(MP4File& file, uint32_t index) {
  if (columns_.Size() < 2) return MP4TableProperty::ReadEntry(file, index);
  columns_[0]->Read(file, index);
  const uint64_t length = static_cast<MP4IntegerProperty*>(columns_[0])->GetValue(index);
  static_cast<MP4BytesProperty*>(columns_[1])->SetValueSize(static_cast<uint32_t>(length), index);
  columns_[1]->Read(file, index);
}

void MP4CreatorTableProperty::ReadEntry(MP4File& file, uint32_t index) {
  if (columns_.Size() < 4) return MP4TableProperty::ReadEntry(file, index);
  columns_[0]->Read(file, index);
  columns_[1]->Read(file, index);
  // The flag in the second column decides how the fourth is decoded, so it must be read first.
  // SetUnicode acts on the whole column, hence the call for each row. The casts need an integer in
  // column 1 and a string in column 3.
  const bool utf8 = static_cast<MP4IntegerProperty*>(columns_[1])->GetValue(index) != 0;
  static_cast<MP4StringProperty*>(columns_[3])->SetUnicode(!utf8);
  columns_[2]->Read(file, index);
  columns_[3]->Read(file, index);
}

}  // namespace vorlan::mp4
