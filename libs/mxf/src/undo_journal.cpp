#include "vorlan/mxf/undo_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "vorlan/common/file_name_limit.h"
#include "vorlan/mxf/error.h"

namespace vorlan::mxf {

namespace {
// Journals of one process beside one clip each have a name of their own.
std::atomic<uint64_t> journals{0};

std::string journalName(const std::filesystem::path& target) {
  // A long name is cut so that the journal's still fits beside it.
  return nameAround(".", target.filename().string(),
                    ".undo-" + std::to_string(getpid()) + "-" + std::to_string(journals++));
}

}  // namespace

UndoJournal::UndoJournal(const std::filesystem::path& target) : path_(target.parent_path() / journalName(target)) {}

UndoJournal::~UndoJournal() { discard(); }

void UndoJournal::keep(mxf::File& file, uint64_t offset, uint64_t n) {
  if (n == 0) return;
  if (journal_ == nullptr) {
    journal_ = std::fopen(path_.c_str(), "w+b");
    if (journal_ == nullptr) throw mxf::Error("cannot keep the old bytes in " + path_.string());
  }
  // The old bytes go from the file into the journal inside the system,
  // without a copy through this process, once the file's own writes are
  // out; what the file does not hold yet (or a system that cannot copy so)
  // is read and written here.
  file.flush();
  // The file's own descriptor for the copy, opened at its first range
  // (a new entry is not 0, which is standard input).
  const auto [entry, added] = sources_.try_emplace(&file, -1);
  int& source = entry->second;
  if (added) source = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
  uint64_t copied = 0;
  off_t from = off_t(offset), to = off_t(size_);
  while (source >= 0 && copied < n) {
    const ssize_t moved = ::copy_file_range(source, &from, ::fileno(journal_), &to, n - copied, 0);
    if (moved <= 0) break;
    copied += uint64_t(moved);
  }
  if (copied < n) {
    std::vector<uint8_t> old(n - copied);
    file.seek(offset + copied);
    file.readExact(old.data(), old.size());
    if (fseeko(journal_, off_t(size_ + copied), SEEK_SET) != 0 ||
        std::fwrite(old.data(), 1, old.size(), journal_) != old.size() || std::fflush(journal_) != 0)
      throw mxf::Error("cannot keep the old bytes in " + path_.string());
  }
  ranges_.push_back({&file, offset, n, size_});
  size_ += n;
}

void UndoJournal::restore() {
  // Every range is tried: one that cannot be written back (often the very
  // place whose write failed, past a size limit, which still holds its old
  // bytes) does not keep the ranges before it from going back.
  std::vector<uint8_t> old;
  std::vector<mxf::File*> written;
  bool complete = true;
  for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it) {
    old.resize(it->length);
    if (fseeko(journal_, off_t(it->at), SEEK_SET) != 0 || std::fread(old.data(), 1, old.size(), journal_) != old.size())
      throw mxf::Error("cannot read the old bytes back");
    try {
      it->file->seek(it->offset);
      it->file->write(old.data(), old.size());
      it->file->flush();
    } catch (const mxf::Error&) {
      complete = false;
    }
    if (std::find(written.begin(), written.end(), it->file) == written.end()) written.push_back(it->file);
  }
  for (mxf::File* f : written) {
    try {
      f->flush();
    } catch (const mxf::Error&) {
      complete = false;
    }
  }
  ranges_.clear();
  if (!complete) throw mxf::Error("cannot write all the old bytes back");
}

void UndoJournal::discard() {
  for (auto& [file, descriptor] : sources_)
    if (descriptor >= 0) ::close(descriptor);
  sources_.clear();
  if (journal_ != nullptr) {
    std::fclose(journal_);
    journal_ = nullptr;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  ranges_.clear();
  size_ = 0;
}

}  // namespace vorlan::mxf
