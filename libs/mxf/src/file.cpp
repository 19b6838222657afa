#include "vorlan/mxf/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vorlan/common/block_writer.h"
#include "vorlan/common/fresh_file.h"

#include "vorlan/mxf/error.h"

namespace vorlan::mxf {

namespace {
// Bytes read at once for short reads: a partition pack, its fill and its
// index segments usually lie within one block.
constexpr size_t kReadBlock = File::kShortRead;
}  // namespace

File::File(const std::filesystem::path& path, Mode mode) : path_(path) {
  struct stat st {};
  if (mode == Mode::Create) {
    // Writers create their files under partial names: made afresh, never
    // written through whatever stood at the name.
    descriptor_ = createFreshFile(path.string());
    if (descriptor_ < 0) throw Error("cannot open MXF file " + path.string());
    const bool known = fstat(descriptor_, &st) == 0;
    if (known) identity_ = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    seekable_ = !known || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
    writer_ = std::make_unique<BlockWriter>(descriptor_, 0, seekable_);
    return;
  }
  if (mode == Mode::Read) {
    readDescriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (readDescriptor_ < 0) throw Error("cannot open MXF file " + path.string());
    const bool known = fstat(readDescriptor_, &st) == 0;
    if (known) identity_ = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    if (known && S_ISREG(st.st_mode)) {
      // Readers ask for the size at every KLV: the file keeps the size it
      // had when it was opened.
      readSize_ = static_cast<uint64_t>(st.st_size);
      block_ = std::make_unique<uint8_t[]>(kReadBlock);
      return;
    }
    // Pipes and devices go through a stream over the same descriptor (a
    // FIFO opened twice would wait for a second writer).
    stream_ = ::fdopen(readDescriptor_, "rb");
    if (!stream_) ::close(readDescriptor_);
    readDescriptor_ = -1;
  } else {
    stream_ = std::fopen(path.c_str(), "r+b");
  }
  if (!stream_) throw Error("cannot open MXF file " + path.string());
  const bool known = fstat(fileno(stream_), &st) == 0;
  if (known) identity_ = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  seekable_ = !known || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

File::~File() {
  if (readDescriptor_ >= 0) ::close(readDescriptor_);
  if (stream_) std::fclose(stream_);
  if (descriptor_ >= 0) {
    writer_->flush();
    ::close(descriptor_);
  }
}

void File::close() {
  if (readDescriptor_ >= 0) {
    ::close(readDescriptor_);
    readDescriptor_ = -1;
    return;
  }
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

size_t File::readBlocked(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    if (position_ >= blockStart_ && position_ < blockStart_ + blockLength_) {
      const size_t at = static_cast<size_t>(position_ - blockStart_);
      const size_t take = std::min(n - got, blockLength_ - at);
      std::memcpy(out + got, block_.get() + at, take);
      got += take;
      position_ += take;
      continue;
    }
    // A long value goes straight to the caller; a short one through the block.
    const bool direct = n - got >= shortRead_;
    uint8_t* into = direct ? out + got : block_.get();
    const size_t want = direct ? n - got : shortRead_;
    const ssize_t r = ::pread(readDescriptor_, into, want, static_cast<off_t>(position_));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (direct) {
      got += static_cast<size_t>(r);
      position_ += static_cast<uint64_t>(r);
    } else {
      blockStart_ = position_;
      blockLength_ = static_cast<size_t>(r);
    }
  }
  if (got < n) sawEnd_ = true;
  return got;
}

void File::setShortRead(size_t bytes) { shortRead_ = std::clamp<size_t>(bytes, 1, kReadBlock); }

size_t File::read(void* out, size_t n) {
  if (readDescriptor_ >= 0) return readBlocked(static_cast<uint8_t*>(out), n);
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

bool File::atEnd() const { return descriptor_ >= 0 || readDescriptor_ >= 0 ? sawEnd_ : std::feof(stream_) != 0; }

void File::readExact(void* out, size_t n) {
  if (read(out, n) != n) throw Error("MXF file " + path_.string() + " ends unexpectedly");
}

void File::write(const void* data, size_t n) {
  if (readDescriptor_ >= 0) throw Error("MXF file " + path_.string() + " is open for reading only");
  if (descriptor_ >= 0) {
    if (!writer_->write(data, n)) throw Error("cannot write MXF file " + path_.string());
    return;
  }
  if (std::fwrite(data, 1, n, stream_) != n) throw Error("cannot write MXF file " + path_.string());
  position_ += n;
}

void File::copyFrom(int descriptor, uint64_t offset, uint64_t length, const FileIdentity* source) {
  if (length == 0) return;
  if (descriptor < 0 || offset > static_cast<uint64_t>(INT64_MAX))
    throw Error("cannot copy into MXF file " + path_.string());
  if (descriptor_ >= 0) {
    if (!writer_->copyFrom(descriptor, offset, length, source))
      throw Error("cannot copy into MXF file " + path_.string());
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
  if (readDescriptor_ >= 0) {
    position_ = offset;
    sawEnd_ = false;
    return;
  }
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
  if (readDescriptor_ >= 0) return;
  if (descriptor_ >= 0) {
    if (!writer_->flush()) throw Error("cannot write MXF file " + path_.string());
    return;
  }
  if (std::fflush(stream_) != 0) throw Error("cannot write MXF file " + path_.string());
}

}  // namespace vorlan::mxf
