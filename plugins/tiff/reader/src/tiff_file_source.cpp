#include "tiff_file_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vorlan/common/regular_file.h"

namespace vorlan::tiffreader {

namespace {

// Large enough that a picture costs a few dozen reads, small enough to
// stay in the processor's cache between the read and the copy out of it.
constexpr size_t kWindowBytes = 256 << 10;

int64_t readAt(int fd, void* buffer, size_t length, uint64_t at) {
  while (true) {
    const ssize_t got = ::pread(fd, buffer, length, static_cast<off_t>(at));
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

TiffFileSource::TiffFileSource(const std::string& path) {
  // A frame's file may have become a named pipe or a device since the
  // folder was listed: such a path is refused without waiting in the open.
  fd_ = openRegularFile(path);
  struct stat info{};
  if (fd_ >= 0 && ::fstat(fd_, &info) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0) size_ = static_cast<uint64_t>(info.st_size);
}

TiffFileSource::~TiffFileSource() {
  if (fd_ >= 0) ::close(fd_);
}

bool TiffFileSource::fill(uint64_t at) {
  if (window_.empty()) window_.resize(kWindowBytes);
  const int64_t got = readAt(fd_, window_.data(), window_.size(), at);
  if (got <= 0) return false;
  windowStart_ = at;
  windowBytes_ = static_cast<size_t>(got);
  return true;
}

int64_t TiffFileSource::read(void* buffer, int64_t length) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < length) {
    const uint64_t want = static_cast<uint64_t>(length - done);
    if (position_ >= windowStart_ && position_ < windowStart_ + windowBytes_) {
      const size_t from = static_cast<size_t>(position_ - windowStart_);
      const size_t n = static_cast<size_t>(std::min<uint64_t>(want, windowBytes_ - from));
      std::memcpy(out + done, window_.data() + from, n);
      done += static_cast<int64_t>(n);
      position_ += n;
    } else if (want >= kWindowBytes) {
      // A piece larger than the window goes straight to its buffer.
      const int64_t got = readAt(fd_, out + done, static_cast<size_t>(want), position_);
      if (got <= 0) break;
      done += got;
      position_ += static_cast<uint64_t>(got);
    } else if (!fill(position_)) {
      break;
    }
  }
  return done;
}

int64_t TiffFileSource::seek(int64_t offset, int whence) {
  int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<int64_t>(position_);
  if (whence == SEEK_END) base = static_cast<int64_t>(size_);
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) return -1;
  position_ = static_cast<uint64_t>(base + offset);
  return static_cast<int64_t>(position_);
}

}  // namespace vorlan::tiffreader
