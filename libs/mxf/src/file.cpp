#include "vorlan/mxf/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "vorlan/common/file_copy.h"

#include "vorlan/mxf/error.h"

namespace vorlan::mxf {

File::File(const std::filesystem::path& path, Mode mode) : path_(path) {
  const char* how = mode == Mode::Read ? "rb" : mode == Mode::Update ? "r+b" : "w+b";
  stream_ = std::fopen(path.c_str(), how);
  if (!stream_) throw Error("cannot open MXF file " + path.string());
  // Large buffered writes: essence arrives in many small KLVs.
  std::setvbuf(stream_, nullptr, _IOFBF, 1 << 20);
  struct stat st {};
  const bool known = fstat(fileno(stream_), &st) == 0;
  seekable_ = !known || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
  // Readers ask for the size at every KLV; a file opened for reading keeps
  // the size it had when it was opened.
  if (mode == Mode::Read && known && S_ISREG(st.st_mode)) readSize_ = static_cast<uint64_t>(st.st_size);
}

File::~File() {
  if (stream_) std::fclose(stream_);
}

void File::close() {
  std::FILE* s = stream_;
  stream_ = nullptr;
  if (s && std::fclose(s) != 0) throw Error("cannot write MXF file " + path_.string());
}

size_t File::read(void* out, size_t n) {
  const size_t got = std::fread(out, 1, n, stream_);
  position_ += got;
  return got;
}

bool File::atEnd() const { return std::feof(stream_) != 0; }

void File::readExact(void* out, size_t n) {
  if (read(out, n) != n) throw Error("MXF file " + path_.string() + " ends unexpectedly");
}

void File::write(const void* data, size_t n) {
  if (std::fwrite(data, 1, n, stream_) != n) throw Error("cannot write MXF file " + path_.string());
  position_ += n;
}

void File::copyFrom(int descriptor, uint64_t offset, uint64_t length) {
  if (length == 0) return;
  if (descriptor < 0 || offset > static_cast<uint64_t>(INT64_MAX))
    throw Error("cannot copy into MXF file " + path_.string());
  if (!seekable_) {
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(length, 1u << 20)));
    for (uint64_t done = 0; done < length;) {
      const ssize_t n = ::pread(descriptor, buffer.data(), static_cast<size_t>(std::min<uint64_t>(length - done, buffer.size())),
                                static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw Error("cannot copy into MXF stream " + path_.string());
      write(buffer.data(), static_cast<size_t>(n));
      done += static_cast<uint64_t>(n);
    }
    return;
  }
  flush();
  const uint64_t at = tell();
  const uint64_t copied = copyFileRange(descriptor, static_cast<int64_t>(offset), fileno(stream_),
                                        static_cast<int64_t>(at), length);
  seek(at + copied);
  if (copied != length) throw Error("cannot copy into MXF file " + path_.string());
}

void File::seek(uint64_t offset) {
  if (!seekable_) {
    if (offset < position_) throw Error("cannot seek back in MXF stream " + path_.string());
    uint8_t skipped[4096];
    while (position_ < offset) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof skipped, offset - position_));
      if (read(skipped, n) != n) throw Error("MXF stream " + path_.string() + " ends unexpectedly");
    }
    return;
  }
  if (offset > static_cast<uint64_t>(INT64_MAX) || fseeko(stream_, static_cast<off_t>(offset), SEEK_SET) != 0)
    throw Error("cannot seek in MXF file " + path_.string());
  position_ = offset;
}

// The position is counted, not asked of the stream: readers ask for it at
// every KLV.
uint64_t File::tell() const { return position_; }

uint64_t File::size() const {
  if (!seekable_) return UINT64_MAX;
  if (readSize_) return *readSize_;
  struct stat st {};
  if (fstat(fileno(stream_), &st) != 0) throw Error("cannot stat MXF file " + path_.string());
  // Bytes still in the stream's write buffer count as well.
  const uint64_t at = tell();
  return static_cast<uint64_t>(st.st_size) > at ? static_cast<uint64_t>(st.st_size) : at;
}

void File::flush() {
  if (std::fflush(stream_) != 0) throw Error("cannot write MXF file " + path_.string());
}

}  // namespace vorlan::mxf
