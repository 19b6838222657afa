// The DTVCC scheduler: places the CEA-708 plan's commands into per-frame,
// per-service byte strings that fit each frame's caption packet, sending
// lead commands in earlier frames and trail commands in later ones when
// their own frame is full.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <unordered_map>
#include <vector>

#include "vorlan/enginecaptions/caption_error_report.h"
#include "vorlan/enginecaptions/cea708_encoder.h"
#include "vorlan/enginecaptions/cea708_services.h"

namespace vorlan::enginecaptions {

// frame → service → the command bytes that service sends in that frame.
using ServiceBytes = std::map<uint8_t, std::vector<uint8_t>>;
using DtvccSchedule = std::unordered_map<uint32_t, ServiceBytes>;

class DtvccScheduler {
 public:
  // budget: the DTVCC bytes one frame's caption packet carries; frameCount:
  // the media's frames (trail commands stop before it).
  DtvccScheduler(int32_t budget, uint32_t frameCount) : budget_(budget), frameCount_(frameCount) {}

  // Rebuilds the schedule from plan. On a command that no frame it may go
  // into can take, fills report (code 4) and answers false; the schedule is
  // then partly filled and must not be written.
  // blocks: each service's blocks, for the failure report.
  bool schedule(const CaptionPlan& plan, const CEA708BlockLists& blocks, CaptionErrorReport& report);

  // Whether length more bytes of service still fit into frame: the frame's
  // packets (a header byte, the service block header, the data, filled to
  // whole byte pairs) within the budget, and a service block of at most 31
  // bytes.
  bool fitsInFrame(int32_t length, uint8_t service, uint32_t frame) const;

  const DtvccSchedule& result() const { return schedule_; }
  // The schedule, moved out; the scheduler holds none after.
  DtvccSchedule takeResult() {
    lastEntry_ = nullptr;
    return std::move(schedule_);
  }

 private:
  struct Placement;
  class Placements;
  // A block with bytes in a frame, kept for failure reports.
  struct PlacedBlock {
    uint32_t frame;
    uint8_t service;
    uint32_t index;
  };
  size_t bytesIn(uint32_t frame, uint8_t service) const;
  bool busy(uint8_t service, uint32_t frame) const;
  // The frame's entry of the schedule, made when make is set; null when it
  // has none. The last one found is kept: commands come frame after frame.
  ServiceBytes* frameEntry(uint32_t frame, bool make) const;
  void place(const CaptionCommand& command, uint32_t frame, const uint8_t* bytes, int32_t length, size_t at,
             bool busy);
  bool fail(const CaptionCommand& command, uint32_t frame, bool edge, const CEA708BlockLists& blocks,
            CaptionErrorReport& report) const;

  int32_t budget_;
  uint32_t frameCount_;
  mutable DtvccSchedule schedule_;
  mutable ServiceBytes* lastEntry_ = nullptr;
  mutable uint32_t lastFrame_ = 0;
  // Per service, a flag per frame: it holds bytes that must stay ahead.
  std::map<uint8_t, std::vector<bool>> busyFrames_;
  std::vector<PlacedBlock> placed_;
};

}  // namespace vorlan::enginecaptions
