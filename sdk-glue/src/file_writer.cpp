#include "trv/glue/file_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "vorlan/common/file_copy.h"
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
  const uint64_t copied = vorlan::copyFileRange(sourceDescriptor, offset, fileno(file_), start, length);
  return fseeko(file_, start + static_cast<off_t>(copied), SEEK_SET) == 0 && copied == length;
}

bool FileWriter::close() {
  if (file_ == nullptr) return true;
  const bool flushed = flush();
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return flushed && closed;
}

}  // namespace trv
