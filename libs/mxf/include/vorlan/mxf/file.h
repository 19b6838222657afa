#pragma once
// A binary file for MXF reading (and, for in-place editing, updating).
// Short reads at the end of the file are reported by read(); readExact()
// raises mxf::Error instead. A file made by a writer is written front to
// back through one cache-sized block (vorlan::BlockWriter).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "vorlan/common/file_identity.h"

namespace vorlan {
class BlockWriter;
}

namespace vorlan::mxf {

class File {
 public:
  // Create makes a new file (or truncates one) for writing and reading.
  enum class Mode { Read, Update, Create };

  // Raises mxf::Error when the file cannot be opened.
  explicit File(const std::filesystem::path& path, Mode mode = Mode::Read);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // False for a pipe or FIFO: tell() then counts the bytes passed, seek()
  // moves only forward (by reading) and size() knows no end.
  bool seekable() const { return seekable_; }
  // True once a read has met the end of the file.
  bool atEnd() const;

  // Reads up to n bytes; returns how many were read (fewer only at the end).
  size_t read(void* out, size_t n);
  void readExact(void* out, size_t n);
  void write(const void* data, size_t n);
  // Writes `length` bytes of another open file from `offset` at the
  // position; raises mxf::Error when not all of them could be copied.
  // `source`: the file's identity when the caller knows it.
  void copyFrom(int descriptor, uint64_t offset, uint64_t length, const FileIdentity* source = nullptr);
  void seek(uint64_t offset);
  uint64_t tell() const;
  // A regular file opened for reading: its size when it was opened.
  uint64_t size() const;
  void flush();
  // Closes the file; raises mxf::Error when buffered bytes cannot be written.
  void close();

  const std::filesystem::path& path() const { return path_; }
  // The device and inode of the file opened, whatever has taken its name
  // since (not known: a file whose status could not be read).
  const FileIdentity& identity() const { return identity_; }

  // Bytes a short read of a regular file fetches at once: kShortRead unless
  // set lower (a walk over small packs far apart reads less of each place).
  static constexpr size_t kShortRead = 8 * 1024;
  void setShortRead(size_t bytes);
  size_t shortRead() const { return shortRead_; }

 private:
  // Reading and updating go through the stream; a created file through
  // its descriptor and the block writer, and reads it back unbuffered.
  std::FILE* stream_ = nullptr;
  int descriptor_ = -1;
  std::unique_ptr<BlockWriter> writer_;
  bool sawEnd_ = false;
  std::filesystem::path path_;
  FileIdentity identity_;
  bool seekable_ = true;
  uint64_t position_ = 0;  // where the next read or write goes (stream)
  std::optional<uint64_t> readSize_;
  // A regular file opened for reading is read through its descriptor and
  // one small block of its bytes: moving about inside the block (from a
  // KLV's header to its value, past fill) costs no system call.
  int readDescriptor_ = -1;
  std::unique_ptr<uint8_t[]> block_;
  uint64_t blockStart_ = 0;
  size_t blockLength_ = 0;
  size_t shortRead_ = kShortRead;
  size_t readBlocked(uint8_t* out, size_t n);
};

}  // namespace vorlan::mxf
