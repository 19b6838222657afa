#include "vorlan/enginecaptions/dtvcc_schedule.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

#include "vorlan/captions/cea708_commands.h"

namespace vorlan::enginecaptions {
namespace {

constexpr uint8_t kFirstExtendedService = 6;
constexpr size_t kMaxConflicts = 6;
constexpr size_t kReportBlockIndex = 4, kReportBlock = 8, kReportFrame = 8123, kReportConflictCount = 8127,
                 kReportConflictIndices = 8131, kReportConflictBlocks = 8155, kReportEdge = 56845;

int32_t headerCost(uint8_t service) { return service < kFirstExtendedService ? 2 : 3; }

bool isWindowsCommand(uint8_t type) { return type >= kDisplayWindows && type <= kToggleWindows; }

// A frame's commands that may move out of it, as the passes that place
// them read them: without the frame's entry in the plan.
struct MovableCommands {
  uint32_t frame;
  ServiceSet services;
  const PlannedCommand* first;
  const PlannedCommand* end;
};

MovableCommands movable(uint32_t frame, const FrameCommands& commands, const FrameCommands::List& list) {
  return {frame, commands.services, list.data(), list.data() + list.size()};
}

bool hasCommandsFor(const CaptionPlan& plan, uint32_t frame, uint8_t service) {
  const FrameCommands* commands = plan.find(frame);
  return commands != nullptr && commands->services.count(service);
}

}  // namespace

// Where the commands of one service moved out of one frame go: the frame
// the cursor stands at and, once it has stepped into a frame with commands
// of its own, the byte count that frame had then.
struct DtvccScheduler::Placement {
  uint8_t service = 0;
  uint32_t cursor = 0;
  std::optional<size_t> offset;
  bool started = false;
};

// The placements of one frame's services: a few, looked up by service.
class DtvccScheduler::Placements {
 public:
  void start(const ServiceSet& services, uint32_t frame) {
    list_.clear();
    services.forEach([&](uint8_t s) { list_.push_back({s, frame, {}, false}); });
  }
  // The service's placement, made at frame when it has none.
  Placement& of(uint8_t service, uint32_t frame) {
    for (Placement& p : list_)
      if (p.service == service) return p;
    list_.push_back({service, frame, {}, false});
    return list_.back();
  }

 private:
  std::vector<Placement> list_;
};

// The room of one service in one frame as fitsInFrame counts it: the
// packets of the frame's other services, and the service's own bytes (-1
// while it has none there), kept up to date as bytes are added.
struct DtvccScheduler::Room {
  int32_t others = 0, own = -1, header = 0;

  bool fits(int32_t length, int32_t budget) const {
    if (own < 0) return others + length + header <= budget;
    return others + (own + header + 1) / 2 * 2 + length <= budget &&
           own + length <= captions::cea708::kMaxServiceBlockData;
  }
  void add(int32_t length) { own = std::max(own, 0) + length; }
};

// Commands of one service that go into one frame one after another, their
// bytes gathered as they end up there: each after the last one, or each
// ahead of it.
class DtvccScheduler::Batch {
 public:
  enum Order { kBehind, kAhead };
  Batch(const Room& room, Order order) : room_(room), order_(order), start_(order == kAhead ? kSize : 0), end_(start_) {}

  // Takes the command when it fits after those taken.
  bool take(const PlannedCommand& command, int32_t budget) {
    const int32_t n = command.size;
    if (!room_.fits(n, budget) || end_ - start_ + n > kSize) return false;
    room_.add(n);
    if (order_ == kAhead) {
      start_ -= n;
      std::memcpy(bytes_ + start_, command.bytes, static_cast<size_t>(n));
    } else {
      std::memcpy(bytes_ + end_, command.bytes, static_cast<size_t>(n));
      end_ += n;
    }
    return true;
  }
  const uint8_t* bytes() const { return bytes_ + start_; }
  int32_t size() const { return end_ - start_; }

