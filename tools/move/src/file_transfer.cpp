#include "file_transfer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "vorlan/common/content_state.h"
#include "vorlan/common/file_name_limit.h"
#include "vorlan/common/part_watch.h"
#include "vorlan/common/regular_file.h"
#include "vorlan/common/rename_without_replacing.h"

namespace vorlan::transfer {

namespace fs = std::filesystem;

namespace {

std::string describe(const std::string& operation, int error, const std::vector<fs::path>& paths) {
  std::string text = operation + ": " + std::strerror(error) + ": ";
  for (size_t i = 0; i < paths.size(); ++i) text += (i ? ", \"" : "\"") + paths[i].string() + "\"";
  return text;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and tells whether the close worked (a late write error).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Bytes [from, to) of in at the same offsets in out; false with errno set
// when they are not all there (EIO where the source ends before to).
bool copyRange(int in, int out, off_t from, off_t to) {
  off_t inOffset = from, outOffset = from;
  bool kernelCopy = true;
  std::vector<char> buffer;
  while (inOffset < to) {
    const size_t wanted = static_cast<size_t>(std::min<off_t>(to - inOffset, off_t(1) << 30));
    if (kernelCopy) {
      const ssize_t copied = ::copy_file_range(in, &inOffset, out, &outOffset, wanted, 0);
      if (copied > 0) continue;
      if (copied == 0) {  // the source ended early: it shrank
        errno = EIO;
        return false;
      }
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
      kernelCopy = false;
      buffer.resize(1 << 20);
    }
    const ssize_t got = ::pread(in, buffer.data(), std::min(wanted, buffer.size()), inOffset);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) errno = EIO;
    if (got <= 0) return false;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::pwrite(out, buffer.data() + done, static_cast<size_t>(got - done), outOffset + done);
      if (put < 0 && errno == EINTR) continue;
      if (put == 0) errno = EIO;
      if (put <= 0) return false;
      done += put;
    }
    inOffset += got;
    outOffset += got;
  }
  return true;
}

// The data of in, hole by hole, into out; out ends at in's size.
bool copyContents(int in, int out, off_t size) {
  for (off_t position = 0; position < size;) {
    off_t data = ::lseek(in, position, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      data = position;            // no hole information: copy everything
    }
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0 || hole > size) hole = size;
    if (!copyRange(in, out, data, hole)) return false;
    position = hole;
  }
  return ::ftruncate(out, size) == 0;
}

// The hidden name a file is written under in its target folder; a long
// target name is cut so that it stays a name the folder can hold.
fs::path partName(const fs::path& target) {
  return target.parent_path() / nameAround(".", target.filename().string(), ".part-" + std::to_string(::getpid()));
}

// Writes a copy of source at part (created new), with source's mode and
// modification time, and returns 0 or the error. Only a regular file is
// copied: a named pipe would hold the open until some program wrote to it,
// and a device has no size to copy up to. A durable copy is on the disk
// when this returns, not only in the page cache.
int writeCopy(const fs::path& source, const fs::path& part, bool durable) {
  Fd in(openRegularFile(source.string()));
  if (in.get() < 0) {
    const int openError = errno;
    struct stat status {};
    if (::stat(source.c_str(), &status) != 0) return errno;
    if (S_ISREG(status.st_mode)) return openError;
    return S_ISDIR(status.st_mode) ? EISDIR : ENOTSUP;
  }
  struct stat status {};
  if (::fstat(in.get(), &status) != 0) return errno;
  Fd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777));
  if (out.get() < 0) return errno;
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // A source written to while it is copied (still coming in, appended to,
  // rewritten) gives a copy of no state it was ever in, as a whole: it
  // fails as a copy that differs from its source does.
  const std::optional<ContentState> before = contentStateOf(in.get());
  if (!before) return errno;
  if (!copyContents(in.get(), out.get(), static_cast<off_t>(before->size))) return errno ? errno : EIO;
  if (contentStateOf(in.get()) != before) return EIO;
  // The mode the file was created with has lost what the umask takes away.
  ::fchmod(out.get(), status.st_mode & 07777);
  const timespec times[2] = {status.st_atim, status.st_mtim};
  ::futimens(out.get(), times);
  if (durable && ::fsync(out.get()) != 0) return errno;
  if (!out.close()) return errno;
  return 0;
}

bool sameContents(const fs::path& a, const fs::path& b);

// Copies source under a hidden name (compared with the source when asked)
// and puts it in place; nothing is left at target or under the hidden name
// when any step fails.
void copyIntoPlace(const fs::path& source, const fs::path& target, bool replace, const std::string& operation,
                   bool verify = false) {
  const fs::path part = partName(target);
  const PartWatch watch(part);
  int error = writeCopy(source, part, verify);
  if (!error && verify && !sameContents(source, part)) error = EIO;
  if (error) {
    ::unlink(part.c_str());
    throw TransferError(operation, error, {source, target});
  }
  // Without replacement the final name is taken only when nothing is there
  // already, even one made a moment ago; also on a file system that keeps
  // no second link to a file (FAT, exFAT, many network shares).
  if (replace)
    error = ::rename(part.c_str(), target.c_str()) == 0 ? 0 : errno;
  else
    error = renameWithoutReplacing(part.string(), target.string());
  if (error) {
    ::unlink(part.c_str());
    throw TransferError(operation, error, {source, target});
  }
}

