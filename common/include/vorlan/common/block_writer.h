#pragma once
// Writing a file front to back a whole block at a time. The blocks lie on
// the block grid of the file (the first after a start or a move at an odd
// place ends at the next boundary), which lets the page cache take them in
// large pieces. Small writes gather in a block that stays in the
// processor's cache; a block with runs of other files gathers in a pipe
// instead, the runs as references to their pages, so that their bytes are
// copied once, into the file, and still land a block at a time (an
// in-kernel copy of every picture on its own, where those land at odd
// places, has the kernel handle them a page piece at a time). A long run
// that starts on a page of the file is copied in the kernel when it also
// starts on a page of its own file, else read and written in large pieces
// (the kernel's copy from off the grid writes each page in two parts);
// where the file system or the files take no splice, runs are read into
// the block.
#include <sys/stat.h>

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
  ~BlockWriter();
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
  // The same of a run whose source lies off the page grid: read and written
  // whole in large pieces (an in-kernel copy from there writes every page
  // of the file in two parts). False when a piece could not be written;
  // `copied` tells how many bytes went out.
  bool copyReadThrough(int descriptor, uint64_t offset, uint64_t length, uint64_t* copied);
  // A block with runs of other files is gathered in a pipe: the runs as
  // references to their pages, the bytes of its own copied in. False when
  // no pipe can be had (the block then stays as it is).
  bool startPipe();
  bool sameFile(int descriptor);
  // Moves the block's own bytes waiting behind the pipe's into the pipe;
  // false when the pipe is full before all are in (the rest stay waiting).
  bool stageIntoPipe();
  bool flushPipe();
  // Moves what of the run fits into the pipe; false when a block could not
  // be written.
  bool spliceIn(int descriptor, uint64_t& offset, uint64_t& length, size_t room);

  int descriptor_;
  bool positioned_;
  uint64_t start_;  // where the block's first byte goes
  size_t held_ = 0;
  bool kernelCopy_ = true;
  bool splice_ = true;   // false once the source or the target refused it
  bool inPipe_ = false;  // the bytes held are in the pipe, not the block
  // While in the pipe: the block's first bytes, its own, that go in behind
  // what the pipe holds (counted in held_).
  size_t staged_ = 0;
  int pipe_[2] = {-1, -1};
  struct stat target_ {};  // of the file written, once asked
  std::unique_ptr<uint8_t[]> block_;
  std::unique_ptr<uint8_t[]> runPiece_;  // for copyReadThrough, made when first needed
};

}  // namespace vorlan
