// Boxes of a QuickTime movie held in memory: the children of a span, each
// checked against the span that holds it, so that a size that lies gives an
// error instead of a read past the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "trv/status.h"

namespace vorlan::moveditor {

// The edit's failure: a box tree that lies (unsupported file) or a setting
// that cannot be applied. The editor logs its text and ends the edit with
// the error's status.
class EditError : public std::runtime_error {
 public:
  explicit EditError(const std::string& what, TRVStatus status = kStatusUnsupportedFile)
      : std::runtime_error(what), status_(status) {}
  TRVStatus status() const { return status_; }

 private:
  TRVStatus status_;
};

constexpr uint32_t code(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
         uint32_t(uint8_t(c[3]));
}
std::string codeText(uint32_t c);

inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
inline uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }
void putBe16(uint8_t* p, uint16_t v);
void putBe32(uint8_t* p, uint32_t v);
void putBe64(uint8_t* p, uint64_t v);

// One box inside a byte span: where it starts, its header and whole size.
struct Box {
  uint32_t type = 0;
  size_t offset = 0;
  size_t header = 8;
  size_t size = 0;
  size_t end() const { return offset + size; }
  size_t body() const { return offset + header; }
};

// The boxes laid end to end from begin to end of bytes. A box shorter than
// its header, or one that runs past end, is an error; so is a size of 0 (a
// box inside the movie cannot run to the end of the file). Bytes left over
// that cannot hold a box header (fewer than 8) are ignored, as QuickTime's
// own 4-byte terminators are.
std::vector<Box> childBoxes(const std::vector<uint8_t>& bytes, size_t begin, size_t end);

// Appends bytes to an output buffer with big-endian helpers.
class Output {
 public:
  std::vector<uint8_t> bytes;
  void append(const uint8_t* data, size_t n) { bytes.insert(bytes.end(), data, data + n); }
  void append(const std::vector<uint8_t>& data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
  void u8(uint8_t v) { bytes.push_back(v); }
  void u16(uint16_t v);
  void u32(uint32_t v);
  // Starts a box: its size is patched by close().
  size_t open(uint32_t type);
  void close(size_t start);
};

}  // namespace vorlan::moveditor
