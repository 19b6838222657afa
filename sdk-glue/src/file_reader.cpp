#include "trv/glue/file_reader.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include <vector>

#include "vorlan/common/regular_file.h"
#include "vorlan/common/text_encoding.h"

namespace trv {

namespace {
constexpr int kLineBufferSize = 8096;
}

FileReader::~FileReader() { close(); }

bool FileReader::open(const wchar_t* path) {
  close();
  if (path == nullptr) return false;
  // Only a regular file has a size and bytes: a directory opens, but its
  // size would be read as 2^63 - 1 and every read would fail.
  const int fd = vorlan::openRegularFile(vorlan::pathToUtf8(path));
  if (fd < 0) return false;
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return false;
  }
  if (fseeko(file, 0, SEEK_END) != 0) {
    std::fclose(file);
    return false;
  }
  const off_t end = ftello(file);
  if (end < 0 || fseeko(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return false;
  }
  file_ = file;
  size_ = end;
  return true;
}

bool FileReader::read(void* buffer, int32_t* length) {
  if (file_ == nullptr || buffer == nullptr || length == nullptr || *length <= 0) return false;
  const size_t wanted = static_cast<size_t>(*length);
  *length = static_cast<int32_t>(std::fread(buffer, 1, wanted, file_));
  // A short count is the end of the file only when no read failed.
  if (static_cast<size_t>(*length) < wanted && std::ferror(file_) != 0) {
    std::clearerr(file_);
    return false;
  }
  return true;
}

bool FileReader::readAt(int64_t position, void* buffer, int32_t* length) {
  if (file_ == nullptr || buffer == nullptr || length == nullptr || *length <= 0 || position < 0) return false;
  const int descriptor = fileno(file_);
  auto* bytes = static_cast<uint8_t*>(buffer);
  const size_t wanted = static_cast<size_t>(*length);
  size_t done = 0;
  while (done < wanted) {
    const ssize_t n = ::pread(descriptor, bytes + done, wanted - done, static_cast<off_t>(position) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *length = static_cast<int32_t>(done);
      return false;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  *length = static_cast<int32_t>(done);
  return true;
}

bool FileReader::readPartsAt(int64_t position, const Part* parts, int32_t count, int64_t* got) {
  if (got != nullptr) *got = 0;
  if (file_ == nullptr || parts == nullptr || got == nullptr || count < 0 || position < 0) return false;
  const int descriptor = fileno(file_);
  std::vector<iovec> left(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) left[static_cast<size_t>(i)] = {parts[i].bytes, parts[i].length};
  size_t first = 0;
  while (first < left.size()) {
    const int n = static_cast<int>(std::min<size_t>(left.size() - first, IOV_MAX));
    const ssize_t r = ::preadv(descriptor, left.data() + first, n, static_cast<off_t>(position + *got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    *got += r;
    // Past the parts read whole, and into the one read in part.
    for (size_t done = static_cast<size_t>(r); first < left.size() && done > 0;) {
      const size_t step = std::min(done, left[first].iov_len);
      left[first].iov_base = static_cast<uint8_t*>(left[first].iov_base) + step;
      left[first].iov_len -= step;
      done -= step;
      if (left[first].iov_len == 0) ++first;
    }
    while (first < left.size() && left[first].iov_len == 0) ++first;
  }
  return true;
}

std::string FileReader::readLine() {
  if (file_ == nullptr) return {};
  std::vector<char> line(kLineBufferSize, '\0');
  if (std::fgets(line.data(), kLineBufferSize, file_) == nullptr) return {};
  return std::string(line.data());
}

bool FileReader::eof() const { return file_ == nullptr || std::feof(file_) != 0; }

bool FileReader::seek(int64_t position) {
  if (file_ == nullptr) return false;
  return fseeko(file_, static_cast<off_t>(position), SEEK_SET) == 0;
}

void FileReader::close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  size_ = 0;
}

}  // namespace trv
