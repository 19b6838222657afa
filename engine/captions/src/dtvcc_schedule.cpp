#include "vorlan/enginecaptions/dtvcc_schedule.h"

#include <algorithm>
#include <optional>
#include <set>

#include "vorlan/captions/cea708_commands.h"

namespace vorlan::enginecaptions {
namespace {

constexpr uint8_t kFirstExtendedService = 6;
constexpr size_t kMaxConflicts = 6;
constexpr size_t kReportBlockIndex = 4, kReportBlock = 8, kReportFrame = 8123, kReportConflictCount = 8127,
                 kReportConflictIndices = 8131, kReportConflictBlocks = 8155, kReportEdge = 56845;

int32_t headerCost(uint8_t service) { return service < kFirstExtendedService ? 2 : 3; }

bool isWindowsCommand(uint32_t type) { return type >= kDisplayWindows && type <= kToggleWindows; }

bool hasCommandsFor(const CaptionPlan& plan, uint32_t frame, uint8_t service) {
  auto it = plan.find(frame);
  return it != plan.end() && it->second.services.count(service) != 0;
}

}  // namespace

// Where the commands of one service moved out of one frame go: the frame
// the cursor stands at and, once it has stepped into a frame with commands
// of its own, the byte count that frame had then.
struct DtvccScheduler::Placement {
  uint8_t service = 0;
  uint32_t cursor = 0;
  std::optional<size_t> offset;
};

// The placements of one frame's services: a few, looked up by service.
class DtvccScheduler::Placements {
 public:
  void start(const std::set<uint8_t>& services, uint32_t frame) {
    list_.clear();
    for (uint8_t s : services) list_.push_back({s, frame, {}});
  }
  // The service's placement, made at frame when it has none.
  Placement& of(uint8_t service, uint32_t frame) {
    for (Placement& p : list_)
      if (p.service == service) return p;
    list_.push_back({service, frame, {}});
    return list_.back();
  }

