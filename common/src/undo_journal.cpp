#include "vorlan/common/undo_journal.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <unordered_set>

#include "vorlan/common/file_name_limit.h"
#include "vorlan/common/fresh_file.h"
#include "vorlan/common/reaper_process.h"

namespace vorlan {

namespace {
// Journals of one process beside one file each have a name of their own.
std::atomic<uint64_t> journals{0};

std::string journalName(const std::filesystem::path& target) {
  // A long name is cut so that the journal's still fits beside it.
  return nameAround(".", target.filename().string(),
                    ".undo-" + std::to_string(getpid()) + "-" + std::to_string(journals++));
}

using RecordHead = JournalRecordHead;
constexpr uint32_t kRecordMagic = kJournalRecordMagic;
constexpr uint32_t kFileRecord = kJournalIdentifiedFileRecord, kRangeRecord = kJournalRangeRecord;

std::mutex reaperLock;
bool reaperSet = false;
std::filesystem::path reaperPath;

// vorlan_partial_reaper beside the program or library holding this code
// (a tool), or in the folder above it (a plug-in in the engine's plug-in
// folder); empty when neither holds it.
std::filesystem::path reaperBesideCode() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&reaperBesideCode), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  const std::filesystem::path module = std::filesystem::absolute(info.dli_fname, ec);
  if (ec) return {};
  for (const std::filesystem::path& folder : {module.parent_path(), module.parent_path().parent_path()}) {
    const std::filesystem::path reaper = folder / "vorlan_partial_reaper";
    if (::access(reaper.c_str(), X_OK) == 0) return reaper;
  }
  return {};
}

std::filesystem::path reaper() {
  const std::lock_guard<std::mutex> hold(reaperLock);
  if (!reaperSet) {
    reaperPath = reaperBesideCode();
    reaperSet = true;
  }
  return reaperPath;
}

}  // namespace

namespace {

// The identity of an open file; not known when it cannot be told.
FileIdentity identityOf(int descriptor) {
  struct stat st {};
  if (descriptor < 0 || ::fstat(descriptor, &st) != 0) return {};
  return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

// A descriptor of path opened for update, the file known as identity when
// that is known; raises UndoJournal::Error.
class Opened {
 public:
  explicit Opened(const std::filesystem::path& path, const FileIdentity& identity = {})
      : descriptor_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    if (descriptor_ < 0) throw UndoJournal::Error("cannot open " + path.string() + " for update");
    if (!identity.known()) return;
    const FileIdentity now = identityOf(descriptor_);
    if (now.device != identity.device || now.inode != identity.inode) {
      ::close(descriptor_);
      throw UndoJournal::Error(path.string() + " is no longer the file edited");
    }
  }
  ~Opened() { ::close(descriptor_); }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  int descriptor() const { return descriptor_; }

 private:
  int descriptor_;
};

}  // namespace

UndoJournal::PlainFile::PlainFile(const std::filesystem::path& path) : path_(path) {
  const Opened file(path_);
  identity_ = identityOf(file.descriptor());
}

