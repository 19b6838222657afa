#pragma once
// Typed fields of atoms and descriptors. Every property holds an array of
// values: one for a field that stands in an atom, one per entry for a column
// of a table.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vorlan/mp4/mp4_array.h"

namespace vorlan::mp4 {

class MP4Atom;
class MP4File;

enum MP4PropertyType {
  Integer8Property = 0,
  Integer16Property = 1,
  Integer24Property = 2,
  Integer32Property = 3,
  Integer64Property = 4,
  Float32Property = 5,
  Float64Property = 6,
  StringProperty = 7,
  BytesProperty = 8,
  TableProperty = 9,
  DescriptorProperty = 10,
};

class MP4Property {
 public:
  explicit MP4Property(const char* name) : name_(name) {}
  virtual ~MP4Property() = default;
  MP4Property(const MP4Property&) = delete;
  MP4Property& operator=(const MP4Property&) = delete;

  virtual void SetParentAtom(MP4Atom* atom) { parentAtom_ = atom; }
  virtual MP4PropertyType GetType() const = 0;
  virtual uint32_t GetCount() const = 0;
  virtual void SetCount(uint32_t count) = 0;
  virtual void Generate() {}
  virtual void Read(MP4File& file, uint32_t index) = 0;
  virtual void Dump(FILE* file, uint8_t indent, bool dumpImplicits, uint32_t index);
  virtual bool FindProperty(const char* path, MP4Property** property, uint32_t* index);
  // The fewest bits one value takes in the file (bounds table counts).
  virtual uint64_t MinReadBits() const { return 0; }

  const char* GetName() const { return name_; }
  MP4Atom* GetParentAtom() const { return parentAtom_; }
  bool IsReadOnly() const { return readOnly_; }
  void SetReadOnly(bool flag = true) { readOnly_ = flag; }
  bool IsImplicit() const { return implicit_; }
  void SetImplicit(bool flag = true) { implicit_ = flag; }

 protected:
  void CheckWritable() const;
  // Bytes a variable-length value may take from the position: the rest of
  // the parent atom, at least 64 KiB (short fixed fields may run past it).
  uint64_t ReadLimit(const MP4File& file) const;

  MP4Atom* parentAtom_ = nullptr;
  const char* name_;
  bool readOnly_ = false;
  bool implicit_ = false;
};

class MP4IntegerProperty : public MP4Property {
 public:
  using MP4Property::MP4Property;
  virtual uint64_t GetValue(uint32_t index = 0) const = 0;
  virtual void SetValue(uint64_t value, uint32_t index = 0) = 0;
};

template <typename T, MP4PropertyType Code, int Bytes>
class MP4IntegerPropertyOf : public MP4IntegerProperty {
 public:
  explicit MP4IntegerPropertyOf(const char* name) : MP4IntegerProperty(name) { values_.Add(0); }
  MP4PropertyType GetType() const override { return Code; }
  uint32_t GetCount() const override { return values_.Size(); }
  void SetCount(uint32_t count) override { values_.Resize(count); }
  void Read(MP4File& file, uint32_t index) override;
  uint64_t GetValue(uint32_t index = 0) const override { return values_[index]; }
  void SetValue(uint64_t value, uint32_t index = 0) override {
    CheckWritable();
    values_[index] = static_cast<T>(value);
  }
  uint64_t MinReadBits() const override { return implicit_ ? 0 : Bytes * 8; }
  const MP4Array<T>& Values() const { return values_; }

 protected:
  MP4Array<T> values_;
};

using MP4Integer8Property = MP4IntegerPropertyOf<uint8_t, Integer8Property, 1>;
using MP4Integer16Property = MP4IntegerPropertyOf<uint16_t, Integer16Property, 2>;
using MP4Integer24Property = MP4IntegerPropertyOf<uint32_t, Integer24Property, 3>;
using MP4Integer32Property = MP4IntegerPropertyOf<uint32_t, Integer32Property, 4>;
using MP4Integer64Property = MP4IntegerPropertyOf<uint64_t, Integer64Property, 8>;

class MP4BitfieldProperty : public MP4Integer64Property {
 public:
  MP4BitfieldProperty(const char* name, uint8_t numBits) : MP4Integer64Property(name), numBits_(numBits) {}
  void Read(MP4File& file, uint32_t index) override;
  uint64_t MinReadBits() const override { return implicit_ ? 0 : numBits_; }
  uint8_t GetNumBits() const { return numBits_; }
  void SetNumBits(uint8_t numBits) { numBits_ = numBits; }

 private:
  uint8_t numBits_;
};

class MP4FloatProperty : public MP4Property {
 public:
  explicit MP4FloatProperty(const char* name) : MP4Property(name) { values_.Add(0.0f); }
  uint32_t GetCount() const override { return values_.Size(); }
  void SetCount(uint32_t count) override { values_.Resize(count); }
  float GetValue(uint32_t index = 0) const { return values_[index]; }
  void SetValue(float value, uint32_t index = 0) {
    CheckWritable();
    values_[index] = value;
  }

