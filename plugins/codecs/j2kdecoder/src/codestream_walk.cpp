#include "codestream_walk.h"

#include <cstring>

namespace trv::codecs {
namespace {

constexpr uint16_t kSoc = 0xFF4F, kSot = 0xFF90, kSod = 0xFF93, kEoc = 0xFFD9;

uint16_t read16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t read32(const uint8_t* p) { return (uint32_t(read16(p)) << 16) | read16(p + 2); }

// The end of a tile-part whose Psot is 0: it runs to the EOC. Coded data
// never holds FF followed by a byte above 8F, so the first FF D9 is it.
size_t findEoc(const uint8_t* data, size_t from, size_t size) {
  for (size_t i = from; i + 1 < size; ++i)
    if (data[i] == 0xFF && data[i + 1] == 0xD9) return i + 2;
  return 0;
}

}  // namespace

size_t codestreamLength(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 4 || read16(data) != kSoc) return 0;
  size_t at = 2;
  bool sawTilePart = false;
  while (at + 2 <= size) {
    const uint16_t marker = read16(data + at);
    if (marker == kEoc) return sawTilePart ? at + 2 : 0;
    if ((marker & 0xFF00) != 0xFF00 || marker == kSod || marker == kSoc) return 0;
    if (at + 4 > size) return 0;
    const size_t segment = read16(data + at + 2);
    if (segment < 2 || at + 2 + segment > size) return 0;
    if (marker != kSot) {
      at += 2 + segment;
      continue;
    }
    // SOT: Lsot 10, Isot, Psot (the tile-part's length from the SOT on).
    if (segment != 10) return 0;
    const uint32_t tilePart = read32(data + at + 6);
    sawTilePart = true;
    if (tilePart == 0) return findEoc(data, at + 12, size);
    if (tilePart < 14 || tilePart > size - at) return 0;
    at += tilePart;
  }
  return 0;
}

namespace {

// The enumerated colour space of the first colour ('colr') box of a JP2
// header box's contents, 0 when there is none.
uint32_t enumeratedColourSpace(const uint8_t* data, size_t size) {
  for (size_t at = 0; at + 8 <= size;) {
    const size_t box = read32(data + at);
    if (box < 8 || box > size - at) return 0;
    if (std::memcmp(data + at + 4, "colr", 4) == 0) return box >= 15 && data[at + 8] == 1 ? read32(data + at + 11) : 0;
    at += box;
  }
  return 0;
}

}  // namespace

CodedPicture findCodedPicture(const uint8_t* data, size_t size) {
  static constexpr uint8_t kSignature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  CodedPicture picture;
  if (data == nullptr) return picture;
  if (size < sizeof(kSignature) || std::memcmp(data, kSignature, sizeof(kSignature)) != 0) {
    picture.length = picture.consumed = codestreamLength(data, size);
    return picture;
  }
  // JP2 boxes: 32-bit length (1: a 64-bit length follows; 0: to the end) and type.
  size_t at = 0;
  while (at + 8 <= size) {
    uint64_t box = read32(data + at);
    size_t header = 8;
    if (box == 1) {
      if (at + 16 > size) return picture;
      box = (uint64_t(read32(data + at + 8)) << 32) | read32(data + at + 12);
      header = 16;
    } else if (box == 0) {
      box = size - at;
    }
    if (box < header || box > size - at) return picture;
    if (std::memcmp(data + at + 4, "jp2h", 4) == 0)
      picture.colourSpace = enumeratedColourSpace(data + at + header, size_t(box) - header);
    if (std::memcmp(data + at + 4, "jp2c", 4) == 0) {
      const size_t length = codestreamLength(data + at + header, size_t(box) - header);
      if (length == 0) return picture;
      picture.start = at + header;
      picture.length = length;
      picture.consumed = at + size_t(box);
      return picture;
    }
    at += size_t(box);
  }
  return picture;
}

}  // namespace trv::codecs
