#pragma once
// The old bytes of every place an in-place insert overwrites in one or more
// files, kept in a hidden file beside the first until the insert is
// complete, so that a failed insert can put every file back as it was.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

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
  struct Range {
    mxf::File* file;
    uint64_t offset, length, at;  // at: where the bytes lie in the journal
  };
  std::filesystem::path path_;
  std::FILE* journal_ = nullptr;
  uint64_t size_ = 0;
  std::vector<Range> ranges_;
  std::map<const mxf::File*, int> sources_;  // a descriptor of each file kept from; -1: cannot be opened
};

}  // namespace vorlan::mxf
