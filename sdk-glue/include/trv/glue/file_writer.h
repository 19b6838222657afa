// Buffered writing by wide path: writes, and runs of other files, gather in
// one block (vorlan::BlockWriter) that goes to the file whole; a large
// write into an empty block goes to the file directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "vorlan/common/file_identity.h"

namespace vorlan {
class BlockWriter;
}

namespace trv {

using FileIdentity = vorlan::FileIdentity;

class FileWriter {
 public:
  // The block's size.
  static constexpr uint32_t kBufferSize = 256 << 10;

  FileWriter();
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Closes any open file (writing out its pending bytes), then opens path
  // with a C stdio mode such as "wb" or "r+b".
  bool open(const wchar_t* path, const char* mode);
  // Closes any open file, then makes path anew to write (and read back): for
  // a partial name, where what stands is taken away, not written through.
  bool create(const wchar_t* path);
  // False when the pending bytes or the data could not all be written.
  bool write(const void* data, uint32_t length);
  // Writes out the pending bytes, then moves to an absolute position; false
  // when either failed.
  bool seek(int64_t position);
  // Writes out the pending bytes and moves to the end of the file; false
  // when either failed.
  bool seekToEnd();
  // The size of the file with the pending bytes written out, the position
  // left unchanged; -1 when no file is open or it cannot be measured.
  int64_t size();
  // Appends `length` bytes of another open file from `offset` at the
  // current position and moves past them, read into the block like any
  // other bytes. False when not all of them could be copied.
  // `source`: the file's identity when the caller knows it.
  bool copyFrom(int sourceDescriptor, int64_t offset, uint64_t length, const FileIdentity* source = nullptr);
  // Writes out the pending bytes and closes the file; false when the bytes
  // could not all be written or the file did not close cleanly.
  bool close();

  bool isOpen() const { return file_ != nullptr; }
  uint32_t pending() const;

 private:
  // Puts the block writer over the stream just opened; false without one.
  bool adoptStream();

  std::FILE* file_ = nullptr;
  std::unique_ptr<vorlan::BlockWriter> writer_;
};

}  // namespace trv
