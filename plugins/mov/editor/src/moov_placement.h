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
#include "vorlan/common/journaled_file.h"

namespace vorlan::moveditor {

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
  bool fixTrailingBox(trv::FileReader& file, JournaledFile& writer, uint64_t dataEnd);
  // 'free' boxes over the remaining ranges.
  bool writeFreeBoxes(JournaledFile& writer) const;

  uint64_t end() const { return end_; }
  const std::vector<FreeRange>& ranges() const { return ranges_; }

 private:
  const FileLayout& layout_;
  std::vector<FreeRange> ranges_;
  uint64_t end_ = 0;
};

}  // namespace vorlan::moveditor