 protected:
  MP4Array<float> values_;
};

class MP4Float32Property : public MP4FloatProperty {
 public:
  using MP4FloatProperty::MP4FloatProperty;
  MP4PropertyType GetType() const override { return Float32Property; }
  void Read(MP4File& file, uint32_t index) override;
  uint64_t MinReadBits() const override { return implicit_ ? 0 : fixed16_ ? 16 : 32; }
  void SetFixed16Format(bool flag = true) { fixed16_ = flag; }
  void SetFixed32Format(bool flag = true) { fixed32_ = flag; }
  bool IsFixed16Format() const { return fixed16_; }
  bool IsFixed32Format() const { return fixed32_; }

 private:
  bool fixed16_ = false;
  bool fixed32_ = false;
};

class MP4Float64Property : public MP4FloatProperty {
 public:
  using MP4FloatProperty::MP4FloatProperty;
  MP4PropertyType GetType() const override { return Float64Property; }
  void Read(MP4File& file, uint32_t index) override;
  uint64_t MinReadBits() const override { return implicit_ ? 0 : 64; }
};

class MP4StringProperty : public MP4Property {
 public:
  MP4StringProperty(const char* name, bool useCountedFormat = false, bool useUnicode = false);
  MP4PropertyType GetType() const override { return StringProperty; }
  uint32_t GetCount() const override { return values_.Size(); }
  void SetCount(uint32_t count) override { values_.Resize(count); }
  void Read(MP4File& file, uint32_t index) override;
  uint64_t MinReadBits() const override;

  // Null when the entry holds no string. Unicode values are the raw UTF-16
  // bytes of the file followed by one zero byte.
  const char* GetValue(uint32_t index = 0) const;
  // Bytes of the value without the added zero (0 for no string).
  uint32_t GetValueLength(uint32_t index = 0) const;
  void SetValue(const char* text, uint32_t index = 0);
  void SetFixedLength(uint32_t length) { fixedLength_ = length; }
  void SetCountedFormat(bool flag) { countedFormat_ = flag; }
  void SetUnicode(bool flag) { unicode_ = flag; }
  void SetExpandedCountedFormat(bool flag) { expandedCount_ = flag; }
  bool IsUnicode() const { return unicode_; }

 private:
  struct Value {
    bool present = false;
    std::string bytes;
  };
  bool countedFormat_;
  bool expandedCount_ = false;
  bool unicode_;
  uint32_t fixedLength_ = 0;
  MP4Array<Value> values_;
};

class MP4BytesProperty : public MP4Property {
 public:
  MP4BytesProperty(const char* name, uint32_t valueSize = 0, uint32_t defaultValueSize = 0);
  MP4PropertyType GetType() const override { return BytesProperty; }
  uint32_t GetCount() const override { return sizes_.Size(); }
  void SetCount(uint32_t count) override;
  void Read(MP4File& file, uint32_t index) override;
  uint64_t MinReadBits() const override { return implicit_ ? 0 : uint64_t{defaultValueSize_} * 8; }

  // The buffer (null when the entry holds none) and its recorded size.
  void GetValue(const uint8_t** bytes, uint32_t* size, uint32_t index = 0) const;
  uint32_t GetValueSize(uint32_t index = 0) const { return sizes_[index]; }
  void SetValue(const uint8_t* bytes, uint32_t size, uint32_t index = 0);
  void SetValueSize(uint32_t size, uint32_t index = 0);
  void SetFixedSize(uint32_t size) { fixedValueSize_ = size; }

 private:
  struct Buffer {
    bool present = false;
    std::vector<uint8_t> data;
  };
  uint32_t fixedValueSize_ = 0;
  uint32_t defaultValueSize_;
  MP4Array<uint32_t> sizes_;
  MP4Array<Buffer> buffers_;
};

class MP4TableProperty : public MP4Property {
 public:
  MP4TableProperty(const char* name, MP4IntegerProperty* countProperty);
  ~MP4TableProperty() override;
  void SetParentAtom(MP4Atom* atom) override;
  MP4PropertyType GetType() const override { return TableProperty; }
  uint32_t GetCount() const override;
  void SetCount(uint32_t count) override;
  void Read(MP4File& file, uint32_t index) override;
  void Dump(FILE* file, uint8_t indent, bool dumpImplicits, uint32_t index) override;
  bool FindProperty(const char* path, MP4Property** property, uint32_t* index) override;
  virtual void ReadEntry(MP4File& file, uint32_t index);

  void AddProperty(MP4Property* column);
  // Takes column in place of the one at index (which is deleted).
  void ReplaceColumn(uint32_t index, MP4Property* column);
  // Raises when the rows the count gives run past the parent atom from the
  // file's position.
  void CheckRowsFit(const MP4File& file) const;
  uint32_t GetNumberOfColumns() const { return columns_.Size(); }
  MP4Property* GetColumn(uint32_t index) const { return columns_[index]; }
  MP4IntegerProperty* GetCountProperty() const { return countProperty_; }

 protected:
  MP4IntegerProperty* countProperty_;
  MP4Array<MP4Property*> columns_;
};

// Rows of a length column and a bytes column sized by it (avcC parameter sets).
class SizeTableProperty : public MP4TableProperty {
 public:
  using MP4TableProperty::MP4TableProperty;
  void ReadEntry(MP4File& file, uint32_t index) override;
};

// Rows of the creator descriptor: the name's character width follows the
// UTF-8 flag of its row.
class MP4CreatorTableProperty : public MP4TableProperty {
 public:
  using MP4TableProperty::MP4TableProperty;
  void ReadEntry(MP4File& file, uint32_t index) override;
};

}  // namespace vorlan::mp4
