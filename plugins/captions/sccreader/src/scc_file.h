#pragma once
// A parsed SCC file: its data lines, the frame rate their time codes need,
// and the field-1 pair of every frame at a chosen rate, one pair per frame
// from each line's time code on.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "trv/glue/timecode.h"
#include "vorlan/captions/line_reader.h"

namespace vorlan::sccreader {

struct SccLine {
  trv::TimeFields timecode;
  // Its pairs, the file's pairs from first on.
  uint32_t first = 0, count = 0;
};

class SccFile {
 public:
  // The rates a file's time codes may count at, lowest first.
  static constexpr int32_t kRates[] = {24, 25, 30, 50, 60};
  static constexpr uint16_t kNullPair = 0x8080;

  using Warning = std::function<void(const std::string&)>;

  // Parses every data line; false for a file that cannot be read or a data
  // line without a time code and pairs. Lines that cannot be placed are
  // skipped with a warning.
  bool parse(captions::LineReader& lines, const Warning& warn);

  int32_t detectedRate() const { return kRates[rateStep_]; }
  bool invalid() const { return invalid_; }
  int32_t tableRate() const { return tableRate_; }
  // Lays the pairs out at a rate; the start frame becomes the first line's
  // frame count at that rate.
  void buildTable(int32_t rate);

  int64_t startFrame() const { return startFrame_; }
  void setStartFrame(int64_t frame) { startFrame_ = frame; }
  int64_t frameCount() const { return frameCount_; }
  // The pair of a frame of the file's clock; the null pair outside the table.
  uint16_t pairAt(int64_t frame) const {
    const int64_t slot = frame - startFrame_;
    // Frames are read in order: most lie in the span of the last lookup.
    if (slot >= spanFrom_ && slot < spanTo_) return spanPairs_ != nullptr ? spanPairs_[slot - spanFrom_] : kNullPair;
    return findPair(slot);
  }

 private:
  // Consecutive frames holding consecutive pairs: from the frame slot
  // (counted from the start frame) on, count pairs from first on.
  struct Run {
    int64_t slot;
    uint32_t first, count;
  };

  bool fitRate(const SccLine& line, size_t pairs);
  // The pairs of the reads after piece that belong to its line, the word
  // carry (cut at piece's end) first; piece holds the last read.
  void readRestOfLine(captions::LineReader& reader, std::string& piece, std::string carry,
                      std::vector<std::string_view>& words);
  // Reads past the rest of piece's line.
  static void skipRestOfLine(captions::LineReader& reader, std::string& piece);
  void layOut(int32_t rate);
  // The runs of lines that meet, each frame's pair from the last line to
  // reach it, with pairs of their own in resolved_.
  void resolveOverlaps();
  // The pair of a slot, found among the runs; the span it lies in becomes
  // the span of the last lookup.
  uint16_t findPair(int64_t slot) const;
  void forgetSpan() { spanFrom_ = spanTo_ = 0; }

  std::vector<SccLine> lines_;
  // The pairs of every line, first byte high, in file order.
  std::vector<uint16_t> pairs_;
  // The table: runs ascending and apart, their pairs in pairs_ (or in
  // resolved_ when lines meet).
  std::vector<Run> runs_;
  std::vector<uint16_t> resolved_;
  bool resolvedTable_ = false;
  size_t rateStep_ = 0;
  bool invalid_ = false;
  int32_t tableRate_ = 0;
  int64_t startFrame_ = 0, frameCount_ = 0;
  // The table of tableRate_ is built, with these start and count.
  bool tableBuilt_ = false;
  int64_t builtStart_ = 0, builtCount_ = 0;
  // The slots of the last lookup's run, its pairs from spanFrom_ on, or of
  // the frames without a pair around it (spanPairs_ null); none when empty.
  mutable int64_t spanFrom_ = 0, spanTo_ = 0;
  mutable const uint16_t* spanPairs_ = nullptr;
  // The detection's previous line: time code, frame count and pair count.
  trv::TimeFields previous_;
  int64_t previousFrames_ = 0;
  size_t previousPairs_ = 0;
};

}  // namespace vorlan::sccreader
