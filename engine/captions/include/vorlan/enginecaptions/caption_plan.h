// The CEA-708 encoder's plan: for each frame with commands, the commands
// sent before, in and after it and the services they belong to. The plan
// keeps its frames and their lists in one arena of its own, given back
// whole when it is cleared or goes, and finds a frame through an index
// paged by frame.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <memory_resource>
#include <optional>
#include <utility>
#include <vector>

#include "vorlan/enginecaptions/paged_frame_index.h"
#include "vorlan/enginecaptions/planned_command.h"

namespace vorlan::enginecaptions {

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

class CaptionPlan {
  using Frames = std::pmr::deque<FrameCommands>;

 public:
  // A frame and its commands, as iterating the plan gives them.
  template <typename Commands>
  using Entry = std::pair<uint32_t, Commands&>;

  // The frames with commands, in frame order.
  template <typename Plan, typename Commands>
  class Iterator {
   public:
    using value_type = Entry<Commands>;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    Iterator() = default;
    Iterator(Plan* plan, uint32_t from) : plan_(plan), frame_(from) { seek(); }
    value_type operator*() const { return {frame_, (*plan_->frames_)[static_cast<size_t>(at_)]}; }
    Iterator& operator++() {
      ++frame_;
      seek();
      return *this;
    }
    bool operator==(const Iterator& other) const { return plan_ == other.plan_ && frame_ == other.frame_; }

   private:
    void seek() {
      if (plan_ != nullptr && !plan_->index_.next(frame_, at_)) *this = Iterator();
    }
    Plan* plan_ = nullptr;
    uint32_t frame_ = 0;
    int32_t at_ = -1;
  };
  using iterator = Iterator<CaptionPlan, FrameCommands>;
  using const_iterator = Iterator<const CaptionPlan, const FrameCommands>;

  CaptionPlan() { frames_.emplace(&arena_); }
  CaptionPlan(const CaptionPlan& other);
  CaptionPlan& operator=(const CaptionPlan& other);

  // The frame's commands, made empty when it has none.
  FrameCommands& operator[](uint32_t frame);
  // The frame's commands; throws std::out_of_range when it has none.
  const FrameCommands& at(uint32_t frame) const;
  // The frame's commands, or null.
  const FrameCommands* find(uint32_t frame) const;
  size_t size() const { return frames_->size(); }
  bool empty() const { return frames_->empty(); }
  // Empties the plan and gives its memory back.
  void clear();

  iterator begin() { return {this, 0}; }
  iterator end() { return {}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {}; }

 private:
  std::pmr::monotonic_buffer_resource arena_;
  // The frames in the order they were made, found through the index;
  // made anew in the arena when it is given back.
  std::optional<Frames> frames_;
  PagedFrameIndex index_;
};

}  // namespace vorlan::enginecaptions
