#pragma once
// Writing a file front to back a whole block at a time. The blocks lie on
// the block grid of the file (the first after a start or a move at an odd
// place ends at the next boundary), which lets the page cache take them in
// large pieces. Small writes gather in a block that stays in the
// processor's cache; a block with runs of other files gathers in a pipe
// instead, the runs as references to their pages, so that their bytes are
// copied once, into the file, and still land a block at a time (an
// in-kernel copy of every picture on its own, where those land at odd
// places, has the kernel handle them a page piece at a time); a run that
// crosses the block's end goes into the pipe whole, and what lies past the
// end starts the next block. A long run
// that starts on a page of the file is copied in the kernel when it also
// starts on a page of its own file, else read and written in large pieces
// (the kernel's copy from off the grid writes each page in two parts);
// where the file system or the files take no splice, runs are read into
// the block.
//
// Those long runs go out from a thread of the writer's own while the caller
// goes on (reads and parses the source, writes other files), so that the
// kernel's copy overlaps the caller's work; a failure there is reported by
// the next call, at the latest by flush(). After flush() or moveTo() every
// byte given is in the file. Blocks are written by the caller: handing each
// to a thread costs a wake of it, on a virtual machine as much as the write.
#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "vorlan/common/file_identity.h"

namespace vorlan {

class BlockWriter {
 public:
  static constexpr size_t kBlockSize = 256 << 10;

  // How the long runs into a file written at positions are copied.
  enum class Runs {
    Behind,  // by the writer's thread while the caller goes on
    Inline,  // by the caller, before the call returns
  };

  // Writes to `descriptor` (not owned) from `position`; `positioned` false
  // for a pipe or FIFO, which is written in order.
  BlockWriter(int descriptor, uint64_t position, bool positioned, Runs runs = Runs::Behind);
  // Waits for the runs on their way to the file; bytes still held are not
  // written (flush() first).
  ~BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // False when a block could not be written (the bytes are then lost).
  bool write(const void* data, size_t size);
  // Appends `length` bytes of another open file from `offset`; false when
  // they could not all be read or a block not written. The descriptor may
  // be closed once the call returns. `source`, when given, is the file's
  // identity (else it is looked up): a run of the file being written is
  // copied apart.
  bool copyFrom(int descriptor, uint64_t offset, uint64_t length, const FileIdentity* source = nullptr);
  // Writes out the bytes held and waits for the runs on their way; false
  // when any of it could not be written.
  bool flush();
  // The position of the next byte; moveTo flushes first.
  uint64_t position() const { return start_ + held_; }
  size_t held() const { return held_; }
  bool moveTo(uint64_t position);

 private:
  struct Run;
  class RunSender;

  bool put(const uint8_t* data, size_t size);
  // Writes out the bytes held (the runs on their way go on); false when
  // that failed or a failure is known.
  bool flushHeld();
  // Hands a long run of whole pages at the position to the sender (or
  // copies it, where runs go inline or no thread can be had); false when a
  // failure is known.
  bool sendRun(int descriptor, uint64_t offset, uint64_t length, bool now);
  // The run copied: in the kernel where both sides are on the page grid,
  // else read and written in large pieces.
  bool copyRun(const Run& run);
  // Waits for the runs sent.
  void settle();
  // The bytes the block takes before the next boundary of the grid.
  size_t capacity() const;
  // A block with runs of other files is gathered in a pipe: the runs as
  // references to their pages, the bytes of its own copied in. False when
  // no pipe can be had (the block then stays as it is).
  bool startPipe();
  bool sameFile(int descriptor, const FileIdentity* source);
  // Moves the block's own bytes waiting behind the pipe's into the pipe;
  // false when the pipe is full before all are in (the rest stay waiting).
  bool stageIntoPipe();
  bool flushPipe();
  // Writes out the whole blocks the pipe holds (a run put in past its
  // block), leaving the rest as the start of the next; false when a block
  // could not be written.
  bool flushPipeBlocks();
  // Moves what of the run fits into the pipe; false when a block could not
  // be written.
  bool spliceIn(int descriptor, uint64_t& offset, uint64_t& length, size_t room);

  int descriptor_;
  bool positioned_;
  uint64_t start_;  // where the block's first byte goes
  size_t held_ = 0;
  bool behind_;  // long runs go out from the sender
  std::atomic<bool> kernelCopy_{true};
  bool splice_ = true;   // false once the source or the target refused it
  std::atomic<bool> failed_{false};  // a run sent behind the caller failed
  bool inPipe_ = false;  // the bytes held are in the pipe, not the block
  // While in the pipe: the block's first bytes, its own, that go in behind
  // what the pipe holds (counted in held_).
  size_t staged_ = 0;
  int pipe_[2] = {-1, -1};
  struct stat target_ {};  // of the file written, once asked
  std::unique_ptr<uint8_t[]> block_;  // two blocks: a pipe that comes back may hold more than one
  std::unique_ptr<uint8_t[]> runPiece_;  // for runs read and written, made when first needed
  std::unique_ptr<RunSender> sender_;    // started at the first run sent
};

}  // namespace vorlan