 private:
  std::vector<Placement> list_;
};

bool DtvccScheduler::fitsInFrame(int32_t length, uint8_t service, uint32_t frame) const {
  int32_t used = 0;
  const std::vector<uint8_t>* own = nullptr;
  if (const ServiceBytes* entry = frameEntry(frame, false)) {
    for (const auto& [s, bytes] : *entry) {
      if (bytes.empty()) continue;
      const int32_t cost = static_cast<int32_t>(bytes.size()) + headerCost(s);
      used += (cost + 1) / 2 * 2;
      if (s == service) own = &bytes;
    }
  }
  const int32_t added = own != nullptr ? length : length + headerCost(service);
  if (used + added > budget_) return false;
  return own == nullptr || static_cast<int32_t>(own->size()) + length <= captions::cea708::kMaxServiceBlockData;
}

ServiceBytes* DtvccScheduler::frameEntry(uint32_t frame, bool make) const {
  if (lastEntry_ != nullptr && lastFrame_ == frame) return lastEntry_;
  ServiceBytes* entry = nullptr;
  if (make) {
    entry = &schedule_[frame];
  } else {
    auto it = schedule_.find(frame);
    if (it == schedule_.end()) return nullptr;
    entry = &it->second;
  }
  lastEntry_ = entry;
  lastFrame_ = frame;
  return entry;
}

size_t DtvccScheduler::bytesIn(uint32_t frame, uint8_t service) const {
  const ServiceBytes* entry = frameEntry(frame, false);
  if (entry == nullptr) return 0;
  auto bytes = entry->find(service);
  return bytes == entry->end() ? 0 : bytes->second.size();
}

bool DtvccScheduler::busy(uint8_t service, uint32_t frame) const {
  auto it = busyFrames_.find(service);
  return it != busyFrames_.end() && frame < it->second.size() && it->second[frame];
}

void DtvccScheduler::place(const CaptionCommand& command, uint32_t frame, const uint8_t* bytes, int32_t length,
                           size_t at, bool busy) {
  const uint8_t service = command.channel();
  std::vector<uint8_t>& target = (*frameEntry(frame, true))[service];
  // A service's bytes in a frame stay within one service block: room for
  // them all at once.
  if (target.capacity() == 0) target.reserve(captions::cea708::kMaxServiceBlockData);
  target.insert(target.begin() + static_cast<std::ptrdiff_t>(std::min(at, target.size())), bytes, bytes + length);
  const uint32_t index = command.blockIndex();
  if (placed_.empty() || placed_.back().frame != frame || placed_.back().service != service ||
      placed_.back().index != index) {
    placed_.push_back({frame, service, index});
  }
  if (busy) {
    std::vector<bool>& flags = busyFrames_[service];
    if (flags.size() <= frame) flags.resize(static_cast<size_t>(frame) + 1, false);
    flags[frame] = true;
  }
}

bool DtvccScheduler::fail(const CaptionCommand& command, uint32_t frame, bool edge, const CEA708BlockLists& blocks,
                          CaptionErrorReport& report) const {
  uint8_t* r = report.start(kReportNotScheduled);
  auto blockOf = [&](uint8_t service, uint32_t index) -> const CaptionBlock* {
    auto list = blocks.find(service);
    return list != blocks.end() && index < list->second.size() ? &list->second[index] : nullptr;
  };
  storeField<uint32_t>(r, kReportBlockIndex, command.blockIndex());
  if (const CaptionBlock* b = blockOf(command.channel(), command.blockIndex()))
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
    if (service == command.channel() && index == command.blockIndex()) continue;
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
  schedule_.clear();
  lastEntry_ = nullptr;
  schedule_.reserve(plan.size() * 2);
  busyFrames_.clear();
  placed_.clear();
  uint8_t bytes[captions::cea708::kMaxCommandSize];

  // Commands that must go into their own frame, after what it holds.
  for (const auto& [frame, commands] : plan) {
    for (const CaptionCommand& c : commands.timedCommands) {
      const int32_t n = encodeCaptionCommand(c, bytes);
      if (!fitsInFrame(n, c.channel(), frame)) return fail(c, frame, false, blocks, report);
      if (n > 0) place(c, frame, bytes, n, SIZE_MAX, !isWindowsCommand(c.type()));
    }
  }

  // Commands that may follow their frame: into the first later frame with
  // room, ahead of the bytes of a frame with commands of its own.
  Placements placements;
  for (const auto& [frame, commands] : plan) {
    placements.start(commands.services, frame);
    for (const CaptionCommand& c : commands.trailCommands) {
      const int32_t n = encodeCaptionCommand(c, bytes);
      if (n == 0) continue;
      const uint8_t s = c.channel();
      Placement& p = placements.of(s, frame);
      while (!fitsInFrame(n, s, p.cursor)) {
        if (p.offset) return fail(c, p.cursor, false, blocks, report);
        if (p.cursor + 1 >= frameCount_) return fail(c, p.cursor, true, blocks, report);
        ++p.cursor;
        if (hasCommandsFor(plan, p.cursor, s)) p.offset = bytesIn(p.cursor, s);
      }
      const size_t size = bytesIn(p.cursor, s);
      place(c, p.cursor, bytes, n, p.offset ? size - *p.offset : size, true);
    }
  }

  // Commands that may precede their frame, last first: into the nearest
  // earlier frame with room, after the bytes of a frame that is busy.
  for (const auto& [frame, commands] : plan) {
    placements.start(commands.services, frame);
    for (auto it = commands.leadCommands.rbegin(); it != commands.leadCommands.rend(); ++it) {
      const CaptionCommand& c = *it;
      const int32_t n = encodeCaptionCommand(c, bytes);
      if (n == 0) continue;
      const uint8_t s = c.channel();
      Placement& p = placements.of(s, frame);
      while (!fitsInFrame(n, s, p.cursor)) {
        if (p.cursor == 0) return fail(c, p.cursor, true, blocks, report);
        if (p.offset) return fail(c, p.cursor, false, blocks, report);
        --p.cursor;
        if (busy(s, p.cursor)) p.offset = bytesIn(p.cursor, s);
      }
      place(c, p.cursor, bytes, n, p.offset.value_or(0), false);
    }
  }
  return true;
}

}  // namespace vorlan::enginecaptions
