#include "vorlan/captions/xds_packet_store.h"

#include <algorithm>
#include <optional>

namespace vorlan::captions::cea608 {
namespace {

constexpr uint8_t kEndCode = 0x0F;
// The earliest next start of a key is its last start plus its data pairs
// plus this.
constexpr uint32_t kRepeatGap = 62;

}  // namespace

void XDSPacketStore::addPacket(uint8_t xdsClass, uint8_t type, uint32_t startFrame, uint32_t endFrame,
                               uint32_t length, const uint8_t* data) {
  Version version{{}, startFrame, endFrame};
  if (data != nullptr) version.data.assign(data, data + length);
  if (version.data.size() % 2 != 0) version.data.push_back(0);
  versions_[{xdsClass, type}].push_back(std::move(version));
}

void XDSPacketStore::assignSegments(const std::set<uint32_t>& freeFrames) {
  freeFrames_.assign(freeFrames.begin(), freeFrames.end());
}

const uint8_t* XDSPacketStore::pairAt(uint32_t frame) const {
  auto it = schedule_.find(frame);
  return it == schedule_.end() ? nullptr : it->second.data();
}

const XDSPacketStore::Version* XDSPacketStore::versionAt(uint8_t xdsClass, uint8_t type, uint32_t frame) const {
  auto it = versions_.find({xdsClass, type});
  if (it == versions_.end()) return nullptr;
  for (auto v = it->second.rbegin(); v != it->second.rend(); ++v)
    if (frame >= v->startFrame && frame <= v->endFrame) return &*v;
  return nullptr;
}

const uint8_t* XDSPacketStore::payloadAt(uint8_t xdsClass, uint8_t type, uint32_t frame) const {
  const Version* v = versionAt(xdsClass, type, frame);
  return v != nullptr ? v->data.data() : nullptr;
}

uint32_t XDSPacketStore::payloadSizeAt(uint8_t xdsClass, uint8_t type, uint32_t frame) const {
  const Version* v = versionAt(xdsClass, type, frame);
  return v != nullptr ? static_cast<uint32_t>(v->data.size()) : 0;
}

bool XDSPacketStore::isFreeUnscheduled(uint32_t frame) const {
  return std::binary_search(freeFrames_.begin(), freeFrames_.end(), frame) && !hasFrame(frame);
}

uint8_t XDSPacketStore::checksum(uint8_t xdsClass, uint8_t type, const std::vector<uint8_t>& data) {
  uint32_t sum = xdsClass + type + kEndCode;
  for (uint8_t byte : data) sum += byte;
  return static_cast<uint8_t>((128 - sum % 128) % 128);
}

void XDSPacketStore::rebuildSchedule() {
  schedule_.clear();
  // The working set of free frames: freeFrames_ with taken[i] once used.
  std::vector<bool> taken(freeFrames_.size(), false);
  struct KeyState {
    size_t cursor = 0;
    std::optional<uint32_t> nextStart;
  };
  std::map<Key, KeyState> states;
  for (const auto& [key, list] : versions_) {
    const bool valid = std::any_of(list.begin(), list.end(), [](const Version& v) { return v.startFrame <= v.endFrame; });
    if (valid && excluded_.count(key) == 0) states[key];
  }

  // The first run of count free frames from s whose last frame stays within
  // end, as the index of its first frame in freeFrames_.
  auto findRun = [&](uint64_t s, uint32_t count, uint32_t end) -> std::optional<size_t> {
    size_t i = static_cast<size_t>(std::lower_bound(freeFrames_.begin(), freeFrames_.end(), s) - freeFrames_.begin());
    for (;;) {
      // A run starts only at a free frame.
      while (i < freeFrames_.size() && (freeFrames_[i] < s || taken[i])) ++i;
      if (i == freeFrames_.size()) return std::nullopt;
      s = freeFrames_[i];
      if (s + count - 1 > end) return std::nullopt;
      uint32_t k = 1;
      while (k < count && i + k < freeFrames_.size() && freeFrames_[i + k] == s + k && !taken[i + k]) ++k;
      if (k == count) return i;
      s += k + 1;  // past frame s + k, which is not free
    }
  };

  bool changed = true;
  while (changed) {
    changed = false;
    for (auto& [key, state] : states) {
      const std::vector<Version>& list = versions_[key];
      if (state.cursor >= list.size()) continue;
      const Version& v = list[state.cursor];
      const uint32_t pairs = static_cast<uint32_t>(v.data.size() / 2);
      uint64_t s = v.startFrame >= pairs + 1 ? v.startFrame - pairs - 1 : 0;
      if (state.nextStart && *state.nextStart > s) s = *state.nextStart;
      changed = true;
      const std::optional<size_t> run = findRun(s, pairs + 2, v.endFrame);
      if (!run) {
        ++state.cursor;
        continue;
      }
      const uint32_t first = freeFrames_[*run];
      schedule_[first] = {key.first, key.second};
      for (uint32_t i = 0; i < pairs; ++i) schedule_[first + 1 + i] = {v.data[2 * i], v.data[2 * i + 1]};
      schedule_[first + pairs + 1] = {kEndCode, checksum(key.first, key.second, v.data)};
      for (uint32_t i = 0; i < pairs + 2; ++i) taken[*run + i] = true;
      state.nextStart = first + pairs + kRepeatGap;
    }
  }
}

}  // namespace vorlan::captions::cea608
