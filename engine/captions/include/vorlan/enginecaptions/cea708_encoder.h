// The CEA-708 encoder: plans one service's caption blocks as window, pen
// and text commands tied to frames, each marked as sent before, in or after
// its frame, for the DTVCC scheduler to place.
#pragma once

#include <cstdint>

#include "vorlan/enginecaptions/caption_block.h"
#include "vorlan/enginecaptions/caption_error_report.h"
#include "vorlan/enginecaptions/caption_plan.h"

namespace vorlan::enginecaptions {

// The commands of one frame: lead commands may go into earlier frames,
// timed ones must go into this one, trail ones may go into later frames.
class CEA708Encoder {
 public:
  // Adds the commands of one service's blocks (the service is each block's
  // channel) to plan, which may hold other services' commands. On a block
  // placed off the screen fills report (code 2) and answers false, keeping
  // what the blocks before it added.
  static bool encode(CaptionErrorReport& report, const CaptionBlockList& blocks, CaptionPlan& plan);
};

// The same encoding with one service's blocks given one at a time, in list
// order, so that a caller need not keep them all: each block's commands go
// into the plan as it comes.
class CEA708BlockEncoder {
 public:
  explicit CEA708BlockEncoder(CaptionPlan& plan) : plan_(plan) {}
  // The next block (its index the number given before); false, with the
  // report filled, as encode answers it.
  bool add(CaptionErrorReport& report, const CaptionBlock& block);
  // After the last block: frame 0 clears every window of the service
  // unless the service already has commands there.
  void finish();

 private:
  CaptionPlan& plan_;
  uint32_t index_ = 0;
  uint8_t window_ = 0, service_ = 0;
  // The columns of the roll-up window in use: the longest of its lines, 32
  // at least (0 before its first line).
  uint8_t rollUpColumns_ = 0;
  // A block's commands while they are made.
  FrameCommands::List scratch_;
};

}  // namespace vorlan::enginecaptions
