// The metadata packets of a sample's ancillary data (buffer 0 of its data
// part: packets back to back, each DID, SDID, a 16-bit big-endian line, a
// payload length byte and the payload).
#pragma once

#include <cstdint>
#include <vector>

namespace vorlan::rdd6 {

inline constexpr int32_t kAncHeaderSize = 5;
inline constexpr uint8_t kAudioMetadataDid = 0x45;
inline constexpr uint8_t kAudioMetadataSdid = 0x04;
inline constexpr uint16_t kFirstSubFrameLine = 9;
inline constexpr uint16_t kSecondSubFrameLine = 572;

struct PacketRef {
  int32_t offset;  // of the payload in the buffer
  int32_t length;
};

// The packets with DID 0x45 and SDID 1 to 9, in buffer order. A header that
// starts 5 bytes or less before the end is not looked at; a packet whose
// payload would run past the end of the buffer ends the walk.
void findMetadataPackets(const uint8_t* buffer, int32_t size, std::vector<PacketRef>& out);

// Whether of the two packets of a frame, a standing before b in the buffer,
// a is the one with the second sub-frame: a opens with the second
// sub-frame's sync word or b with the first's, and neither says otherwise.
// The halves of a frame are paired by what each packet carries, so a buffer
// with line 572 ahead of line 9 is read (and rewritten) as one with them in
// order.
bool secondSubFrameFirst(const uint8_t* buffer, const PacketRef& a, const PacketRef& b);

// Appends one packet: the header (DID 0x45, SDID 4, line, length) and the
// payload. False (out unchanged) for a payload over 255 bytes.
bool appendMetadataPacket(std::vector<uint8_t>& out, uint16_t line, const std::vector<uint8_t>& payload);

}  // namespace vorlan::rdd6
