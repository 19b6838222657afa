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

#include "vorlan/captions/cea708_commands.h"
#include "vorlan/enginecaptions/caption_error_report.h"
#include "vorlan/enginecaptions/cea708_encoder.h"
#include "vorlan/enginecaptions/cea708_services.h"
#include "vorlan/enginecaptions/paged_frame_index.h"

namespace vorlan::enginecaptions {

// frame → service → the command bytes that service sends in that frame.
using ServiceBytes = std::map<uint8_t, std::vector<uint8_t>>;
using DtvccSchedule = std::unordered_map<uint32_t, ServiceBytes>;

// One service's bytes in one frame, seen where they are kept.
struct ServiceFrameBytes {
  uint8_t service;
  const uint8_t* bytes;
  int32_t size;
};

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

  // The schedule as frame and service maps, made on the first call after a
  // schedule.
  const DtvccSchedule& result() const;
  // The schedule, moved out; the scheduler holds none after.
  DtvccSchedule takeResult();

  // visit(frame, services, count) for every frame with bytes, frames
  // ascending, each frame's services ascending; nothing is copied.
  template <typename Visit>
  void forEachFrame(Visit&& visit) const {
    std::vector<ServiceFrameBytes> services;
    heads_.forEach([&](uint32_t frame, int32_t head) {
      services.clear();
      for (int32_t s = head; s >= 0; s = slots_[static_cast<size_t>(s)].next) {
        const Slot& slot = slots_[static_cast<size_t>(s)];
        services.push_back({slot.service, slot.bytes, slot.size});
      }
      visit(frame, services.data(), services.size());
    });
  }

 private:
  struct Placement;
  class Placements;
  struct Room;
  class Batch;
  // A block with bytes in a frame, kept for failure reports.
  struct PlacedBlock {
    uint32_t frame;
    uint8_t service;
    uint32_t index;
  };
  // One service's bytes in one frame (never more than a service block
  // holds), how many of them earlier frames' trail commands put ahead of
  // the frame's own, and the frame's next service's, -1 after the last.
  struct Slot {
    uint8_t service;
    uint8_t size;
    uint8_t ahead;
    uint8_t bytes[captions::cea708::kMaxServiceBlockData];
    int32_t next;
  };
  const Slot* slotOf(uint32_t frame, uint8_t service) const;
  // The service's slot in the frame, made in service order.
  int32_t slotFor(uint32_t frame, uint8_t service);
  size_t bytesIn(uint32_t frame, uint8_t service) const;
  bool busy(uint8_t service, uint32_t frame) const;
  // The frame's first slot (-1 for none) in the index, made when make is
  // set; null when the index has no place for it yet. The last one found
  // is kept: commands come frame after frame.
  int32_t* frameHead(uint32_t frame, bool make) const;
  Room roomIn(uint32_t frame, uint8_t service) const;
  // Puts length bytes of service into frame at byte at (or its end); busy
  // marks the frame as holding bytes that must stay ahead. False when the
  // bytes would overflow the service's block in the frame (fitsInFrame,
  // asked first, rules that out).
  bool insert(uint32_t frame, uint8_t service, const uint8_t* bytes, int32_t length, size_t at, bool busy);
  // The command's block has bytes in frame (for failure reports).
  void note(uint32_t frame, uint8_t service, uint32_t index);
  bool place(const PlannedCommand& command, uint32_t frame, size_t at, bool busy);
  // Takes first into batch, then the commands after it (it on) of its
  // service as long as they fit, skipping those without bytes; it is left
  // on the last one taken or skipped. Answers the batch's size.
  template <typename Iterator>
  int32_t gather(Batch& batch, const PlannedCommand& first, Iterator& it, Iterator end, uint32_t frame);
  bool fail(const PlannedCommand& command, uint32_t frame, bool edge, const CEA708BlockLists& blocks,
            CaptionErrorReport& report) const;

  int32_t budget_;
  uint32_t frameCount_;
  // Every frame's slots, the frames indexed by their first slot.
  std::vector<Slot> slots_;
  mutable PagedFrameIndex heads_;
  mutable int32_t* lastHead_ = nullptr;
  mutable uint32_t lastFrame_ = 0;
  // The maps result() answers, made from the slots when first asked.
  mutable DtvccSchedule schedule_;
  mutable bool scheduleMade_ = true;
  // Per service, a flag per frame: it holds bytes that must stay ahead.
  std::map<uint8_t, std::vector<bool>> busyFrames_;
  std::vector<PlacedBlock> placed_;
};

}  // namespace vorlan::enginecaptions
