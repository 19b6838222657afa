#pragma once
// The box model: a box is a MovAtom of typed big-endian fields (Property)
// and child boxes, written depth-first through a Writer. A box knows its
// size while it is built, so it must be complete before it joins a parent.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trv/glue/file_writer.h"

namespace vorlan::movbox {

// A four-character code as the big-endian number of its characters.
constexpr uint32_t fourCC(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint32_t(uint8_t(t[3]));
}
std::string fourCCText(uint32_t code);

// A sample's bytes that a track does not copy into its chunk buffer: a run
// of an open file from `offset` on, copied from file to file without being
// read, or (without a file) bytes in memory that `owner` keeps alive until
// they are written.
struct SampleSource {
  int descriptor = -1;
  uint64_t offset = 0;
  const uint8_t* bytes = nullptr;
  std::shared_ptr<const void> owner;
  trv::FileIdentity identity;  // of the descriptor's file, when known
};

// The byte sink the boxes write through.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual bool write(const void* data, uint32_t size) = 0;
  // Writes `length` bytes of the open file from `offset` at the position;
  // this one reads them into memory, a file's writer copies file to file.
  // `source`: the file's identity when the caller knows it.
  virtual bool copyFrom(int descriptor, uint64_t offset, uint64_t length, const trv::FileIdentity* source = nullptr);
  virtual int64_t position() = 0;
  // The end of the data written so far.
  virtual int64_t end() = 0;
  virtual void seek(int64_t position) = 0;
  virtual bool seekToEnd() = 0;
  // Declares where the data ends and moves there.
  virtual void setEnd(int64_t position) = 0;
};

enum class Kind : uint8_t {
  U8 = 0, I16 = 1, U16 = 2, I32 = 3, U32 = 4, U64 = 5, Fix16 = 6, Fix30 = 7, Bytes = 8,
  Bcd16 = 9, Bcd8 = 10, Name32 = 11, F64 = 12, U64Double = 13,
};

// One named field; the name documents the field and is never written.
class Property {
 public:
  Property(Kind kind, uint64_t value, const char* name) : kind_(kind), integer_(value), name_(name) {}
  Property(Kind kind, double value, const char* name) : kind_(kind), real_(value), name_(name) {}
  Property(const void* data, uint32_t length, const char* name)
      : kind_(Kind::Bytes), data_(data), length_(length), name_(name) {}
  Property(std::string text, const char* name) : kind_(Kind::Name32), text_(std::move(text)), name_(name) {}

  uint32_t size() const;
  bool write(Writer& writer) const;
  // Replaces the value of an integer field of the same width.
  void setInt(uint64_t value) { integer_ = value; }
  uint64_t intValue() const { return integer_; }
  // How a Name32 field holds its text: QuickTime's form (the byte 31, then
  // the text), a count of the text's bytes then the text, or the text with
  // a terminating zero. At most 31 bytes of text in each.
  enum class NameForm : uint8_t { QuickTime, Counted, Terminated };
  void setNameForm(NameForm form) { nameForm_ = form; }
  Kind kind() const { return kind_; }
  const char* name() const { return name_; }

 private:
  Kind kind_;
  uint64_t integer_ = 0;
  double real_ = 0;
  const void* data_ = nullptr;
  uint32_t length_ = 0;
  std::string text_;
  NameForm nameForm_ = NameForm::QuickTime;
  const char* name_;
};
using PropertyPtr = std::shared_ptr<Property>;

class MovAtom;
using AtomPtr = std::shared_ptr<MovAtom>;

class MovAtom {
 public:
  MovAtom() = default;
  explicit MovAtom(uint32_t type) { add(Kind::I32, type, "Type"); }
  virtual ~MovAtom() = default;
  MovAtom(const MovAtom&) = delete;
  MovAtom& operator=(const MovAtom&) = delete;

  virtual uint32_t getSize() const { return size_; }
  virtual bool addProperty(PropertyPtr property);
  virtual bool addChild(AtomPtr child);
  virtual bool write(Writer& writer);

  // Shorthands that add one field and return it.
  PropertyPtr add(Kind kind, uint64_t value, const char* name);
  PropertyPtr addReal(Kind kind, double value, const char* name);
  PropertyPtr addBytes(const void* data, uint32_t length, const char* name);
  PropertyPtr addName32(const std::string& text, const char* name);
  // "Version" and the three flag bytes.
  void addVersionFlags(uint8_t version, uint32_t flags);

  const std::vector<AtomPtr>& children() const { return children_; }
  const std::vector<PropertyPtr>& properties() const { return properties_; }

 protected:
  bool writeContents(Writer& writer);

 private:
  std::vector<PropertyPtr> properties_;
  std::vector<AtomPtr> children_;
  uint32_t size_ = 4;
};

// A box that only carries its type and the fields a builder adds.
AtomPtr makeBox(uint32_t type);

// Writes a big-endian integer of `bytes` bytes at the writer's position.
bool writeBE(Writer& writer, uint64_t value, uint32_t bytes);
// Seeks, then writes a big-endian integer.
bool writeBEAt(Writer& writer, int64_t position, uint64_t value, uint32_t bytes);

}  // namespace vorlan::movbox
