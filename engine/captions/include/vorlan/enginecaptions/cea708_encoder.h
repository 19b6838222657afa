// The CEA-708 encoder: plans one service's caption blocks as window, pen
// and text commands tied to frames, each marked as sent before, in or after
// its frame, for the DTVCC scheduler to place.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory_resource>
#include <vector>

#include "vorlan/enginecaptions/caption_block.h"
#include "vorlan/enginecaptions/caption_error_report.h"
#include "vorlan/enginecaptions/planned_command.h"

namespace vorlan::enginecaptions {

// The commands of one frame: lead commands may go into earlier frames,
// timed ones must go into this one, trail ones may go into later frames.
// A set of services 0 to 63 (CEA-708 numbers them 1 to 63): a bit each.
class ServiceSet {
 public:
  ServiceSet() = default;
  ServiceSet(std::initializer_list<uint8_t> services) {
    for (uint8_t s : services) insert(s);
  }
  // Whether the service was added; false for one held already or one
  // past 63.
  bool insert(uint8_t service) {
    if (service >= kCount || count(service)) return false;
    bits_ |= uint64_t{1} << service;
    return true;
  }
  bool count(uint8_t service) const { return service < kCount && (bits_ >> service & 1) != 0; }
  // visit(service) for each, ascending.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    for (uint64_t rest = bits_; rest != 0; rest &= rest - 1) visit(static_cast<uint8_t>(__builtin_ctzll(rest)));
  }
  bool operator==(const ServiceSet&) const = default;

 private:
  static constexpr uint8_t kCount = 64;
  uint64_t bits_ = 0;
};

// The lists take their memory from the plan they are in.
struct FrameCommands {
  using allocator_type = std::pmr::polymorphic_allocator<>;
  using List = std::pmr::vector<PlannedCommand>;

  FrameCommands() = default;
  explicit FrameCommands(const allocator_type& a) : leadCommands(a), timedCommands(a), trailCommands(a) {}
  FrameCommands(const FrameCommands& o, const allocator_type& a)
      : leadCommands(o.leadCommands, a), timedCommands(o.timedCommands, a), trailCommands(o.trailCommands, a),
        services(o.services) {}
  FrameCommands(FrameCommands&& o, const allocator_type& a)
      : leadCommands(std::move(o.leadCommands), a),
        timedCommands(std::move(o.timedCommands), a),
        trailCommands(std::move(o.trailCommands), a),
        services(o.services) {}

  List leadCommands, timedCommands, trailCommands;
  ServiceSet services;
};

// The memory of a plan: one arena that grows in large pieces, given back
// whole when the plan is cleared or goes.
struct CaptionPlanArena {
  std::pmr::monotonic_buffer_resource arena;
};

// The frames of a plan in frame order, with their commands.
class CaptionPlan : private CaptionPlanArena, public std::pmr::map<uint32_t, FrameCommands> {
  using Map = std::pmr::map<uint32_t, FrameCommands>;

 public:
  CaptionPlan() : Map(&arena) {}
  CaptionPlan(const CaptionPlan& other) : CaptionPlanArena(), Map(other, &arena) {}
  CaptionPlan& operator=(const CaptionPlan& other) {
    if (this != &other) {
      clear();
      Map::insert(other.begin(), other.end());
    }
    return *this;
  }
  // Empties the plan and gives its memory back.
  void clear() {
    Map::clear();
    arena.release();
  }
};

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
  explicit CEA708BlockEncoder(CaptionPlan& plan) : plan_(plan), next_(plan.begin()) {}
  // The next block (its index the number given before); false, with the
  // report filled, as encode answers it.
  bool add(CaptionErrorReport& report, const CaptionBlock& block);
  // After the last block: frame 0 clears every window of the service
  // unless the service already has commands there.
  void finish();

 private:
  // The plan's entry of frame, made when it has none.
  FrameCommands& frame(uint32_t frame);

  CaptionPlan& plan_;
  CaptionPlan::iterator next_;
  uint32_t index_ = 0;
  uint8_t window_ = 0, service_ = 0;
  // A block's commands while they are made.
  FrameCommands::List scratch_;
};

}  // namespace vorlan::enginecaptions
