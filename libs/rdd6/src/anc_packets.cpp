/*
 * Walks a buffer of ancillary packets to find those with metadata, tells whether two such packets
 * came in reverse order, and appends packets in the same layout as the walk reads.
 */
#include "vorlan/rdd6/anc_packets.h"

#include "vorlan/rdd6/rdd6_frame.h"

namespace vorlan::rdd6 {

void findMetadataPackets(const uint8_t* buffer, int32_t size, std::vector<PacketRef>& out) {
  out.clear();
  if (buffer == nullptr || size < kAncHeaderSize) return;
  for (int64_t offset = 0; offset < int64_t{size} - kAncHeaderSize;) {
    const uint8_t did = buffer[offset], sdid = buffer[offset + 1], length = buffer[offset + 4];
    const int64_t payload = offset + kAncHeaderSize;
    // A payload that runs past the buffer ends the walk, and the packets found before it stay in
    // out.
    if (payload + length > size) break;
    if (did == kAudioMetadataDid && sdid >= 1 && sdid <= 9) {
      out.push_back({static_cast<int32_t>(payload), length});
    }
    offset = payload + length;
  }
}

bool secondSubFrameFirst(const uint8_t* buffer, const PacketRef& a, const PacketRef& b) {
  const uint16_t first = leadingSyncWord(buffer + a.offset, static_cast<size_t>(a.length));
  const uint16_t second = leadingSyncWord(buffer + b.offset, static_cast<size_t>(b.length));
  // One recognised packet is enough to decide; when neither shows a sub-frame sync word, the given
  // order stands.
  if (first == kFirstSubFrameSync || second == kSecondSubFrameSync) return false;
  return first == kSecondSubFrameSync || second == kFirstSubFrameSync;
}

bool appendMetadataPacket(std::vector<uint8_t>& out, uint16_t line, const std::vector<uint8_t>& payload) {
  // The length field is a single byte; a longer payload is refused with out unchanged.
  if (payload.size() > 255) return false;
  const uint8_t header[kAncHeaderSize] = {kAudioMetadataDid, kAudioMetadataSdid, static_cast<uint8_t>(line >> 8),
                                          static_cast<uint8_t>(line), static_cast<uint8_t>(payload.size())};
  out.insert(out.end(), header, header + kAncHeaderSize);
  out.insert(out.end(), payload.begin(), payload.end());
  return true;
}

}  // namespace vorlan::rdd6
