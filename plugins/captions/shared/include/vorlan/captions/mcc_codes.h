#pragma once
// The one-letter codes of MCC packet text, which stand for frequent byte
// runs (G to O: one to nine empty DTVCC triplets FA 00 00; P, Q, R: the
// null triplets FB/FC/FD 80 80; S: 96 69; T: 61 01; U: E1 00 00; Z: 00).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::captions {

struct MccCode {
  char letter;
  std::vector<uint8_t> bytes;
};
// Every code, in the order the writer tries them at each byte.
const std::vector<MccCode>& mccCodes();

// Expands packet text: each code letter becomes the hexadecimal text of its
// bytes, every other character is kept. With cutAncHeader, the first T
// drops what came before it and adds nothing, and the first S drops what
// came before it (the ANC header) and adds "9669".
std::string expandMccText(std::string_view text, bool cutAncHeader);
void expandMccText(std::string_view text, bool cutAncHeader, std::string& out);

// Pairs of hexadecimal digits as bytes; a pair with any other character, and
// a last single character, give 0x80.
std::vector<uint8_t> hexPairsToBytes(std::string_view text);
void hexPairsToBytes(std::string_view text, std::vector<uint8_t>& bytes);

// Lower-case hexadecimal text of bytes with the codes in place of the runs
// they stand for. A code always replaces whole bytes.
std::string compressMccBytes(const uint8_t* bytes, size_t size);
void compressMccBytes(const uint8_t* bytes, size_t size, std::string& text);
// Writes the text at out, which holds 2 x size characters; the end.
char* compressMccBytes(const uint8_t* bytes, size_t size, char* out);
// The same, also giving in hexAt (size entries) the offset from out of the
// text of each code or byte at its first byte (a byte outside the codes: its
// two digits), and -1 for the other bytes of a code.
char* compressMccBytes(const uint8_t* bytes, size_t size, char* out, int16_t* hexAt);

// The text of one packet after another. Consecutive caption packets mostly
// differ in their counters and checksums only: a changed byte outside every
// code, before and after, has its two digits patched; around any other the
// run of code bytes it lies in is compressed again, from its start up to
// where the last text's codes go on unchanged, and the rest of the last text
// is kept. A packet changed in more than three such runs is compressed
// whole.
class MccPacketText {
 public:
  static constexpr size_t kMaxBytes = 4 + 255;
  // Writes the text of size bytes (at most kMaxBytes) at out, which holds
  // 2 x kMaxBytes characters; the end.
  char* write(const uint8_t* bytes, size_t size, char* out);
  // The same for an ANC packet given as its DID, SDID, data count and
  // payload, the checksum added: a packet that differs from the last only
  // in bytes outside every code has them compared, summed and patched
  // without the packet being put together.
  char* writePacket(uint8_t did, uint8_t sdid, const uint8_t* payload, uint8_t count, char* out);

 private:
  // Takes the new bytes of the run of code bytes around bytes[changed] (up
  // to where the old codes go on unchanged), compressed in place of their
  // old text, which started at textAt; the index after them.
  size_t recompress(const uint8_t* bytes, size_t changed, const bool* inCode, size_t* textAt);
  // Takes the packet whole and writes its text at out; the end.
  char* writeAnew(const uint8_t* bytes, size_t size, char* out);
  // Puts the two digits of value in place of byte at's, in the text and at out.
  void patch(size_t at, uint8_t value, char* out);

  uint8_t bytes_[kMaxBytes] = {};
  int16_t hexAt_[kMaxBytes] = {};
  char text_[2 * kMaxBytes] = {};
  size_t size_ = 0, textSize_ = 0;
  bool valid_ = false;
};

}  // namespace vorlan::captions
