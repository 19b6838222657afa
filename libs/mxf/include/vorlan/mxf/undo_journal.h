#pragma once
// The journal of old bytes (vorlan::UndoJournal) over MXF files: the old
// bytes of every place an in-place insert overwrites in one or more files,
// kept in a hidden file beside the first until the insert is complete, so
// that a failed insert can put every file back as it was. The bytes go back
// through each mxf::File, with its own buffer.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>

#include "vorlan/common/undo_journal.h"
#include "vorlan/mxf/file.h"

namespace vorlan::mxf {

class UndoJournal {
 public:
  explicit UndoJournal(const std::filesystem::path& target);
  ~UndoJournal();
  UndoJournal(const UndoJournal&) = delete;
  UndoJournal& operator=(const UndoJournal&) = delete;

  // Keeps the n bytes of file at offset before they are overwritten. Raises
  // mxf::Error when they cannot be kept (nothing may then be written). The
  // file must outlive the journal's use of it.
  void keep(mxf::File& file, uint64_t offset, uint64_t n);
  // Writes every kept range back into its file, the last first, and flushes
  // the files. Raises mxf::Error.
  void restore();
  // The insert is complete: the journal goes.
  void discard();

 private:
  class Target;
  vorlan::UndoJournal journal_;
  std::map<const mxf::File*, std::unique_ptr<Target>> targets_;
};

}  // namespace vorlan::mxf
