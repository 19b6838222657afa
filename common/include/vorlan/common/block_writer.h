#pragma once
// Writing a file front to back through one block that stays in the
// processor's cache: small writes, and runs of other files read straight
// into the block, go out a whole block at a time. The blocks lie on the
// block grid of the file (the first after a start or a move at an odd place
// ends at the next boundary), which lets the page cache take them in large
// pieces. Copying a run this way costs less
// than an in-kernel copy of every picture on its own where those land at
// odd places (the kernel then handles them a page piece at a time); a long
// run that starts on a page of the file is still copied in the kernel.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vorlan {

class BlockWriter {
 public:
  static constexpr size_t kBlockSize = 256 << 10;

  // Writes to `descriptor` (not owned) from `position`; `positioned` false
  // for a pipe or FIFO, which is written in order.
  BlockWriter(int descriptor, uint64_t position, bool positioned);
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // False when a block could not be written (the bytes are then lost).
  bool write(const void* data, size_t size);
  // Appends `length` bytes of another open file from `offset`; false when
  // they could not all be read or a block not written.
  bool copyFrom(int descriptor, uint64_t offset, uint64_t length);
  // Writes out the bytes held; false when that failed.
  bool flush();
  // The position of the next byte; moveTo writes out what is held first.
  uint64_t position() const { return start_ + held_; }
  size_t held() const { return held_; }
  bool moveTo(uint64_t position);

 private:
  bool put(const uint8_t* data, size_t size);
  // The bytes the block takes before the next boundary of the grid.
  size_t capacity() const;
  // Copies whole pages at the position inside the kernel; returns how many
  // bytes were copied (fewer when the file system cannot).
  uint64_t copyInKernel(int descriptor, uint64_t offset, uint64_t length);

  int descriptor_;
  bool positioned_;
  uint64_t start_;  // where the block's first byte goes
  size_t held_ = 0;
  bool kernelCopy_ = true;
  std::unique_ptr<uint8_t[]> block_;
};

}  // namespace vorlan
