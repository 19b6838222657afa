#pragma once
// A file edited in place, every write of the edit going through one object
// that keeps what the write replaces in an undo journal first: an edit that
// fails part way puts the file back with putBack() (every kept range, and
// the file's length as it was opened), one that is complete lets the kept
// bytes go with discard(). The writes go straight to the file's own
// descriptor, none is held back, so that a write that fails is told by its
// own call and the journal reads the file's bytes as they are.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "vorlan/common/undo_journal.h"

namespace vorlan {

class JournaledFile {
 public:
  // Stands in for a disk that fails, in tests: asked before each write
  // (write() and grow()'s pieces) with its number in the edit (from 0), it
  // gives how many of the n bytes reach the file before the write fails; n
  // or more lets the write through.
  using WriteFault = size_t (*)(unsigned write, uint64_t offset, size_t n);
  static void setWriteFault(WriteFault fault);

  // Opens path for update. Raises UndoJournal::Error when it cannot be.
  explicit JournaledFile(const std::filesystem::path& path, size_t heldBytes = UndoJournal::kHeldBytes);
  ~JournaledFile();
  JournaledFile(const JournaledFile&) = delete;
  JournaledFile& operator=(const JournaledFile&) = delete;

  // Keeps what the n bytes replace (up to the file's old end: past it lies
  // only room the edit claimed), then writes them at offset; false, with
  // the reason in error(), when either failed.
  bool write(uint64_t offset, const void* bytes, size_t n);
  // Keeps the n bytes at offset (those before the old end) before
  // something else changes them, the file cut shorter; false as write.
  bool keep(uint64_t offset, uint64_t n);
  // Makes the file reach end, zeros written out from its old end, so that a
  // full disk fails here and not in a later write; on a failure the file is
  // cut back to its old length. True when it already reaches end.
  bool grow(uint64_t end);
  // Cuts the file to end; what lies behind it goes back only where it was
  // kept (keep) first.
  bool cut(uint64_t end);
  // Writes every kept byte back, the last write's first, and gives the file
  // its old length; every range is tried. The kept bytes then go: a later
  // failure puts back only what was written after. False, with the reason
  // in error(), when the file could not be put back whole.
  bool restore();
  // restore(), and the journal goes (its hidden file too).
  bool putBack();
  // The edit is complete: the kept bytes go.
  void discard() { journal_.discard(); }
  // Closes the file; false when the close failed. The file is opened again
  // when the edit is to be put back after it.
  bool close();

  const std::filesystem::path& path() const { return target_.path(); }
  // The file's length when it was opened.
  uint64_t oldSize() const { return oldSize_; }
  const std::string& error() const { return error_; }

 private:
  // The file as the journal reaches it: through this object's descriptor,
  // never through the test's fault.
  class Target final : public UndoJournal::File {
   public:
    Target(JournaledFile& owner, const std::filesystem::path& path) : owner_(owner), path_(path) {}
    const std::filesystem::path& path() const override { return path_; }
    void flush() override {}
    void readAt(uint64_t offset, void* out, size_t n) override;
    void writeAt(uint64_t offset, const void* bytes, size_t n) override;
    FileIdentity identity() const override { return owner_.identity_; }

   private:
    JournaledFile& owner_;
    std::filesystem::path path_;
  };

  // The descriptor, opened again after close(); -1 when it cannot be, or
  // when the file under the name is no longer the one opened first.
  int descriptor();
  // Writes n bytes at offset through the test's fault; false when not all
  // of them reached the file.
  bool put(uint64_t offset, const void* bytes, size_t n);
  void tell(const std::string& text);
  // Gives the journal the file's old length; false as write.
  bool noteLength();

  Target target_;
  int descriptor_ = -1;
  uint64_t oldSize_ = 0;
  FileIdentity identity_;  // the file's as it was opened
  UndoJournal journal_;
  unsigned writes_ = 0;
  std::string error_;
};

}  // namespace vorlan
