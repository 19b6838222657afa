// Where a rewritten movie box goes in its file: the top-level boxes, the
// free ranges (old movie, 'free', 'skip', 'wide'), the best fit, the 64-bit
// rule for a trailing box that runs to the end, the 'free' boxes that fill
// what is left, and the new end of the file. Nothing here touches media data:
// the free ranges are only boxes of those kinds, and nothing ends before the
// end of the last sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "trv/glue/file_reader.h"
#include "trv/glue/file_writer.h"
#include "vorlan/common/undo_journal.h"

namespace vorlan::moveditor {

// Every write the edit makes into its own file. What a write replaces (up
// to the file's old end; past it lies only the room claimed for the edit)
// is kept in an undo journal first, and each write goes out at once (the
// seek behind it), so that a write that fails is told by its own call and
// the journal reads the file's bytes as they are. An edit that fails after
// its first write puts the file back with putBack(): every kept range, and
// the file's old length.
class InPlaceWriter {
 public:
  // Stands in for a disk that fails, in tests: asked before each write with
  // its number in the edit (from 0), it gives how many of the n bytes reach
  // the file before the write fails; n or more lets the write through.
  using WriteFault = size_t (*)(unsigned write, uint64_t offset, size_t n);
  static void setWriteFault(WriteFault fault);

  // Raises UndoJournal::Error when the file cannot be opened for update.
  InPlaceWriter(trv::FileWriter& writer, const std::filesystem::path& path, uint64_t oldSize);

  // Keeps what the bytes replace, then writes them at offset; false when
  // either failed.
  bool write(uint64_t offset, const void* bytes, size_t n);
  // Keeps the n bytes at offset before something else changes them (the
  // file cut shorter); false when they cannot be kept.
  bool keep(uint64_t offset, uint64_t n);
  // Writes every kept byte back and gives the file its old length; the
  // writer is closed first, so that nothing it holds reaches the file
  // after. False, with the reason in error(), when the file could not be
  // put back whole.
  bool putBack();
  // The edit is complete: the kept bytes go.
  void discard() { journal_.discard(); }
  const std::string& error() const { return error_; }

 private:
  trv::FileWriter& writer_;
  std::filesystem::path path_;
  uint64_t oldSize_;
  UndoJournal::PlainFile target_;
  UndoJournal journal_;
  unsigned writes_ = 0;
  std::string error_;
};

struct TopBox {
  uint64_t offset = 0;
  uint64_t size = 0;       // whole box; a size field of 0 runs to the end of the file
  uint32_t type = 0;
  uint32_t sizeField = 0;  // 0, 1 (64-bit) or the 32-bit size
  uint64_t end() const { return offset + size; }
};

struct FileLayout {
  std::vector<TopBox> boxes;
  uint64_t fileSize = 0;
  const TopBox* find(uint32_t type) const;
};

// The top-level boxes; nullopt when a box header lies (shorter than its
// header, past the end of the file).
std::optional<FileLayout> scanLayout(trv::FileReader& file);

struct FreeRange {
  uint64_t offset = 0, size = 0;
  // Whether the edit uses or frees any of it; untouched free boxes (a
  // 'wide' in front of the media data) stay as they are.
  bool touched = false;
};

class Placement {
 public:
  // Free ranges from the layout; dataEnd is the end of the last sample.
  Placement(const FileLayout& layout, uint64_t dataEnd);
  // Drops every free range that a chunk of media starts in: a sample table
  // that points into a 'free' box or the old movie box makes that space
  // media, whatever the box says. False when that space holds the old
  // movie box, which then can be neither reused nor freed.
  bool excludeMedia(const std::vector<uint64_t>& chunkOffsets);
  // The 64-bit rule for a trailing box of size 0 past 4 GiB; false when no
  // room can be found for its longer header.
  bool reserveTrailingHeader(trv::FileReader& file);
  // Best fit among the ranges (exact, or with at least 8 bytes left over,
  // the smallest left-over first, the earlier on a tie), else the end.
  uint64_t allocate(uint64_t n);
  // Gives the trailing box its real size after the placement.
  bool fixTrailingBox(trv::FileReader& file, InPlaceWriter& writer, uint64_t dataEnd);
  // 'free' boxes over the remaining ranges.
  bool writeFreeBoxes(InPlaceWriter& writer) const;

  uint64_t end() const { return end_; }
  const std::vector<FreeRange>& ranges() const { return ranges_; }

 private:
  const FileLayout& layout_;
  std::vector<FreeRange> ranges_;
  uint64_t end_ = 0;
};

}  // namespace vorlan::moveditor
