#pragma once
// One DPX file: its header and picture bytes read, or a header and picture
// bytes written, in pieces of 64 KiB.
#include <cstdint>
#include <cstdio>
#include <string>

#include "vorlan/dpx/dpx_header.h"

namespace vorlan::dpx {

inline constexpr uint32_t kPieceBytes = 65536;

class DpxFile {
 public:
  DpxFile() = default;
  ~DpxFile() { close(); }
  DpxFile(const DpxFile&) = delete;
  DpxFile& operator=(const DpxFile&) = delete;

  // True when the file opened and its 2048 header bytes arrived, or a file
  // shorter than that reaches its image offset; bytes at and after an image
  // offset below 2048 read as zero, every byte when the offset lies inside
  // the magic or the offset field.
  bool open(const wchar_t* path);
  const Header& header() const { return header_; }
  // Copies up to length picture bytes, as many as the file holds from its
  // image offset on; *got receives the count. False on a read failure.
  bool readImage(uint8_t* buffer, uint64_t length, uint64_t* got);
  // The picture bytes the file holds from its image offset on (0 when it
  // ends before that offset); false when its size cannot be taken.
  bool imageBytes(uint64_t* held);
  void close();

 private:
  Header header_{};
  std::FILE* file_ = nullptr;
};

// Writes under a temporary name beside the target; finish() renames it
// over the target, and a file that is not finished is removed.
class DpxOutputFile {
 public:
  DpxOutputFile() = default;
  ~DpxOutputFile() { close(); }
  DpxOutputFile(const DpxOutputFile&) = delete;
  DpxOutputFile& operator=(const DpxOutputFile&) = delete;

  bool create(const wchar_t* path, const Header& header);
  bool writeImage(const uint8_t* data, uint64_t length);
  // Closes and puts the file in place; false when either failed.
  bool finish();
  // Drops an unfinished file.
  void close();

 private:
  std::FILE* file_ = nullptr;
  std::string target_;
  std::string temporary_;
};

}  // namespace vorlan::dpx
