#include "vorlan/mxf/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "vorlan/common/block_writer.h"

#include "vorlan/mxf/error.h"

namespace vorlan::mxf {

File::File(const std::filesystem::path& path, Mode mode) : path_(path) {
  struct stat st {};
  if (mode == Mode::Create) {
    descriptor_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor_ < 0) throw Error("cannot open MXF file " + path.string());
    const bool known = fstat(descriptor_, &st) == 0;
    seekable_ = !known || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
    writer_ = std::make_unique<BlockWriter>(descriptor_, 0, seekable_);
    return;
  }
  stream_ = std::fopen(path.c_str(), mode == Mode::Read ? "rb" : "r+b");
  if (!stream_) throw Error("cannot open MXF file " + path.string());
  const bool known = fstat(fileno(stream_), &st) == 0;
  seekable_ = !known || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
  // Readers ask for the size at every KLV; a file opened for reading keeps
  // the size it had when it was opened.
  if (mode == Mode::Read && known && S_ISREG(st.st_mode)) readSize_ = static_cast<uint64_t>(st.st_size);
}

File::~File() {
  if (stream_) std::fclose(stream_);
  if (descriptor_ >= 0) {
    writer_->flush();
    ::close(descriptor_);
  }
}

void File::close() {
  if (descriptor_ >= 0) {
    const bool flushed = writer_->flush();
    const bool closed = ::close(descriptor_) == 0;
    descriptor_ = -1;
    position_ = writer_->position();
    if (!flushed || !closed) throw Error("cannot write MXF file " + path_.string());
    return;
  }
  std::FILE* s = stream_;
  stream_ = nullptr;
  if (s && std::fclose(s) != 0) throw Error("cannot write MXF file " + path_.string());
}

size_t File::read(void* out, size_t n) {
  if (descriptor_ < 0) {
    const size_t got = std::fread(out, 1, n, stream_);
    position_ += got;
    return got;
  }
  flush();
  uint8_t* bytes = static_cast<uint8_t*>(out);
  size_t got = 0;
  while (got < n) {
    const uint64_t at = writer_->position();
    const ssize_t r = seekable_ ? ::pread(descriptor_, bytes + got, n - got, static_cast<off_t>(at))
                                : ::read(descriptor_, bytes + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
    writer_->moveTo(at + static_cast<uint64_t>(r));
  }
  if (got < n) sawEnd_ = true;
  return got;
}

bool File::atEnd() const { return descriptor_ >= 0 ? sawEnd_ : std::feof(stream_) != 0; }

void File::readExact(void* out, size_t n) {
  if (read(out, n) != n) throw Error("MXF file " + path_.string() + " ends unexpectedly");
}

void File::write(const void* data, size_t n) {
  if (descriptor_ >= 0) {
    if (!writer_->write(data, n)) throw Error("cannot write MXF file " + path_.string());
    return;
  }
  if (std::fwrite(data, 1, n, stream_) != n) throw Error("cannot write MXF file " + path_.string());
  position_ += n;
}

void File::copyFrom(int descriptor, uint64_t offset, uint64_t length) {
  if (length == 0) return;
  if (descriptor < 0 || offset > static_cast<uint64_t>(INT64_MAX))
    throw Error("cannot copy into MXF file " + path_.string());
  if (descriptor_ >= 0) {
    if (!writer_->copyFrom(descriptor, offset, length)) throw Error("cannot copy into MXF file " + path_.string());
    return;
  }
  // A file opened for updating takes the run through memory.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(length, 1u << 20)));
  for (uint64_t done = 0; done < length;) {
    const ssize_t n = ::pread(descriptor, buffer.data(), static_cast<size_t>(std::min<uint64_t>(length - done, buffer.size())),
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Error("cannot copy into MXF file " + path_.string());
    write(buffer.data(), static_cast<size_t>(n));
    done += static_cast<uint64_t>(n);
  }
}

void File::seek(uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) throw Error("cannot seek in MXF file " + path_.string());
  if (descriptor_ >= 0) {
    // A created stream only moves on as it is written.
    if (!writer_->moveTo(offset)) throw Error("cannot seek in MXF file " + path_.string());
    sawEnd_ = false;
    return;
  }
  if (!seekable_) {
    if (offset < position_) throw Error("cannot seek back in MXF stream " + path_.string());
    uint8_t skipped[4096];
    while (position_ < offset) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof skipped, offset - position_));
      if (read(skipped, n) != n) throw Error("MXF stream " + path_.string() + " ends unexpectedly");
    }
    return;
  }
  if (fseeko(stream_, static_cast<off_t>(offset), SEEK_SET) != 0) throw Error("cannot seek in MXF file " + path_.string());
  position_ = offset;
}

// The position is counted, not asked of the stream: readers ask for it at
// every KLV.
uint64_t File::tell() const { return descriptor_ >= 0 ? writer_->position() : position_; }

uint64_t File::size() const {
  if (!seekable_) return UINT64_MAX;
  if (readSize_) return *readSize_;
  struct stat st {};
  if (fstat(descriptor_ >= 0 ? descriptor_ : fileno(stream_), &st) != 0)
    throw Error("cannot stat MXF file " + path_.string());
  // Bytes still held for writing count as well.
  const uint64_t at = tell();
  return static_cast<uint64_t>(st.st_size) > at ? static_cast<uint64_t>(st.st_size) : at;
}

void File::flush() {
  if (descriptor_ >= 0) {
    if (!writer_->flush()) throw Error("cannot write MXF file " + path_.string());
    return;
  }
  if (std::fflush(stream_) != 0) throw Error("cannot write MXF file " + path_.string());
}

}  // namespace vorlan::mxf
