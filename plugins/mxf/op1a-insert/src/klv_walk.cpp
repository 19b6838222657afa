#include "klv_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vorlan/mxf/error.h"

namespace vorlan::op1ainsert {

namespace {
constexpr size_t kSmallestWindow = 16 * 1024;
constexpr size_t kWindow = 64 * 1024;
}  // namespace

KlvWalk::KlvWalk(const std::filesystem::path& path) : window_(kWindow), windowWanted_(kSmallestWindow) {
  descriptor_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct stat st {};
  if (descriptor_ < 0 || ::fstat(descriptor_, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    throw mxf::Error("cannot open MXF file " + path.string() + " for update");
  }
  size_ = uint64_t(st.st_size);
}

KlvWalk::~KlvWalk() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

const uint8_t* KlvWalk::bytesAt(uint64_t offset, size_t n, size_t& available) {
  if (offset < windowAt_ || offset + n > windowAt_ + windowBytes_) {
    // A walk that goes on close behind the window (a header that runs past
    // its end included) reads twice as much at once next; one that leaps
    // further than the window is long, the smallest window again.
    const uint64_t end = windowAt_ + windowBytes_;
    if (windowBytes_ != 0)
      windowWanted_ = offset >= windowAt_ && offset < end + windowBytes_ ? std::min(2 * windowWanted_, kWindow)
                                                                          : kSmallestWindow;
    windowAt_ = offset;
    windowBytes_ = 0;
    while (windowBytes_ < windowWanted_ && windowAt_ + windowBytes_ < size_) {
      const ssize_t got = ::pread(descriptor_, window_.data() + windowBytes_, windowWanted_ - windowBytes_,
                                  off_t(windowAt_ + windowBytes_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw mxf::Error("cannot read the MXF file");
      if (got == 0) break;
      windowBytes_ += size_t(got);
    }
  }
  available = size_t(windowAt_ + windowBytes_ - offset);
  return window_.data() + (offset - windowAt_);
}

mxf::KlvHeader KlvWalk::header(uint64_t offset) {
  size_t available = 0;
  const uint8_t* at = bytesAt(offset, 16 + mxf::kMaxBerSize, available);
  if (available < 17) throw mxf::Error("the MXF file ends inside a key at offset " + std::to_string(offset));
  mxf::KlvHeader klv;
  klv.keyOffset = offset;
  klv.key = mxf::UL::fromBytes(at);
  if (!mxf::isSmpteLabel(klv.key)) throw mxf::Error("not a SMPTE key at offset " + std::to_string(offset));
  const mxf::BerLength length = mxf::decodeBer(at + 16, available - 16);
  klv.length = length.value;
  klv.lengthSize = length.size;
  if (klv.length > size_ || klv.valueOffset() > size_ - klv.length)
    throw mxf::Error("KLV value at offset " + std::to_string(offset) + " runs past the end of the file");
  return klv;
}

void KlvWalk::write(uint64_t offset, const uint8_t* bytes, size_t n) {
  for (size_t done = 0; done < n;) {
    const ssize_t put = ::pwrite(descriptor_, bytes + done, n - done, off_t(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw mxf::Error("cannot write the MXF file");
    done += size_t(put);
  }
  // The window shows the file as it now is.
  const uint64_t from = std::max(offset, windowAt_), to = std::min(offset + n, windowAt_ + windowBytes_);
  if (from < to) std::memcpy(window_.data() + (from - windowAt_), bytes + (from - offset), size_t(to - from));
}

void KlvWalk::readAt(uint64_t offset, uint8_t* out, size_t n) {
  // Bytes the walk has just passed are in the window, as the file now holds them.
  if (offset >= windowAt_ && offset + n <= windowAt_ + windowBytes_) {
    std::memcpy(out, window_.data() + (offset - windowAt_), n);
    return;
  }
  for (size_t done = 0; done < n;) {
    const ssize_t got = ::pread(descriptor_, out + done, n - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw mxf::Error("cannot read the MXF file");
    done += size_t(got);
  }
}

void KlvWalk::close() {
  if (descriptor_ < 0) return;
  const int result = ::close(descriptor_);
  descriptor_ = -1;
  if (result != 0) throw mxf::Error("cannot close the MXF file");
}

}  // namespace vorlan::op1ainsert
