#pragma once
// The one-letter codes of MCC packet text, which stand for frequent byte
// runs (G to O: one to nine empty DTVCC triplets FA 00 00; P, Q, R: the
// null triplets FB/FC/FD 80 80; S: 96 69; T: 61 01; U: E1 00 00; Z: 00).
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

}  // namespace vorlan::captions
