#pragma once
// The old bytes of every place an in-place edit overwrites in one or more
// files, kept in a hidden file beside the first until the edit is complete,
// so that an edit that fails part way can put every file back as it was.
// The files are reached through UndoJournal::File: a writer that buffers
// its writes gives the journal its own handle (the bytes then go back
// through the same buffer), one that writes straight through can use
// UndoJournal::PlainFile.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <vector>

namespace vorlan {

class UndoJournal {
 public:
  class Error : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // A file bytes are kept from and put back into. Each call raises an
  // exception derived from std::exception when it fails.
  class File {
   public:
    virtual ~File() = default;
    virtual const std::filesystem::path& path() const = 0;
    // Sends the bytes the owner has written so far on to the file.
    virtual void flush() = 0;
    virtual void readAt(uint64_t offset, void* out, size_t n) = 0;
    // Writes the bytes at offset and sends them on to the file.
    virtual void writeAt(uint64_t offset, const void* bytes, size_t n) = 0;
  };

  // A file written without a buffer, opened for each read or write (so
  // that an edit of many files, a picture sequence, holds no descriptor
  // of each).
  class PlainFile final : public File {
   public:
    // Raises UndoJournal::Error when the file cannot be opened for update.
    explicit PlainFile(const std::filesystem::path& path);
    const std::filesystem::path& path() const override { return path_; }
    void flush() override {}
    void readAt(uint64_t offset, void* out, size_t n) override;
    void writeAt(uint64_t offset, const void* bytes, size_t n) override;

   private:
    std::filesystem::path path_;
  };

  explicit UndoJournal(const std::filesystem::path& target);
  ~UndoJournal();
  UndoJournal(const UndoJournal&) = delete;
  UndoJournal& operator=(const UndoJournal&) = delete;

  // Keeps the n bytes of file at offset before they are overwritten. Raises
  // UndoJournal::Error (or what the file raised) when they cannot be kept:
  // nothing may then be written. The file must outlive the journal's use
  // of it.
  void keep(File& file, uint64_t offset, uint64_t n);
  // Writes every kept range back into its file, the last first, and flushes
  // the files; every range is tried even when one before it failed. Raises
  // UndoJournal::Error when any of them could not be written back and the
  // file does not hold its old bytes there.
  void restore();
  // The edit is complete: the journal goes.
  void discard();
  // Whether any range is kept.
  bool empty() const { return ranges_.empty(); }

 private:
  struct Range {
    File* file;
    uint64_t offset, length, at;  // at: where the bytes lie in the journal
  };
  // Whether the file holds bytes at offset, as the system has them.
  bool holds(const File& file, uint64_t offset, const std::vector<uint8_t>& bytes);

  std::filesystem::path path_;
  std::FILE* journal_ = nullptr;
  uint64_t size_ = 0;
  std::vector<Range> ranges_;
  // A descriptor of each file kept from (-1: it cannot be opened), of the
  // last kSources at most; sourceOrder_ lists them, the oldest first.
  static constexpr size_t kSources = 128;
  std::map<const File*, int> sources_;
  std::vector<const File*> sourceOrder_;
  int source(const File& file);
};

}  // namespace vorlan