bool sameContents(const fs::path& a, const fs::path& b) {
  Fd first(::open(a.c_str(), O_RDONLY | O_CLOEXEC)), second(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (first.get() < 0 || second.get() < 0) return false;
  std::vector<char> x(1 << 20), y(1 << 20);
  for (;;) {
    const ssize_t gotX = ::read(first.get(), x.data(), x.size());
    if (gotX < 0) return false;
    size_t gotY = 0;
    while (gotY < size_t(gotX)) {
      const ssize_t got = ::read(second.get(), y.data() + gotY, size_t(gotX) - gotY);
      if (got <= 0) return false;
      gotY += size_t(got);
    }
    if (gotX == 0) return ::read(second.get(), y.data(), 1) == 0;
    if (std::memcmp(x.data(), y.data(), size_t(gotX)) != 0) return false;
  }
}

}  // namespace

TransferError::TransferError(const std::string& operation, int error, const std::vector<fs::path>& paths)
    : std::runtime_error(describe(operation, error, paths)) {}

void copyFile(const fs::path& source, const fs::path& target, bool replace) {
  std::error_code error;
  if (fs::equivalent(source, target, error)) throw TransferError("copy_file", EEXIST, {source, target});
  if (!replace && fs::exists(fs::symlink_status(target))) throw TransferError("copy_file", EEXIST, {source, target});
  copyIntoPlace(source, target, replace, "copy_file");
}

namespace {

// A folder as the file system knows it, whatever name leads to it.
struct FolderIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderIdentity&) const = default;
};

std::optional<FolderIdentity> identityOf(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
  return FolderIdentity{st.st_dev, st.st_ino};
}

// The path names the folder itself or leads through it. Its ".." and
// links are resolved first, so that "in/../out" does not count as in "in".
bool liesWithin(const fs::path& path, const FolderIdentity& folder) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path), error);
  if (error) resolved = fs::absolute(path).lexically_normal();
  for (fs::path at = resolved;; at = at.parent_path()) {
    if (identityOf(at) == folder) return true;
    if (at == at.root_path() || at.empty()) return false;
  }
}

// `below` holds the source folders from the top of the copy down to this
// one: a folder met again on its own way down (through a link) would be
// copied into its own copy until the path grew too long.
void copyTreeBelow(const fs::path& source, const fs::path& target, std::vector<FolderIdentity>& below) {
  std::error_code error;
  const fs::file_status status = fs::status(target, error);
  if (fs::exists(status) && !fs::is_directory(status)) throw TransferError("copy", EEXIST, {source, target});
  if (!fs::exists(status) && ::mkdir(target.c_str(), 0777) != 0) throw TransferError("copy", errno, {source, target});
  for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
    const fs::path to = target / entry.path().filename();
    if (entry.is_directory()) {
      const std::optional<FolderIdentity> folder = identityOf(entry.path());
      if (!folder) throw TransferError("copy", errno, {entry.path(), to});
      if (std::find(below.begin(), below.end(), *folder) != below.end())
        throw TransferError("copy", ELOOP, {entry.path(), to});
      below.push_back(*folder);
      copyTreeBelow(entry.path(), to, below);
      below.pop_back();
    } else {
      copyIntoPlace(entry.path(), to, false, "copy");
    }
  }
}

}  // namespace

void copyTree(const fs::path& source, const fs::path& target) {
  const std::optional<FolderIdentity> top = identityOf(source);
  if (!top) throw TransferError("copy", errno, {source, target});
  // A copy into the folder being copied would copy its own copy again.
  if (liesWithin(target, *top)) throw TransferError("copy", EINVAL, {source, target});
  std::vector<FolderIdentity> below = {*top};
  copyTreeBelow(source, target, below);
}

void move(const fs::path& source, const fs::path& target) {
  struct stat own {};
  if (::lstat(source.c_str(), &own) == 0 && S_ISDIR(own.st_mode)) {
    // A folder takes no name that is taken: a plain rename would put it in
    // place of an empty folder there without a word.
    const int error = renameWithoutReplacing(source.string(), target.string());
    if (error) throw TransferError("rename", error, {source, target});
    return;
  }
  if (::rename(source.c_str(), target.c_str()) == 0) return;
  if (errno != EXDEV) throw TransferError("rename", errno, {source, target});
  if (fs::is_directory(source)) throw TransferError("rename", EXDEV, {source, target});
  copyIntoPlace(source, target, true, "rename", true);
  // The copy is in place and checked. Its name is on the disk before the
  // source goes: a crash in between leaves both rather than neither. A
  // source that cannot be removed stays.
  Fd folder(::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return;
  // A file system that keeps no folder on a disk of its own cannot sync one.
  if (::fsync(folder.get()) != 0 && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return;
  ::unlink(source.c_str());
}

}  // namespace vorlan::transfer
