/*
 * Builds boxes from typed fields and child boxes and serialises them big-endian through a Writer.
 * Each field or child added raises the box's running size; writing then emits that size, the
 * fields in the order added, and the children, recursively. The size starts at 4 for its own
 * field, so a box with only a type counts 8 bytes.
 */
#include "vorlan/movbox/atom.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace vorlan::movbox {

std::string fourCCText(uint32_t code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[size_t(i)] = char((code >> (24 - 8 * i)) & 0xFF);
  return text;
}

namespace {

void putBE(uint8_t* out, uint64_t value, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) out[i] = uint8_t(value >> (8 * (bytes - 1 - i)));
}

// Shifts the whole part up and truncates the fraction: 1.5 with 16 fraction bits gives 0x10000 +
// 0x8000 = 0x18000.
uint32_t fixed(double value, int fractionBits) {
  const double magnitude = std::fabs(value);
  const double whole = std::floor(magnitude);
  return (uint32_t(whole) << fractionBits) + uint32_t((magnitude - whole) * double(1u << fractionBits));
}

// Packs the lowest decimal digits, one per nibble: 1234 with 4 digits becomes 0x1234, and 12345
// keeps only 0x2345.
uint32_t bcd(uint64_t value, int digits) {
  uint32_t out = 0;
  for (int i = 0; i < digits; ++i) {
    out |= uint32_t(value % 10) << (4 * i);
    value /= 10;
  }
  return out;
}

}  // namespace

uint32_t Property::size() const {
  switch (kind_) {
    case Kind::U8: case Kind::Bcd8: return 1;
    case Kind::I16: case Kind::U16: case Kind::Bcd16: return 2;
    case Kind::I32: case Kind::U32: case Kind::Fix16: case Kind::Fix30: return 4;
    case Kind::U64: case Kind::F64: case Kind::U64Double: return 8;
    case Kind::Bytes: return length_;
    case Kind::Name32: return 32;
  }
  return 0;
}

bool Writer::copyFrom(int descriptor, uint64_t offset, uint64_t length, const trv::FileIdentity*) {
  std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(length, 1u << 20)));
  while (length > 0) {
    // pread leaves the descriptor's own file position alone. An interrupted read is retried, while
    // end of file before length counts as failure, with the bytes copied so far already written.
    const ssize_t n = ::pread(descriptor, buffer.data(), size_t(std::min<uint64_t>(length, buffer.size())), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !write(buffer.data(), uint32_t(n))) return false;
    offset += uint64_t(n);
    length -= uint64_t(n);
  }
  return true;
}

bool Property::write(Writer& writer) const {
  uint8_t out[32] = {};
  const uint32_t width = size();
  switch (kind_) {
    case Kind::Bytes:
      // The field holds only a pointer, so the caller's bytes must stay alive until the box is
      // written.
      return writer.write(data_, length_);
    case Kind::Name32: {
      // 31 leaves one of the 32 bytes for the leading byte or the terminating zero; the zeroed
      // buffer supplies the padding.
      const size_t length = std::min<size_t>(text_.size(), 31);
      if (nameForm_ == NameForm::Terminated) {
        std::memcpy(out, text_.data(), length);
        break;
      }
      out[0] = nameForm_ == NameForm::Counted ? uint8_t(length) : 31;
      std::memcpy(out + 1, text_.data(), length);
      break;
    }
    case Kind::Fix16: putBE(out, fixed(real_, 16), 4); break;
    case Kind::Fix30: putBE(out, fixed(real_, 30), 4); break;
    case Kind::F64: {
      uint64_t bits = 0;
      std::memcpy(&bits, &real_, 8);
      putBE(out, bits, 8);
      break;
    }
    case Kind::Bcd16: putBE(out, bcd(integer_, 4), 2); break;
    case Kind::Bcd8: putBE(out, bcd(integer_, 2), 1); break;
    // Keeps the low bytes, so a negative value converted to 64 bits still comes out as two's
    // complement at the field's width.
    default: putBE(out, integer_, width); break;
  }
  return writer.write(out, width);
}

bool MovAtom::addProperty(PropertyPtr property) {
  size_ += property->size();
  properties_.push_back(std::move(property));
  return true;
}

bool MovAtom::addChild(AtomPtr child) {
  // The child's size is read once, here; fields it gains later would not reach the parent's total.
  size_ += child->getSize();
  children_.push_back(std::move(child));
  return true;
}

// Each write is called before ok is tested, so one failure does not skip the later fields but
// still makes the result false. getSize is virtual, so a box that overrides it puts its own figure
// in the header.
bool MovAtom::writeContents(Writer& writer) {
  bool ok = writeBE(writer, getSize(), 4);
  for (const auto& property : properties_) ok = property->write(writer) && ok;
  for (const auto& child : children_) ok = child->write(writer) && ok;
  return ok;
}

bool MovAtom::write(Writer& writer) { return writeContents(writer); }

PropertyPtr MovAtom::add(Kind kind, uint64_t value, const char* name) {
  auto property = std::make_shared<Property>(kind, value, name);
  addProperty(property);
  return property;
}

PropertyPtr MovAtom::addReal(Kind kind, double value, const char* name) {
  auto property = std::make_shared<Property>(kind, value, name);
  addProperty(property);
  return property;
}

PropertyPtr MovAtom::addBytes(const void* data, uint32_t length, const char* name) {
  auto property = std::make_shared<Property>(data, length, name);
  addProperty(property);
  return property;
}

PropertyPtr MovAtom::addName32(const std::string& text, const char* name) {
  auto property = std::make_shared<Property>(text, name);
  addProperty(property);
  return property;
}

void MovAtom::addVersionFlags(uint8_t version, uint32_t flags) {
  add(Kind::U8, version, "Version");
  add(Kind::U8, (flags >> 16) & 0xFF, "1st_flag");
  add(Kind::U8, (flags >> 8) & 0xFF, "2nd_flag");
  add(Kind::U8, flags & 0xFF, "3rd_flag");
}

AtomPtr makeBox(uint32_t type) { return std::make_shared<MovAtom>(type); }

// bytes may be at most 8, the size of the buffer.
bool writeBE(Writer& writer, uint64_t value, uint32_t bytes) {
  uint8_t out[8];
  putBE(out, value, bytes);
  return writer.write(out, bytes);
}

// The position stays just after the integer, so a caller that goes on appending must seek back
// first.
bool writeBEAt(Writer& writer, int64_t position, uint64_t value, uint32_t bytes) {
  writer.seek(position);
  return writeBE(writer, value, bytes);
}

}  // namespace vorlan::movbox
