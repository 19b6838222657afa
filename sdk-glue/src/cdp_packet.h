// The caption ANC packet the CDP sample builders write (internal to the glue).
#pragma once

#include <cstdint>

namespace trv::detail {

struct CdpLayout {
  uint8_t ccCount, cea608Triplets, cea708Triplets;
};

// The triplet counts of a CDP frame-rate code; zeros for an unknown code.
CdpLayout cdpLayout(int32_t frameRateCode);
// Bytes of the ANC packet (header, CDP with footer and checksum).
int32_t captionPacketSize(const CdpLayout& layout);
// Offsets in the packet of the bytes a frame changes.
inline constexpr int32_t kPacketSequenceOffset = 5 + 5;
inline constexpr int32_t kPacketFirstTriplet = 5 + 9;
// Writes the packet; pairs null for padding (0x80 0x80 in every field).
void buildCaptionPacket(uint8_t* packet, const CdpLayout& layout, int32_t frameRateCode, uint16_t sequence,
                        const uint8_t* pairs);

}  // namespace trv::detail
