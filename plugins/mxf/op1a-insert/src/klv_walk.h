#pragma once
// An OP1a file walked forward item by item, its keys and lengths read
// through one window of a few pages, with small writes in place: a restripe
// reads the headers it passes and writes its bytes, one system call each
// where a buffered stream would seek and refill. The window grows while the
// walk goes on right behind it (small items, read in few calls) and falls
// back to a few pages when the walk leaps far past it (large items).
#include <cstdint>
#include <filesystem>
#include <vector>

#include "vorlan/mxf/klv.h"

namespace vorlan::op1ainsert {

class KlvWalk {
 public:
  // Opens the file for update; raises mxf::Error when it cannot.
  explicit KlvWalk(const std::filesystem::path& path);
  ~KlvWalk();
  KlvWalk(const KlvWalk&) = delete;
  KlvWalk& operator=(const KlvWalk&) = delete;

  uint64_t size() const { return size_; }
  // The key and length at offset, as mxf::readKlvHeader reads them (raising
  // mxf::Error for what it refuses).
  mxf::KlvHeader header(uint64_t offset);
  // Raises mxf::Error when not all n bytes reach the file.
  void write(uint64_t offset, const uint8_t* bytes, size_t n);
  // The n bytes at offset as the file holds them; mxf::Error when it holds
  // fewer.
  void readAt(uint64_t offset, uint8_t* out, size_t n);
  // Raises mxf::Error when the file cannot be closed cleanly.
  void close();

 private:
  // At least n bytes from offset in the window (fewer at the end).
  const uint8_t* bytesAt(uint64_t offset, size_t n, size_t& available);

  int descriptor_ = -1;
  uint64_t size_ = 0;
  std::vector<uint8_t> window_;
  uint64_t windowAt_ = 0;
  size_t windowBytes_ = 0;
  size_t windowWanted_ = 0;  // the bytes the next refill asks for
};

}  // namespace vorlan::op1ainsert
