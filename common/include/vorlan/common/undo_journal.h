#pragma once
// The old bytes of every place an in-place edit overwrites in one or more
// files, kept until the edit is complete, so that an edit that fails part
// way can put every file back as it was. The first bytes are held in
// memory, up to a bound; past it they go to a hidden file beside the first
// target in large writes, so an edit that keeps little creates no file.
// The files are reached through UndoJournal::File: a writer that buffers
// its writes gives the journal its own handle (the bytes then go back
// through the same buffer), one that writes straight through can use
// UndoJournal::PlainFile.
//
// Where the engine's reaper program (vorlan_partial_reaper) lies beside the
// code, the journal is watched instead: every range kept goes to the hidden
// file at once, with the file's name and identity (device and inode), its
// offset and length, and each file's old length, before keep() returns and so before the write that replaces
// it; the reaper, started with the first of them, writes the ranges back,
// gives each file its old length and removes the journal should this
// process die (a SIGKILL included) before the edit is complete or put back.
// The journal's bytes are not synced: a kill needs only the kernel to hold
// them, a power loss may leave the edit part way in, as it did before.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "vorlan/common/file_identity.h"
#include "vorlan/common/reaper_process.h"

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
    // The device and inode of the file writeAt() reaches, which a killed
    // edit's bytes go back into only; not known: those of the file under
    // path() as the journal first reads it.
    virtual FileIdentity identity() const { return {}; }
  };

  // A file written without a buffer, opened for each read or write (so
  // that an edit of many files, a picture sequence, holds no descriptor
  // of each).
  class PlainFile final : public File {
   public:
    // Raises UndoJournal::Error when the file cannot be opened for update.
    // Each later read or write reaches the file opened here only: another
    // put under its name meanwhile is refused.
    explicit PlainFile(const std::filesystem::path& path);
    const std::filesystem::path& path() const override { return path_; }
    void flush() override {}
    void readAt(uint64_t offset, void* out, size_t n) override;
    void writeAt(uint64_t offset, const void* bytes, size_t n) override;
    FileIdentity identity() const override { return identity_; }

   private:
    std::filesystem::path path_;
    FileIdentity identity_;
  };

  // How many old bytes are held in memory before they go to the file: an
  // edit's memory stays small beside what it writes, and what goes to the
  // file goes in writes of this size.
  static constexpr size_t kHeldBytes = size_t(1) << 20;

  explicit UndoJournal(const std::filesystem::path& target, size_t heldBytes = kHeldBytes);
  ~UndoJournal();
  UndoJournal(const UndoJournal&) = delete;
  UndoJournal& operator=(const UndoJournal&) = delete;

  // Keeps the n bytes of file at offset before they are overwritten. Raises
  // UndoJournal::Error (or what the file raised) when they cannot be kept:
  // nothing may then be written, and what was kept before stays. The file
  // must outlive the journal's use of it.
  void keep(File& file, uint64_t offset, uint64_t n);
  // The length file had before the edit, which a killed edit gives it back
  // (a file the edit grows before it keeps anything of it needs it first).
  // Watched, it reaches the journal file before the call returns; raises
  // UndoJournal::Error when it cannot. A file kept from without it is given
  // the length it has at its first range.
  void note(File& file, uint64_t oldLength);
  // Writes every kept range back into its file, the last first, and flushes
  // the files; every range is tried even when one before it failed. Raises
  // UndoJournal::Error when any of them could not be written back and the
  // file does not hold its old bytes there.
  void restore();
  // The edit is complete (or put back): the journal goes, and its reaper.
  void discard();
  // The reaper program the journals look for; empty: none is there. Tests
  // give their own; by default it is vorlan_partial_reaper in the folder of
  // the program or library holding this code, or in the folder above it.
  static void setReaper(const std::filesystem::path& reaper);
  // Whether any range is kept.
  bool empty() const { return ranges_.empty(); }
  // The hidden file the bytes past the bound go to; it exists only once
  // some have gone there.
  const std::filesystem::path& path() const { return path_; }

 private:
  struct Range {
    File* file;
    uint64_t offset, length, at;  // at: where the bytes lie in the journal
  };
  // Whether the file holds the n bytes at offset, as the system has them.
  bool holds(const File& file, uint64_t offset, const uint8_t* bytes, size_t n);
  // Reads n old bytes of file at offset into into.
  void readOld(File& file, uint64_t offset, uint8_t* into, size_t n);
  // Sends the held bytes on to the journal file, creating it.
  void spill();
  // The n bytes at journal position at, from the file or memory.
  void oldBytes(uint64_t at, uint8_t* out, size_t n) const;

  // Starts the journal file and its reaper on the first record; false
  // (nothing started) when there is no reaper.
  bool startWatch();
  // Appends one record (a head and its bytes) to the watched journal file.
  void record(uint32_t kind, uint64_t file, uint64_t offset, uint64_t length, const void* bytes, size_t n);
  // The number of file in the watched journal, its record written first.
  uint64_t noted(File& file);
  void keepWatched(File& file, uint64_t offset, uint64_t n);

  std::filesystem::path path_;
  size_t heldBytes_;
  // Watched: the reaper, once looked for (absent, or not started, when it
  // is not running then).
  ReaperProcess reaper_;
  bool lookedForReaper_ = false;
  std::map<const File*, uint64_t> oldLengths_;
  std::map<const File*, uint64_t> files_;  // noted in the journal file, by number
  int journal_ = -1;
  // Journal positions [0, spilled_) lie in the file, [spilled_, size_) in
  // held_, which grows as bytes arrive up to heldBytes_.
  std::unique_ptr<uint8_t[]> held_;
  size_t capacity_ = 0;
  // Makes room in held_ for n bytes past those it holds, n up to the bound.
  void reserve(size_t n);
  uint64_t spilled_ = 0;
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
