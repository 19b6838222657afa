#include "vorlan/common/undo_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <string>

#include "vorlan/common/file_name_limit.h"

namespace vorlan {

namespace {
// Journals of one process beside one file each have a name of their own.
std::atomic<uint64_t> journals{0};

std::string journalName(const std::filesystem::path& target) {
  // A long name is cut so that the journal's still fits beside it.
  return nameAround(".", target.filename().string(),
                    ".undo-" + std::to_string(getpid()) + "-" + std::to_string(journals++));
}

}  // namespace

namespace {

// A descriptor of path opened for update; raises UndoJournal::Error.
class Opened {
 public:
  explicit Opened(const std::filesystem::path& path) : descriptor_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    if (descriptor_ < 0) throw UndoJournal::Error("cannot open " + path.string() + " for update");
  }
  ~Opened() { ::close(descriptor_); }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  int descriptor() const { return descriptor_; }

 private:
  int descriptor_;
};

}  // namespace

UndoJournal::PlainFile::PlainFile(const std::filesystem::path& path) : path_(path) { Opened check(path_); }

void UndoJournal::PlainFile::readAt(uint64_t offset, void* out, size_t n) {
  const Opened file(path_);
  auto* to = static_cast<uint8_t*>(out);
  for (size_t done = 0; done < n;) {
    const ssize_t got = ::pread(file.descriptor(), to + done, n - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw Error("cannot read " + path_.string());
    done += size_t(got);
  }
}

void UndoJournal::PlainFile::writeAt(uint64_t offset, const void* bytes, size_t n) {
  const Opened file(path_);
  const auto* from = static_cast<const uint8_t*>(bytes);
  for (size_t done = 0; done < n;) {
    const ssize_t put = ::pwrite(file.descriptor(), from + done, n - done, off_t(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw Error("cannot write " + path_.string());
    done += size_t(put);
  }
}

UndoJournal::UndoJournal(const std::filesystem::path& target) : path_(target.parent_path() / journalName(target)) {}

UndoJournal::~UndoJournal() { discard(); }

void UndoJournal::keep(File& file, uint64_t offset, uint64_t n) {
  if (n == 0) return;
  if (journal_ == nullptr) {
    journal_ = std::fopen(path_.c_str(), "w+b");
    if (journal_ == nullptr) throw Error("cannot keep the old bytes in " + path_.string());
  }
  // The old bytes go from the file into the journal inside the system,
  // without a copy through this process, once the file's own writes are
  // out; what the file does not hold yet (or a system that cannot copy so)
  // is read and written here.
  file.flush();
  const int source = this->source(file);
  uint64_t copied = 0;
  off_t from = off_t(offset), to = off_t(size_);
  while (source >= 0 && copied < n) {
    const ssize_t moved = ::copy_file_range(source, &from, ::fileno(journal_), &to, n - copied, 0);
    if (moved <= 0) break;
    copied += uint64_t(moved);
  }
  if (copied < n) {
    std::vector<uint8_t> old(n - copied);
    file.readAt(offset + copied, old.data(), old.size());
    if (fseeko(journal_, off_t(size_ + copied), SEEK_SET) != 0 ||
        std::fwrite(old.data(), 1, old.size(), journal_) != old.size() || std::fflush(journal_) != 0)
      throw Error("cannot keep the old bytes in " + path_.string());
  }
  ranges_.push_back({&file, offset, n, size_});
  size_ += n;
}

void UndoJournal::restore() {
  // Every range is tried: one that cannot be written back (often the very
  // place whose write failed, past a size limit) does not keep the ranges
  // before it from going back, and is no failure when the file still holds
  // its old bytes there.
  std::vector<uint8_t> old;
  std::vector<File*> written;
  bool complete = true;
  for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it) {
    old.resize(it->length);
    if (fseeko(journal_, off_t(it->at), SEEK_SET) != 0 || std::fread(old.data(), 1, old.size(), journal_) != old.size())
      throw Error("cannot read the old bytes back");
    try {
      it->file->writeAt(it->offset, old.data(), old.size());
    } catch (const std::exception&) {
      if (!holds(*it->file, it->offset, old)) complete = false;
    }
    if (std::find(written.begin(), written.end(), it->file) == written.end()) written.push_back(it->file);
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

// The file's own descriptor for the copy, opened at its first range (a new
// entry is not 0, which is standard input); the oldest of too many is closed.
int UndoJournal::source(const File& file) {
  const auto [entry, added] = sources_.try_emplace(&file, -1);
  if (!added) return entry->second;
  entry->second = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
  sourceOrder_.push_back(&file);
  if (sourceOrder_.size() > kSources) {
    const auto oldest = sources_.find(sourceOrder_.front());
    if (oldest->second >= 0) ::close(oldest->second);
    sources_.erase(oldest);
    sourceOrder_.erase(sourceOrder_.begin());
  }
  return entry->second;
}

bool UndoJournal::holds(const File& file, uint64_t offset, const std::vector<uint8_t>& bytes) {
  const int descriptor = source(file);
  if (descriptor < 0) return false;
  std::vector<uint8_t> now(bytes.size());
  for (size_t done = 0; done < now.size();) {
    const ssize_t got = ::pread(descriptor, now.data() + done, now.size() - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += size_t(got);
  }
  return now == bytes;
}

void UndoJournal::discard() {
  for (auto& [file, descriptor] : sources_)
    if (descriptor >= 0) ::close(descriptor);
  sources_.clear();
  sourceOrder_.clear();
  if (journal_ != nullptr) {
    std::fclose(journal_);
    journal_ = nullptr;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  ranges_.clear();
  size_ = 0;
}

}  // namespace vorlan
