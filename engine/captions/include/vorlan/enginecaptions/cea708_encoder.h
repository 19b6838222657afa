// The CEA-708 encoder: plans one service's caption blocks as window, pen
// and text commands tied to frames, each marked as sent before, in or after
// its frame, for the DTVCC scheduler to place.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "vorlan/enginecaptions/caption_block.h"
#include "vorlan/enginecaptions/caption_command.h"
#include "vorlan/enginecaptions/caption_error_report.h"

namespace vorlan::enginecaptions {

// The commands of one frame: lead commands may go into earlier frames,
// timed ones must go into this one, trail ones may go into later frames.
struct FrameCommands {
  std::vector<CaptionCommand> leadCommands, timedCommands, trailCommands;
  std::set<uint8_t> services;
};
using CaptionPlan = std::map<uint32_t, FrameCommands>;

class CEA708Encoder {
 public:
  // Adds the commands of one service's blocks (the service is each block's
  // channel) to plan, which may hold other services' commands. On a block
  // placed off the screen fills report (code 2) and answers false, keeping
  // what the blocks before it added.
  static bool encode(CaptionErrorReport& report, const CaptionBlockList& blocks, CaptionPlan& plan);
};

}  // namespace vorlan::enginecaptions
