#pragma once
// A TIFF file read for libtiff through a window of its own: strips and
// tiles are served from one large read() of the bytes around them rather
// than one read each or a mapping of the file (whose page faults cost more
// than the copy), and the memory stays one window whatever the file.
#include <cstdint>
#include <string>
#include <vector>

namespace vorlan::tiffreader {

class TiffFileSource {
 public:
  // Opens the file for reading; ok() tells whether it opened.
  explicit TiffFileSource(const std::string& path);
  ~TiffFileSource();
  TiffFileSource(const TiffFileSource&) = delete;
  TiffFileSource& operator=(const TiffFileSource&) = delete;

  bool ok() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }
  // Up to length bytes from the position on; fewer at the end or on an error.
  int64_t read(void* buffer, int64_t length);
  // The new position, or -1 for one before the file's start.
  int64_t seek(int64_t offset, int whence);

 private:
  bool fill(uint64_t at);

  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  std::vector<uint8_t> window_;
  uint64_t windowStart_ = 0;
  size_t windowBytes_ = 0;
};

}  // namespace vorlan::tiffreader
