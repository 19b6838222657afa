#pragma once
// MPEG-4 systems descriptors (tagged, length-prefixed, nesting records) of
// the "esds" and "iods" atoms, held by descriptor-valued properties.
#include <cstdint>

#include "vorlan/mp4/mp4_property.h"

namespace vorlan::mp4 {

struct DescriptorClass;

class MP4Descriptor {
 public:
  // A descriptor of the class the factory gives for the tag.
  MP4Descriptor(uint8_t tag, const DescriptorClass* cls);
  virtual ~MP4Descriptor();
  MP4Descriptor(const MP4Descriptor&) = delete;
  MP4Descriptor& operator=(const MP4Descriptor&) = delete;

  virtual void Generate();
  virtual void Read(MP4File& file);
  virtual void Dump(FILE* file, uint8_t indent, bool dumpImplicits);
  virtual void Mutate();

  void AddProperty(MP4Property* property);
  void SetParentAtom(MP4Atom* atom);
  void ReadHeader(MP4File& file);
  void ReadProperties(MP4File& file, uint32_t first = 0, uint32_t count = UINT32_MAX);
  bool FindProperty(const char* path, MP4Property** property, uint32_t* index);
  void SetTag(uint8_t tag) { tag_ = tag; }
  void SetReadMutate(uint32_t index) { readMutatePoint_ = index; }

  uint8_t GetTag() const { return tag_; }
  uint64_t GetStart() const { return start_; }
  uint32_t GetSize() const { return size_; }
  uint32_t GetNumberOfProperties() const { return properties_.Size(); }
  MP4Property* GetProperty(uint32_t index) const { return properties_[index]; }
  MP4Property* FindOwnProperty(const char* name) const;
  // The class name ("MP4ESDescriptor", ...), for diagnostics and tests.
  const char* GetClassName() const;

 private:
  void ReadDataSized(MP4File& file, const char* bytesName, uint32_t fixedPart);

  MP4Atom* parentAtom_ = nullptr;
  uint8_t tag_;
  uint64_t start_ = 0;
  uint32_t size_ = 0;
  MP4Array<MP4Property*> properties_;
  uint32_t readMutatePoint_ = 0;
  const DescriptorClass* class_;
};

class MP4DescriptorProperty : public MP4Property {
 public:
  MP4DescriptorProperty(const char* name, uint8_t tagsStart, uint8_t tagsEnd = 0, bool mandatory = false,
                        bool onlyOne = false);
  ~MP4DescriptorProperty() override;
  void SetParentAtom(MP4Atom* atom) override;
  MP4PropertyType GetType() const override { return DescriptorProperty; }
  uint32_t GetCount() const override { return descriptors_.Size(); }
  void SetCount(uint32_t count) override;
  void Generate() override;
  void Read(MP4File& file, uint32_t index) override;
  void Dump(FILE* file, uint8_t indent, bool dumpImplicits, uint32_t index) override;
  bool FindProperty(const char* path, MP4Property** property, uint32_t* index) override;
  virtual MP4Descriptor* CreateDescriptor(uint8_t tag);

  void SetSizeLimit(uint64_t limit) { sizeLimit_ = limit; }
  MP4Descriptor* AddDescriptor(uint8_t tag);
  bool FindContainedProperty(const char* path, MP4Property** property, uint32_t* index);
  MP4Descriptor* GetDescriptor(uint32_t index) const { return descriptors_[index]; }

 private:
  uint8_t tagsStart_;
  uint8_t tagsEnd_;
  uint64_t sizeLimit_ = 0;
  bool mandatory_;
  bool onlyOne_;
  MP4Array<MP4Descriptor*> descriptors_;
};

class MP4QosQualifierProperty : public MP4DescriptorProperty {
 public:
  using MP4DescriptorProperty::MP4DescriptorProperty;
  MP4Descriptor* CreateDescriptor(uint8_t tag) override;
};

// The descriptor of a tag as an ordinary descriptor list makes it (null for
// tags no list accepts), and as the QoS qualifier list makes it.
MP4Descriptor* MP4CreateDescriptor(uint8_t tag);
MP4Descriptor* MP4CreateQosQualifier(uint8_t tag);

}  // namespace vorlan::mp4
