// Caption project files (".cce"): a 1053-byte header naming the media file
// and the CEA-608 channels and CEA-708 services the file holds, then one
// 8131-byte record per caption block (a magic and the block's bytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vorlan/enginecaptions/caption_block.h"

class TRVFilter;

namespace vorlan::cceditor {

inline constexpr size_t kProjectHeaderSize = 1053;
inline constexpr size_t kProjectRecordSize = 8131;
inline constexpr size_t kProjectPathUnits = 512;
inline constexpr size_t kProjectMagicSize = 16;

class CaptionProjectWriter {
 public:
  CaptionProjectWriter();
  // At most 512 UTF-16 units of the path; the rest of the field is zero.
  void setMediaPath(const std::wstring& path);
  // standard 0 (CEA-608, number 0-3) or 1 (CEA-708, number mod 64): the
  // number's mask bit and one record per block. 5 for anything else.
  uint32_t addChannel(int32_t standard, int32_t number, const enginecaptions::CaptionBlockList& blocks);
  // Writes the file under a partial name of its own beside path (one the
  // file tools pass over), flushes and closes it, then renames it over
  // path. The filter (may be null) gets endOfStream(1, 0) or, when
  // anything failed, endOfStream(1, 18); the file at path is then left as
  // it was and no partial file remains.
  bool write(const std::wstring& path, TRVFilter* filter);
  // The two steps of write. The file written whole under its partial
  // name, not yet under path:
  struct Partial {
    std::string name;    // the partial file (UTF-8); empty when none was made
    std::string target;  // path (UTF-8)
    bool written = false;
  };
  Partial writePartial(const std::wstring& path);
  // Gives a written partial file the target's name; any other is removed.
  static bool finish(Partial& partial);
  // The whole file as it is written.
  std::vector<uint8_t> image() const;
  size_t recordCount() const { return records_.size() / kProjectRecordSize; }

 private:
  uint8_t header_[kProjectHeaderSize] = {};
  std::vector<uint8_t> records_;
};

class CaptionProjectReader {
 public:
  ~CaptionProjectReader() { close(); }
  // Reads the header: true for a file of at least the header's size that
  // starts with the project magic.
  bool open(const std::wstring& path);
  bool hasChannel(int32_t standard, int32_t number) const;
  // Reads every record in one piece, only when the file holds them all and
  // each starts with the block magic.
  bool readBlocks();
  size_t recordCount() const { return blocks_.size(); }
  const enginecaptions::CaptionBlock& block(size_t k) const { return blocks_[k]; }
  std::wstring mediaPath() const;
  void close();

 private:
  void forget();
  std::FILE* file_ = nullptr;
  uint64_t fileSize_ = 0;
  uint8_t header_[kProjectHeaderSize] = {};
  std::vector<enginecaptions::CaptionBlock> blocks_;
};

// The media path a project names, or the path itself when it is no project.
std::wstring resolveProjectMediaPath(const std::wstring& path);

}  // namespace vorlan::cceditor