void UndoJournal::PlainFile::readAt(uint64_t offset, void* out, size_t n) {
  const Opened file(path_, identity_);
  auto* to = static_cast<uint8_t*>(out);
  for (size_t done = 0; done < n;) {
    const ssize_t got = ::pread(file.descriptor(), to + done, n - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw Error("cannot read " + path_.string());
    done += size_t(got);
  }
}

void UndoJournal::PlainFile::writeAt(uint64_t offset, const void* bytes, size_t n) {
  const Opened file(path_, identity_);
  const auto* from = static_cast<const uint8_t*>(bytes);
  for (size_t done = 0; done < n;) {
    const ssize_t put = ::pwrite(file.descriptor(), from + done, n - done, off_t(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw Error("cannot write " + path_.string());
    done += size_t(put);
  }
}

void UndoJournal::setReaper(const std::filesystem::path& reaper) {
  const std::lock_guard<std::mutex> hold(reaperLock);
  reaperPath = reaper;
  reaperSet = true;
}

bool UndoJournal::startWatch() {
  if (reaper_.running()) return true;
  if (lookedForReaper_) return false;
  lookedForReaper_ = true;
  const std::filesystem::path program = reaper();
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) return false;
  // The journal file is there before its reaper: a reaper finds what it
  // watches or, the edit ended, nothing.
  // A journal that cannot be watched is kept as one without a reaper.
  // Made new and the user's own alone: the reaper writes back what it says.
  journal_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (journal_ < 0) return false;
  reaper_ = startReaper(program, {"--journal", std::filesystem::absolute(path_).string()});
  if (!reaper_.running()) {
    ::close(journal_);
    journal_ = -1;
    ::unlink(path_.c_str());
    return false;
  }
  return true;
}

void UndoJournal::record(uint32_t kind, uint64_t file, uint64_t offset, uint64_t length, const void* bytes,
                         size_t n) {
  RecordHead head{kRecordMagic, kind, file, offset, length};
  iovec parts[2] = {{&head, sizeof head}, {const_cast<void*>(bytes), n}};
  const size_t whole = sizeof head + n;
  for (size_t done = 0; done < whole;) {
    // The part of the record still to go, as pieces of parts.
    iovec rest[2];
    int count = 0;
    size_t skip = done;
    for (const iovec& part : parts) {
      if (skip >= part.iov_len) {
        skip -= part.iov_len;
        continue;
      }
      rest[count++] = {static_cast<uint8_t*>(part.iov_base) + skip, part.iov_len - skip};
      skip = 0;
    }
    const ssize_t put = ::pwritev(journal_, rest, count, off_t(size_ + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // What part of the record went is no record: a reaper stops before it.
      while (::ftruncate(journal_, off_t(size_)) != 0 && errno == EINTR) {
      }
      throw Error("cannot keep the old bytes in " + path_.string());
    }
    done += size_t(put);
  }
  size_ += whole;
  spilled_ = size_;
}

uint64_t UndoJournal::noted(File& file) {
  const auto known = files_.find(&file);
  if (known != files_.end()) return known->second;
  uint64_t length = 0;
  if (const auto old = oldLengths_.find(&file); old != oldLengths_.end()) {
    length = old->second;
  } else {
    file.flush();
    std::error_code ec;
    length = std::filesystem::file_size(file.path(), ec);
    if (ec) throw Error("cannot measure " + file.path().string());
  }
  std::error_code ec;
  const std::string name = std::filesystem::absolute(file.path(), ec).string();
  if (ec) throw Error("cannot name " + file.path().string() + " in the journal");
  // The reaper writes back only into the file edited, should another have
  // taken its name by then.
  FileIdentity identity = file.identity();
  if (!identity.known()) identity = identityOf(source(file));
  if (!identity.known()) throw Error("cannot identify " + file.path().string() + " in the journal");
  std::vector<uint8_t> body(2 * sizeof(uint64_t) + name.size());
  std::memcpy(body.data(), &identity.device, sizeof(uint64_t));
  std::memcpy(body.data() + sizeof(uint64_t), &identity.inode, sizeof(uint64_t));
  std::memcpy(body.data() + 2 * sizeof(uint64_t), name.data(), name.size());
  const uint64_t number = files_.size();
  record(kFileRecord, number, length, body.size(), body.data(), body.size());
  files_.emplace(&file, number);
  return number;
}

void UndoJournal::note(File& file, uint64_t oldLength) {
  oldLengths_.try_emplace(&file, oldLength);
  if (startWatch()) noted(file);
}

void UndoJournal::keepWatched(File& file, uint64_t offset, uint64_t n) {
  const uint64_t number = noted(file);
  const uint64_t at = size_;
  const size_t ranges = ranges_.size();
  try {
    for (uint64_t done = 0; done < n;) {
      const size_t take = size_t(std::min<uint64_t>(n - done, heldBytes_));
      reserve(take);
      readOld(file, offset + done, held_.get(), take);
      const uint64_t bytesAt = size_ + sizeof(RecordHead);
      record(kRangeRecord, number, offset + done, take, held_.get(), take);
      ranges_.push_back({&file, offset + done, take, bytesAt});
      done += take;
    }
  } catch (...) {
    // Nothing of the range was overwritten: what of it reached the journal
    // file goes, the ranges kept before stay.
    ranges_.resize(ranges);
    size_ = spilled_ = at;
    while (::ftruncate(journal_, off_t(at)) != 0 && errno == EINTR) {
    }
    throw;
  }
}

UndoJournal::UndoJournal(const std::filesystem::path& target, size_t heldBytes)
    : path_(target.parent_path() / journalName(target)), heldBytes_(std::max<size_t>(heldBytes, 1)) {}

UndoJournal::~UndoJournal() { discard(); }

void UndoJournal::readOld(File& file, uint64_t offset, uint8_t* into, size_t n) {
  // One read of the file's own descriptor, once the file's own writes are
  // out; what it does not give (or a file that cannot be opened so) is read
  // through the file itself.
  file.flush();
  const int source = this->source(file);
  size_t got = 0;
  while (source >= 0 && got < n) {
    const ssize_t r = ::pread(source, into + got, n - got, off_t(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  if (got < n) file.readAt(offset + got, into + got, n - got);
}

void UndoJournal::spill() {
  const size_t n = size_t(size_ - spilled_);
  if (n == 0) return;
  if (journal_ < 0) {
    // Beside the target under a name anyone may foresee: made afresh, never
    // written through a link planted there.
    journal_ = createFreshFile(path_.string());
    if (journal_ < 0) throw Error("cannot keep the old bytes in " + path_.string());
  }
  for (size_t done = 0; done < n;) {
    const ssize_t put = ::pwrite(journal_, held_.get() + done, n - done, off_t(spilled_ + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw Error("cannot keep the old bytes in " + path_.string());
    done += size_t(put);
  }
  spilled_ = size_;
}

void UndoJournal::reserve(size_t n) {
  const size_t held = size_t(size_ - spilled_);
  if (held + n <= capacity_) return;
  const size_t capacity = std::min(heldBytes_, std::max({held + n, capacity_ * 2, size_t(64) << 10}));
  std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
  if (held > 0) std::memcpy(grown.get(), held_.get(), held);
  held_ = std::move(grown);
  capacity_ = capacity;
}

void UndoJournal::keep(File& file, uint64_t offset, uint64_t n) {
  if (n == 0) return;
  if (startWatch()) return keepWatched(file, offset, n);
  // A range is kept whole or not at all: on a failure the ranges kept
  // before stay as they were.
  const uint64_t at = size_;
  try {
    for (uint64_t done = 0; done < n;) {
      if (size_ - spilled_ == heldBytes_) spill();
      const size_t take = size_t(std::min<uint64_t>(n - done, heldBytes_ - (size_ - spilled_)));
      reserve(take);
      readOld(file, offset + done, held_.get() + (size_ - spilled_), take);
      size_ += take;
      done += take;
    }
  } catch (...) {
    // Bytes of the range that reached the journal file lie there unused
    // (nothing of the range was overwritten); those held after them go.
    size_ = std::max(at, spilled_);
    throw;
  }
  // A range that goes on from the last one, in the same file, is put back
  // with it.
  if (!ranges_.empty()) {
    Range& last = ranges_.back();
    if (last.file == &file && last.offset + last.length == offset && last.at + last.length == at) {
      last.length += n;
      return;
    }
  }
  ranges_.push_back({&file, offset, n, at});
}

void UndoJournal::oldBytes(uint64_t at, uint8_t* out, size_t n) const {
  size_t done = 0;
  while (at + done < spilled_ && done < n) {
    const size_t want = size_t(std::min<uint64_t>(n - done, spilled_ - (at + done)));
    const ssize_t r = ::pread(journal_, out + done, want, off_t(at + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) throw Error("cannot read the old bytes back");
    done += size_t(r);
  }
  if (done < n) std::memcpy(out + done, held_.get() + (at + done - spilled_), n - done);
}

void UndoJournal::restore() {
  // Every range is tried: one that cannot be written back (often the very
  // place whose write failed, past a size limit) does not keep the ranges
  // before it from going back, and is no failure when the file still holds
  // its old bytes there. Bytes from the journal file go back in pieces no
  // larger than the memory bound.
  std::vector<uint8_t> old;
  std::vector<File*> written;  // in the order first touched, each once
  std::unordered_set<const File*> seen;
  bool complete = true;
  for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it) {
    for (uint64_t done = 0; done < it->length;) {
      const uint64_t at = it->at + done;
      size_t n;
      const uint8_t* bytes;
      if (at >= spilled_) {
        n = size_t(it->length - done);
        bytes = held_.get() + (at - spilled_);
      } else {
        n = size_t(std::min<uint64_t>({it->length - done, spilled_ - at, heldBytes_}));
        old.resize(n);
        bytes = old.data();
        try {
          oldBytes(at, old.data(), n);
        } catch (const std::exception&) {
          complete = false;
          done += n;
          continue;
        }
      }
      try {
        it->file->writeAt(it->offset + done, bytes, n);
      } catch (const std::exception&) {
        if (!holds(*it->file, it->offset + done, bytes, n)) complete = false;
      }
      done += n;
    }
    if (seen.insert(it->file).second) written.push_back(it->file);
  }
  for (File* f : written) {
    try {
      f->flush();
    } catch (const std::exception&) {
      complete = false;
    }
  }
  ranges_.clear();
  if (!complete) throw Error("cannot write all the old bytes back");
}

// The file's own descriptor for the reads, opened at its first range (a new
// entry is not 0, which is standard input); the oldest of too many is closed;
// -1 when the name no longer holds the file edited.
int UndoJournal::source(const File& file) {
  const auto [entry, added] = sources_.try_emplace(&file, -1);
  if (!added) return entry->second;
  entry->second = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
  // Only the file edited: another that took its name gives no old bytes
  // (they are read through the file itself).
  const FileIdentity edited = file.identity();
  if (entry->second >= 0 && edited.known()) {
    const FileIdentity named = identityOf(entry->second);
    if (named.device != edited.device || named.inode != edited.inode) {
      ::close(entry->second);
      entry->second = -1;
    }
  }
  sourceOrder_.push_back(&file);
  if (sourceOrder_.size() > kSources) {
    const auto oldest = sources_.find(sourceOrder_.front());
    if (oldest->second >= 0) ::close(oldest->second);
    sources_.erase(oldest);
    sourceOrder_.erase(sourceOrder_.begin());
  }
  return entry->second;
}

bool UndoJournal::holds(const File& file, uint64_t offset, const uint8_t* bytes, size_t n) {
  const int descriptor = source(file);
  if (descriptor < 0) return false;
  std::vector<uint8_t> now(n);
  for (size_t done = 0; done < n;) {
    const ssize_t got = ::pread(descriptor, now.data() + done, n - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += size_t(got);
  }
  return std::memcmp(now.data(), bytes, n) == 0;
}

void UndoJournal::discard() {
  for (auto& [file, descriptor] : sources_)
    if (descriptor >= 0) ::close(descriptor);
  sources_.clear();
  sourceOrder_.clear();
  if (journal_ >= 0) {
    ::close(journal_);
    journal_ = -1;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  // The journal file is gone before its reaper is told the edit ended: a
  // death between the two finds nothing to write back.
  endReaper(reaper_);
  // A later edit through this journal starts a watch of its own.
  lookedForReaper_ = false;
  files_.clear();
  oldLengths_.clear();
  held_.reset();
  capacity_ = 0;
  ranges_.clear();
  size_ = 0;
  spilled_ = 0;
}

}  // namespace vorlan
