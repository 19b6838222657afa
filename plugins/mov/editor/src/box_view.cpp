/*
 * Reads and writes the size-and-type layout of boxes over plain byte buffers. childBoxes lists one
 * level of a span, and a caller goes deeper by passing a child's body() and end() back in. For
 * writing, Output::open leaves a zero size that close fills in once the box's last byte has been
 * appended.
 */
#include "box_view.h"

namespace vorlan::moveditor {

// Bytes outside printable ASCII turn into '?', so 0xA96E616D reads "?nam" in an error text.
std::string codeText(uint32_t c) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) {
    const char ch = char(c >> (24 - 8 * i));
    text[size_t(i)] = ch >= 0x20 && ch < 0x7F ? ch : '?';
  }
  return text;
}

void putBe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void putBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
void putBe64(uint8_t* p, uint64_t v) {
  putBe32(p, uint32_t(v >> 32));
  putBe32(p + 4, uint32_t(v));
}

std::vector<Box> childBoxes(const std::vector<uint8_t>& bytes, size_t begin, size_t end) {
  if (end > bytes.size() || begin > end) throw EditError("box span past the movie box");
  std::vector<Box> boxes;
  size_t at = begin;
  while (end - at >= 8) {
    Box box;
    box.offset = at;
    box.type = be32(&bytes[at + 4]);
    uint64_t size = be32(&bytes[at]);
    // A size of 1 means that the real size follows the type in 64 bits, which makes the header 16
    // bytes.
    if (size == 1) {
      if (end - at < 16) throw EditError("box " + codeText(box.type) + " cut short in its 64-bit size");
      size = be64(&bytes[at + 8]);
      box.header = 16;
    }
    if (size == 0) {
      // QuickTime ends some lists with a 4-byte zero; a zero size with a type
      // is a box that claims the rest of the file.
      if (box.type == 0) break;
      throw EditError("read atom failed: atom size - 0, atom type - " + codeText(box.type) + ", atom pos - " +
                      std::to_string(at));
    }
    // Comparing with the bytes left, not with at + size, keeps a huge 64-bit size from wrapping
    // round. It also keeps at from passing end, which the loop's subtraction relies on.
    if (size < box.header || size > end - at)
      throw EditError("atom " + codeText(box.type) + " of size " + std::to_string(size) + " at " +
                      std::to_string(at) + " runs past its parent");
    box.size = size_t(size);
    boxes.push_back(box);
    at += box.size;
  }
  return boxes;
}

void Output::u16(uint16_t v) {
  uint8_t b[2];
  putBe16(b, v);
  append(b, 2);
}
void Output::u32(uint32_t v) {
  uint8_t b[4];
  putBe32(b, v);
  append(b, 4);
}
size_t Output::open(uint32_t type) {
  const size_t start = bytes.size();
  u32(0);
  u32(type);
  return start;
}
void Output::close(size_t start) {
  // The size counts the header too: two bytes of content give 10.
  const size_t n = bytes.size() - start;
  if (n > 0xFFFFFFFFu) throw EditError("box larger than 4 GiB");
  putBe32(&bytes[start], uint32_t(n));
}

}  // namespace vorlan::moveditor
