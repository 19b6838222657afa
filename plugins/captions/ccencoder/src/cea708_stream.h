// The CEA-708 stream of the encoder: every caption block of each service's
// source, planned as window, pen and text commands and scheduled into the
// bytes each frame's caption packet carries, once, before the first frame
// is written.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "trv/captions.h"
#include "vorlan/enginecaptions/caption_block.h"
#include "vorlan/enginecaptions/caption_error_report.h"
#include "vorlan/enginecaptions/cdp_rewriter.h"
#include "vorlan/enginecaptions/dtvcc_schedule.h"

namespace vorlan::ccencoder {

// A block of a source as the engine's encoder takes it; false when a value
// lies outside what a CEA-708 window can show (more than 15 lines, a line
// over 42 characters, an anchor point above 8, a position off the grid, a
// justify above 3, a negative start, a row without its text) or what the
// encoder's roll-up window holds (more than 4 rows, a line over 32
// characters). out: a block as constructed, all zero.
bool toEngineBlock(TRVCCBlock* block, uint8_t service, enginecaptions::CaptionBlock* out);

// The DTVCC triplets of one frame: count triplets of 3 bytes at bytes,
// whose bytes add up to sum (modulo 256); count INT32_MAX when a service's
// bytes fit no service block.
struct FrameTriplets {
  const uint8_t* bytes = nullptr;
  int32_t count = 0;
  uint8_t sum = 0;
};

class Cea708Stream {
 public:
  ~Cea708Stream();
  // Keeps the source for service 1-63 (a reference held; one given before
  // for the service is released).
  void addService(uint8_t service, TRVCaptionBlockSource* source);
  bool hasServices() const { return !sources_.empty(); }

  // Plans and schedules every block within budget bytes of DTVCC packets a
  // frame, the last byte before frameCount. False when a block cannot be
  // shown or its commands fit no frame.
  bool build(int32_t budget, uint32_t frameCount);
  // The frame's DTVCC triplets, one DTVCC packet per service (none when
  // it has no bytes). Quickest for frames asked in order: most of them lie
  // between the scheduled frame at the cursor and the next, and get none
  // here.
  FrameTriplets frameTriplets(uint32_t frame) {
    if (cursor_ + 1 < frames_.size() && frames_[cursor_].frame < frame && frames_[cursor_ + 1].frame > frame) return {};
    return seekTriplets(frame);
  }

 private:
  struct FrameEntry {
    uint32_t frame;
    uint32_t offset;  // into triplets_
    int32_t count;
    uint8_t sum;
  };
  // Plans the source's blocks, all taken first and sorted by start.
  bool planService(uint8_t service, TRVCaptionBlockSource* source, enginecaptions::CaptionPlan& plan,
                   enginecaptions::CaptionErrorReport& report);
  // Plans the source's blocks in the order it gives them, each let go once
  // planned; stops at the first block that starts before the one before it.
  enum class Planned { kDone, kOutOfOrder, kFailed };
  Planned planInSourceOrder(uint8_t service, TRVCaptionBlockSource* source, enginecaptions::CaptionPlan& plan,
                            enginecaptions::CaptionErrorReport& report);
  FrameTriplets seekTriplets(uint32_t frame);
  bool keepTriplets(const enginecaptions::DtvccScheduler& scheduler, uint32_t frameCount);

  std::map<uint8_t, TRVCaptionBlockSource*> sources_;
  // The scheduled frames in order with their triplets, made once by build,
  // and where the last answer was.
  std::vector<FrameEntry> frames_;
  std::vector<uint8_t> triplets_;
  size_t cursor_ = 0;
};

}  // namespace vorlan::ccencoder
