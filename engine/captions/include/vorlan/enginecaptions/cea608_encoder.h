// The CEA-608 encoder: plans one channel's caption blocks as one command a
// frame (loading, display, erasure, and each row as preamble, tab,
// attribute and character commands), the inverse of the blocks generator.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "vorlan/enginecaptions/caption_block.h"
#include "vorlan/enginecaptions/caption_command.h"
#include "vorlan/enginecaptions/caption_error_report.h"

namespace vorlan::enginecaptions {

enum TimingReason : uint32_t { kOverlap = 1, kFrameOccupied = 2, kBeforeStart = 4, kAfterEnd = 8 };

class CEA608Encoder {
 public:
  // Plans the whole list of channel (0-3) for a file of frameCount frames.
  // On failure fills the report, leaves stream empty and answers false: a
  // roll-up block of more than 4 rows fails as off the screen (the rows
  // past 4 as rows below), a cell in a colour without a CEA-608 code as a
  // character without one.
  bool encodeBlocks(uint8_t channel, int64_t frameCount, const CaptionBlockList& blocks,
                    std::map<uint32_t, CaptionCommand>& stream);
  // Appends the commands of row r of a block; false (report filled) when
  // the row does not fit the screen or a character cannot be sent.
  bool encodeRow(int32_t row, const CaptionBlock& block, uint32_t blockIndex, std::vector<CaptionCommand>& commands);

  const CaptionErrorReport& report() const { return report_; }

 private:
  bool timingFailure(uint32_t blockIndex, const CaptionBlock& block, int64_t frame, int32_t amount, uint32_t reason,
                     const CaptionBlock* other);
  // A roll-up block of more rows than a window holds (code 2).
  bool rollUpFailure(uint32_t blockIndex, const CaptionBlock& block);
  bool cellFailure(uint32_t code, uint32_t blockIndex, const CaptionBlock& block, int32_t row, int32_t column,
                   char16_t character);

  uint8_t channel_ = 0;
  CaptionErrorReport report_;
};

}  // namespace vorlan::enginecaptions