 private:
  static constexpr int32_t kSize = captions::cea708::kMaxServiceBlockData;
  Room room_;
  Order order_;
  int32_t start_, end_;
  uint8_t bytes_[kSize];
};

DtvccScheduler::Room DtvccScheduler::roomIn(uint32_t frame, uint8_t service) const {
  Room room;
  room.header = headerCost(service);
  if (const int32_t* head = frameHead(frame, false)) {
    for (int32_t i = *head; i >= 0; i = slots_[static_cast<size_t>(i)].next) {
      const Slot& slot = slots_[static_cast<size_t>(i)];
      if (slot.service == service) {
        room.own = slot.size;
        continue;
      }
      room.others += (slot.size + headerCost(slot.service) + 1) / 2 * 2;
    }
  }
  return room;
}

bool DtvccScheduler::fitsInFrame(int32_t length, uint8_t service, uint32_t frame) const {
  return roomIn(frame, service).fits(length, budget_);
}

int32_t* DtvccScheduler::frameHead(uint32_t frame, bool make) const {
  if (lastHead_ != nullptr && lastFrame_ == frame) return lastHead_;
  int32_t* head = heads_.at(frame, make);
  if (head == nullptr) return nullptr;
  lastHead_ = head;
  lastFrame_ = frame;
  return head;
}

const DtvccScheduler::Slot* DtvccScheduler::slotOf(uint32_t frame, uint8_t service) const {
  const int32_t* head = frameHead(frame, false);
  for (int32_t i = head != nullptr ? *head : -1; i >= 0; i = slots_[static_cast<size_t>(i)].next) {
    const Slot& slot = slots_[static_cast<size_t>(i)];
    if (slot.service == service) return &slot;
    if (slot.service > service) break;
  }
  return nullptr;
}

size_t DtvccScheduler::bytesIn(uint32_t frame, uint8_t service) const {
  const Slot* slot = slotOf(frame, service);
  return slot != nullptr ? slot->size : 0;
}

bool DtvccScheduler::busy(uint8_t service, uint32_t frame) const {
  auto it = busyFrames_.find(service);
  return it != busyFrames_.end() && frame < it->second.size() && it->second[frame];
}

int32_t DtvccScheduler::slotFor(uint32_t frame, uint8_t service) {
  int32_t* head = frameHead(frame, true);
  int32_t previous = -1, i = *head;
  while (i >= 0 && slots_[static_cast<size_t>(i)].service < service) {
    previous = i;
    i = slots_[static_cast<size_t>(i)].next;
  }
  if (i >= 0 && slots_[static_cast<size_t>(i)].service == service) return i;
  const auto made = static_cast<int32_t>(slots_.size());
  slots_.push_back(Slot{service, 0, 0, {}, i});
  if (previous < 0) {
    *head = made;
  } else {
    slots_[static_cast<size_t>(previous)].next = made;
  }
  return made;
}

bool DtvccScheduler::insert(uint32_t frame, uint8_t service, const uint8_t* bytes, int32_t length, size_t at,
                            bool busy) {
  Slot& slot = slots_[static_cast<size_t>(slotFor(frame, service))];
  if (slot.size + length > captions::cea708::kMaxServiceBlockData) return false;
  const size_t where = std::min(at, static_cast<size_t>(slot.size));
  std::memmove(slot.bytes + where + length, slot.bytes + where, slot.size - where);
  std::memcpy(slot.bytes + where, bytes, static_cast<size_t>(length));
  slot.size = static_cast<uint8_t>(slot.size + length);
  scheduleMade_ = false;
  if (busy) {
    std::vector<bool>& flags = busyFrames_[service];
    if (flags.size() <= frame) flags.resize(std::max(static_cast<size_t>(frame) + 1, 2 * flags.size()), false);
    flags[frame] = true;
  }
  return true;
}

void DtvccScheduler::note(uint32_t frame, uint8_t service, uint32_t index) {
  if (placed_.empty() || placed_.back().frame != frame || placed_.back().service != service ||
      placed_.back().index != index) {
    placed_.push_back({frame, service, index});
  }
}

bool DtvccScheduler::place(const PlannedCommand& command, uint32_t frame, size_t at, bool busy) {
  if (!insert(frame, command.service, command.bytes, command.size, at, busy)) return false;
  note(frame, command.service, command.blockIndex);
  return true;
}

template <typename Iterator>
int32_t DtvccScheduler::gather(Batch& batch, const PlannedCommand& first, Iterator& it, Iterator end, uint32_t frame) {
  batch.take(first, budget_);
  note(frame, first.service, first.blockIndex);
  // A block's commands come together: its block is noted once.
  uint32_t noted = first.blockIndex;
  for (auto next = std::next(it); next != end; it = next++) {
    if (next->size == 0) continue;
    if (next->service != first.service || !batch.take(*next, budget_)) break;
    if (next->blockIndex != noted) note(frame, next->service, noted = next->blockIndex);
  }
  return batch.size();
}

const DtvccSchedule& DtvccScheduler::result() const {
  if (!scheduleMade_) {
    schedule_.clear();
    schedule_.reserve(slots_.size());
    forEachFrame([&](uint32_t frame, const ServiceFrameBytes* services, size_t count) {
      ServiceBytes& entry = schedule_[frame];
      for (size_t i = 0; i < count; ++i)
        entry[services[i].service].assign(services[i].bytes, services[i].bytes + services[i].size);
    });
    scheduleMade_ = true;
  }
  return schedule_;
}

DtvccSchedule DtvccScheduler::takeResult() {
  result();
  slots_.clear();
  heads_.clear();
  lastHead_ = nullptr;
  DtvccSchedule out = std::move(schedule_);
  schedule_.clear();
  return out;
}

bool DtvccScheduler::fail(const PlannedCommand& command, uint32_t frame, bool edge, const CEA708BlockLists& blocks,
                          CaptionErrorReport& report) const {
  uint8_t* r = report.start(kReportNotScheduled);
  auto blockOf = [&](uint8_t service, uint32_t index) -> const CaptionBlock* {
    auto list = blocks.find(service);
    return list != blocks.end() && index < list->second.size() ? &list->second[index] : nullptr;
  };
  storeField<uint32_t>(r, kReportBlockIndex, command.blockIndex);
  if (const CaptionBlock* b = blockOf(command.service, command.blockIndex))
    std::copy(b->bytes(), b->bytes() + CaptionBlock::kSize, r + kReportBlock);
  storeField<uint32_t>(r, kReportFrame, frame);
  // The blocks with bytes in the frame, by service and index.
  std::vector<std::pair<uint8_t, uint32_t>> inFrame;
  for (const PlacedBlock& p : placed_)
    if (p.frame == frame) inFrame.emplace_back(p.service, p.index);
  std::sort(inFrame.begin(), inFrame.end());
  inFrame.erase(std::unique(inFrame.begin(), inFrame.end()), inFrame.end());
  uint32_t count = 0;
  for (const auto& [service, index] : inFrame) {
    if (count == kMaxConflicts) break;
    if (service == command.service && index == command.blockIndex) continue;
    storeField<uint32_t>(r, kReportConflictIndices + 4 * count, index);
    if (const CaptionBlock* b = blockOf(service, index))
      std::copy(b->bytes(), b->bytes() + CaptionBlock::kSize, r + kReportConflictBlocks + CaptionBlock::kSize * count);
    ++count;
  }
  storeField<uint32_t>(r, kReportConflictCount, count);
  r[kReportEdge] = edge ? 1 : 0;
  return false;
}

bool DtvccScheduler::schedule(const CaptionPlan& plan, const CEA708BlockLists& blocks, CaptionErrorReport& report) {
  slots_.clear();
  heads_.clear();
  lastHead_ = nullptr;
  schedule_.clear();
  scheduleMade_ = true;
  slots_.reserve(plan.size() * 2);
  busyFrames_.clear();
  placed_.clear();

  // Commands that must go into their own frame, after what it holds. The
  // frames with commands that may move are noted on the way, their entries
  // read here anyway: the passes that place those go through them alone,
  // without reading the entries again.
  std::vector<MovableCommands> trailing, leading;
  for (const auto& [frame, commands] : plan) {
    for (const PlannedCommand& c : commands.timedCommands) {
      const int32_t n = c.size;
      if (!fitsInFrame(n, c.service, frame)) return fail(c, frame, false, blocks, report);
      if (n > 0 && !place(c, frame, SIZE_MAX, !isWindowsCommand(c.type)))
        return fail(c, frame, false, blocks, report);
    }
    if (!commands.trailCommands.empty()) trailing.push_back(movable(frame, commands, commands.trailCommands));
    if (!commands.leadCommands.empty()) leading.push_back(movable(frame, commands, commands.leadCommands));
  }

  // Commands that may follow their frame: into the first later frame with
  // room, ahead of the bytes of a frame with commands of its own.
  Placements placements;
  for (const MovableCommands& commands : trailing) {
    const uint32_t frame = commands.frame;
    placements.start(commands.services, frame);
    for (const PlannedCommand* it = commands.first; it != commands.end; ++it) {
      const PlannedCommand& c = *it;
      const int32_t n = c.size;
      if (n == 0) continue;
      const uint8_t s = c.service;
      Placement& p = placements.of(s, frame);
      while (!fitsInFrame(n, s, p.cursor)) {
        if (p.offset) return fail(c, p.cursor, false, blocks, report);
        if (p.cursor + 1 >= frameCount_) return fail(c, p.cursor, true, blocks, report);
        ++p.cursor;
        if (hasCommandsFor(plan, p.cursor, s)) p.offset = bytesIn(p.cursor, s);
      }
      // The commands after it of the same service that fit there too go
      // in with it, as they would one by one.
      Batch batch(roomIn(p.cursor, s), Batch::kBehind);
      const int32_t length = gather(batch, c, it, commands.end, p.cursor);
      const size_t size = bytesIn(p.cursor, s);
      if (!insert(p.cursor, s, batch.bytes(), length, p.offset ? size - *p.offset : size, true))
        return fail(c, p.cursor, false, blocks, report);
      if (p.offset) slots_[static_cast<size_t>(slotFor(p.cursor, s))].ahead += static_cast<uint8_t>(length);
    }
  }

  // Commands that may precede their frame, last first: into the nearest
  // earlier frame with room, after the bytes of a frame that is busy. The
  // bytes of earlier frames stay ahead of them: in their own frame they go
  // after the trail commands that reached it, and a frame that took lead
  // commands of an earlier frame is busy for the later ones (placed ahead
  // of those, they would set the current window for the earlier text).
  using Backwards = std::reverse_iterator<const PlannedCommand*>;
  for (const MovableCommands& commands : leading) {
    const uint32_t frame = commands.frame;
    placements.start(commands.services, frame);
    const Backwards last(commands.first);
    for (Backwards it(commands.end); it != last; ++it) {
      const PlannedCommand& c = *it;
      const int32_t n = c.size;
      if (n == 0) continue;
      const uint8_t s = c.service;
      Placement& p = placements.of(s, frame);
      if (!p.started) {
        p.started = true;
        if (const Slot* own = slotOf(frame, s); own != nullptr && own->ahead > 0) p.offset = own->ahead;
      }
      while (!fitsInFrame(n, s, p.cursor)) {
        if (p.cursor == 0) return fail(c, p.cursor, true, blocks, report);
        if (p.offset) return fail(c, p.cursor, false, blocks, report);
        --p.cursor;
        if (busy(s, p.cursor)) p.offset = bytesIn(p.cursor, s);
      }
      // So do the commands before it of the same service that fit there.
      Batch batch(roomIn(p.cursor, s), Batch::kAhead);
      const int32_t length = gather(batch, c, it, last, p.cursor);
      if (!insert(p.cursor, s, batch.bytes(), length, p.offset.value_or(0), true))
        return fail(c, p.cursor, false, blocks, report);
    }
  }
  return true;
}

}  // namespace vorlan::enginecaptions
