#include "trv/glue/file_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "vorlan/common/text_encoding.h"

namespace trv {

FileWriter::FileWriter() : buffer_(new uint8_t[kBufferSize]) {}

FileWriter::~FileWriter() { close(); }

bool FileWriter::open(const wchar_t* path, const char* mode) {
  close();
  if (path == nullptr || mode == nullptr) return false;
  file_ = std::fopen(vorlan::pathToUtf8(path).c_str(), mode);
  return file_ != nullptr;
}

bool FileWriter::flush() {
  const uint32_t count = pending_;
  pending_ = 0;
  if (count == 0) return true;
  return std::fwrite(buffer_.get(), 1, count, file_) == count;
}

bool FileWriter::write(const void* data, uint32_t length) {
  if (file_ == nullptr || (data == nullptr && length != 0)) return false;
  if (length == 0) return true;
  if (length <= kBufferSize - pending_) {
    std::memcpy(buffer_.get() + pending_, data, length);
    pending_ += length;
    return true;
  }
  if (!flush()) return false;
  return std::fwrite(data, 1, length, file_) == length;
}

bool FileWriter::seek(int64_t position) {
  if (file_ == nullptr) return false;
  const bool flushed = flush();
  return fseeko(file_, static_cast<off_t>(position), SEEK_SET) == 0 && flushed;
}

bool FileWriter::seekToEnd() {
  if (file_ == nullptr) return false;
  const bool flushed = flush();
  return fseeko(file_, 0, SEEK_END) == 0 && flushed;
}

int64_t FileWriter::size() {
  if (file_ == nullptr) return -1;
  flush();
  const off_t here = ftello(file_);
  if (here < 0 || fseeko(file_, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(file_);
  fseeko(file_, here, SEEK_SET);
  return static_cast<int64_t>(end);
}

bool FileWriter::copyFrom(int sourceDescriptor, int64_t offset, uint64_t length) {
  if (file_ == nullptr || sourceDescriptor < 0 || offset < 0) return false;
  if (length == 0) return true;
  if (!flush() || std::fflush(file_) != 0) return false;
  const off_t start = ftello(file_);
  if (start < 0) return false;
  const int target = fileno(file_);
  off_t in = static_cast<off_t>(offset), out = start;
  uint64_t left = length;
  while (left > 0) {
    const ssize_t n = ::copy_file_range(sourceDescriptor, &in, target, &out, left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= static_cast<uint64_t>(n);
  }
  // File systems (or kernels) that cannot copy between these files: the
  // bytes go through memory, a buffer at a time.
  if (left > 0) {
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(left, 1u << 20)));
    while (left > 0) {
      const ssize_t n = ::pread(sourceDescriptor, buffer.data(), std::min<uint64_t>(left, buffer.size()), in);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      ssize_t written = 0;
      while (written < n) {
        const ssize_t w = ::pwrite(target, buffer.data() + written, static_cast<size_t>(n - written), out);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        written += w;
        out += w;
      }
      if (written < n) break;
      in += n;
      left -= static_cast<uint64_t>(n);
    }
  }
  return fseeko(file_, out, SEEK_SET) == 0 && left == 0;
}

bool FileWriter::close() {
  if (file_ == nullptr) return true;
  const bool flushed = flush();
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return flushed && closed;
}

}  // namespace trv
