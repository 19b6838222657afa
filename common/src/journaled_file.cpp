#include "vorlan/common/journaled_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

namespace vorlan {

namespace {

std::atomic<JournaledFile::WriteFault> writeFault{nullptr};

int openForUpdate(const std::filesystem::path& path) { return ::open(path.c_str(), O_RDWR | O_CLOEXEC); }

// The identity of the open file; not known when it cannot be told.
FileIdentity identityOf(int descriptor) {
  struct stat st {};
  if (descriptor < 0 || ::fstat(descriptor, &st) != 0) return {};
  return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

// The length of the open file; false when it cannot be measured.
bool lengthOf(int descriptor, uint64_t* length) {
  struct stat st {};
  if (descriptor < 0 || ::fstat(descriptor, &st) != 0) return false;
  *length = uint64_t(st.st_size);
  return true;
}

bool setLength(int descriptor, uint64_t length) {
  while (descriptor >= 0) {
    if (::ftruncate(descriptor, off_t(length)) == 0) return true;
    if (errno != EINTR) return false;
  }
  return false;
}

}  // namespace

void JournaledFile::setWriteFault(WriteFault fault) { writeFault = fault; }

JournaledFile::JournaledFile(const std::filesystem::path& path, size_t heldBytes)
    : target_(*this, path), descriptor_(openForUpdate(path)), journal_(path, heldBytes) {
  if (descriptor_ < 0) throw UndoJournal::Error("cannot open " + path.string() + " for update");
  identity_ = identityOf(descriptor_);
  if (!identity_.known() || !lengthOf(descriptor_, &oldSize_)) {
    ::close(descriptor_);
    throw UndoJournal::Error("cannot measure " + path.string());
  }
}

JournaledFile::~JournaledFile() {
  journal_.discard();
  close();
}

void JournaledFile::tell(const std::string& text) { error_ += (error_.empty() ? "" : "; ") + text; }

int JournaledFile::descriptor() {
  if (descriptor_ >= 0) return descriptor_;
  // Opened again by name: only the file edited, never another that has
  // taken its name since.
  const int opened = openForUpdate(path());
  const FileIdentity now = identityOf(opened);
  if (opened >= 0 && (now.device != identity_.device || now.inode != identity_.inode)) {
    ::close(opened);
    return -1;
  }
  descriptor_ = opened;
  return descriptor_;
}

void JournaledFile::Target::readAt(uint64_t offset, void* out, size_t n) {
  const int file = owner_.descriptor();
  auto* to = static_cast<uint8_t*>(out);
  for (size_t done = 0; done < n;) {
    const ssize_t got = file < 0 ? -1 : ::pread(file, to + done, n - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw UndoJournal::Error("cannot read " + path_.string());
    done += size_t(got);
  }
}

void JournaledFile::Target::writeAt(uint64_t offset, const void* bytes, size_t n) {
  const int file = owner_.descriptor();
  const auto* from = static_cast<const uint8_t*>(bytes);
  for (size_t done = 0; done < n;) {
    const ssize_t put = file < 0 ? -1 : ::pwrite(file, from + done, n - done, off_t(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw UndoJournal::Error("cannot write " + path_.string());
    done += size_t(put);
  }
}

bool JournaledFile::keep(uint64_t offset, uint64_t n) {
  if (n == 0) return true;
  try {
    // Bytes past the old end lengthen the file: its old length is kept too.
    journal_.note(target_, oldSize_);
    if (offset >= oldSize_) return true;
    journal_.keep(target_, offset, std::min(n, oldSize_ - offset));
    return true;
  } catch (const std::exception& e) {
    tell(std::string("the bytes the edit replaces cannot be kept: ") + e.what());
    return false;
  }
}

bool JournaledFile::put(uint64_t offset, const void* bytes, size_t n) {
  size_t through = n;
  if (const WriteFault fault = writeFault.load(); fault != nullptr) through = std::min(n, fault(writes_, offset, n));
  ++writes_;
  try {
    target_.writeAt(offset, bytes, through);
  } catch (const std::exception& e) {
    tell(e.what() + std::string(" at offset ") + std::to_string(offset));
    return false;
  }
  if (through == n) return true;
  tell("cannot write " + path().string() + " at offset " + std::to_string(offset + through));
  return false;
}

bool JournaledFile::write(uint64_t offset, const void* bytes, size_t n) {
  if (n == 0) return true;
  return keep(offset, n) && put(offset, bytes, n);
}

// The file's old length reaches the journal before anything changes the
// length, so that a killed edit's file gets it back.
bool JournaledFile::noteLength() {
  try {
    journal_.note(target_, oldSize_);
    return true;
  } catch (const std::exception& e) {
    tell(std::string("the file's old length cannot be kept: ") + e.what());
    return false;
  }
}

bool JournaledFile::grow(uint64_t end) {
  uint64_t size = 0;
  if (!lengthOf(descriptor(), &size)) {
    tell("cannot measure " + path().string());
    return false;
  }
  static const std::vector<uint8_t> zeros(size_t(1) << 16, 0);
  if (size < end && !noteLength()) return false;
  for (uint64_t at = size; at < end;) {
    const size_t n = size_t(std::min<uint64_t>(end - at, zeros.size()));
    if (!put(at, zeros.data(), n)) {
      if (!setLength(descriptor(), size)) tell("cannot cut " + path().string() + " back: " + std::strerror(errno));
      return false;
    }
    at += n;
  }
  return true;
}

bool JournaledFile::cut(uint64_t end) {
  if (!noteLength()) return false;
  if (setLength(descriptor(), end)) return true;
  tell("cannot cut " + path().string() + ": " + std::strerror(errno));
  return false;
}

bool JournaledFile::restore() {
  bool whole = true;
  try {
    journal_.restore();
  } catch (const std::exception& e) {
    tell(e.what());
    whole = false;
  }
  // The room claimed past the old end goes; a file cut shorter got its
  // tail back with the kept bytes.
  uint64_t size = 0;
  if (!lengthOf(descriptor(), &size) || (size != oldSize_ && !setLength(descriptor(), oldSize_))) {
    tell("cannot give " + path().string() + " its old length: " + std::strerror(errno));
    whole = false;
  }
  return whole;
}

bool JournaledFile::putBack() {
  const bool whole = restore();
  journal_.discard();
  return whole;
}

bool JournaledFile::close() {
  if (descriptor_ < 0) return true;
  const bool closed = ::close(descriptor_) == 0;
  descriptor_ = -1;
  if (!closed) tell("cannot close " + path().string() + ": " + std::strerror(errno));
  return closed;
}

}  // namespace vorlan
