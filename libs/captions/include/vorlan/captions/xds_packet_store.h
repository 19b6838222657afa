// The XDS packets to send on field 2 while captions are written: each key
// (class, type) with versions valid over frame ranges, and the schedule
// that puts each version's start, data and end pairs into free frames, one
// pair a frame, whole, ending by the version's start and repeated while
// the version is valid.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace vorlan::captions::cea608 {

class XDSPacketStore {
 public:
  using Pair = std::array<uint8_t, 2>;

  // Copies data (an odd length gets one 0x00 byte) as a new version of the
  // key, valid from startFrame to endFrame inclusive; on shared frames a
  // later version replaces an earlier one.
  void addPacket(uint8_t xdsClass, uint8_t type, uint32_t startFrame, uint32_t endFrame, uint32_t length,
                 const uint8_t* data);
  // The frames that may carry an XDS pair.
  void assignSegments(const std::set<uint32_t>& freeFrames);
  // Recomputes the schedule from every packet and the free frames.
  void rebuildSchedule();

  bool hasFrame(uint32_t frame) const { return schedule_.count(frame) != 0; }
  // The frame's two 7-bit bytes (no parity), or null.
  const uint8_t* pairAt(uint32_t frame) const;

  // Keys that are never scheduled.
  void exclude(uint8_t xdsClass, uint8_t type) { excluded_.insert({xdsClass, type}); }
  bool isExcluded(uint8_t xdsClass, uint8_t type) const { return excluded_.count({xdsClass, type}) != 0; }
  // The data of the version that applies at frame, or null and 0.
  const uint8_t* payloadAt(uint8_t xdsClass, uint8_t type, uint32_t frame) const;
  uint32_t payloadSizeAt(uint8_t xdsClass, uint8_t type, uint32_t frame) const;
  // A free frame the schedule leaves empty.
  bool isFreeUnscheduled(uint32_t frame) const;

  // The XDS checksum: the 7-bit value that makes class, type, data, 0x0F and
  // itself sum to a multiple of 128.
  static uint8_t checksum(uint8_t xdsClass, uint8_t type, const std::vector<uint8_t>& data);

 private:
  using Key = std::pair<uint8_t, uint8_t>;
  struct Version {
    std::vector<uint8_t> data;
    uint32_t startFrame, endFrame;
  };
  const Version* versionAt(uint8_t xdsClass, uint8_t type, uint32_t frame) const;

  std::map<Key, std::vector<Version>> versions_;
  std::set<Key> excluded_;
  std::vector<uint32_t> freeFrames_;  // ascending
  std::map<uint32_t, Pair> schedule_;
};

}  // namespace vorlan::captions::cea608
