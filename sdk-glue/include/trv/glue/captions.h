// Caption data helpers: ancillary packets in a sample's data part, CDP
// packets, cc_data triplets, CEA-708 colours and the CEA-608 character tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "trv/sample.h"

namespace trv {

// Ancillary packet: DID, SDID, 16-bit big-endian line, DC, DC payload bytes.
inline constexpr int32_t kAncHeaderSize = 5;
inline constexpr uint8_t kAncDidCaptions = 0x61;
inline constexpr uint8_t kAncSdidCdp = 0x01;
inline constexpr uint8_t kAncSdidCea608 = 0x02;
inline constexpr uint8_t kAncDidMarkedForDeletion = 0x80;
inline constexpr int32_t kCaptionLine = 9;

// Whether the ancillary packet header holds captions (a CDP or CEA-608
// pairs); with markedAlike, a packet marked for deletion counts too, as the
// search below takes it.
inline bool isCaptionAncHeader(const uint8_t* header, bool markedAlike) {
  return (header[0] == kAncDidCaptions && (header[1] == kAncSdidCdp || header[1] == kAncSdidCea608)) ||
         (markedAlike && header[0] == kAncDidMarkedForDeletion);
}

// Finds the first caption packet of an ancillary buffer: 1 with its payload
// offset and size (the size is clamped to the bytes the buffer holds), 0
// when there is none. line, when given, receives the line number of the
// last packet looked at.
int32_t findCaptionAncPacket(const uint8_t* buffer, int32_t size, int32_t* payloadOffset,
                             int32_t* payloadSize, int32_t* line);

// Caption distribution packet (CDP) sections.
inline constexpr uint8_t kCdpIdentifier0 = 0x96;
inline constexpr uint8_t kCdpIdentifier1 = 0x69;
inline constexpr uint8_t kCdpTimeCodeSectionId = 0x71;
inline constexpr uint8_t kCdpCcDataSectionId = 0x72;
inline constexpr uint8_t kCdpFooterId = 0x74;
inline constexpr int32_t kCcTripletSize = 3;

// Walks a CDP of size bytes (the payload of its ANC packet, already clamped
// to the buffer) to its cc_data section: the sections start at byte 7; a
// time-code section (flag 0x80 and id 0x71) is stepped over; the cc_data
// section needs flag 0x40 and id 0x72. True with the offset of the first
// triplet and cc_count, clamped to the whole triplets that lie inside size;
// false (outputs untouched) when the packet has no such section.
bool findCdpCcData(const uint8_t* cdp, int32_t size, int32_t* tripletOffset, int32_t* tripletCount);

// The CDP frame-rate code: 1 23.976, 2 24, 3 25, 4 29.97, 5 30, 6 50,
// 7 59.94, 8 60.
uint8_t cdpFrameRateCode(float fps);

// Inline: caption decoders ask them of every triplet of every frame.
inline uint8_t ccValid(const uint8_t* triplet) { return (triplet[0] >> 2) & 1; }
// 0 and 1 CEA-608 field 1 and 2, 2 DTVCC packet data, 3 DTVCC packet start.
inline int32_t ccType(const uint8_t* triplet) { return triplet[0] & 3; }
// Bytes after a DTVCC packet header for the low six bits of that header.
uint8_t dtvccPacketDataSize(uint8_t sizeCode);

int32_t cea708ColorToRGB(uint8_t colour);
uint8_t argbToCea708Color(uint32_t argb);
// "#" and the value in lower-case hexadecimal, at least 6 digits.
std::wstring colorToHexText(int32_t colour);

// CEA-608 character tables, by the engine's internal one-byte code:
// 0x20-0x7F basic, 0x80-0x8F special, 0x90-0xAF and 0xB0-0xCF the two
// extended sets. Each lookup answers false for an absent key.
bool cea608ToUnicode(uint8_t code, char16_t* character);
bool unicodeToCea608(char16_t character, uint8_t* code);
bool cea608Colour(int32_t index, uint32_t* rgb);
// Zero-based row of a preamble address code (first byte 0x10-0x17, data
// channel 1 form); high selects the table for a second byte of 0x60-0x7F.
bool cea608PacRow(uint8_t firstByte, bool high, int32_t* row);
bool cea708G2SingleByte(uint8_t g2Code, uint8_t* character);
size_t cea608ToUnicodeTableSize();
size_t unicodeToCea608TableSize();

// The table entry, else the code itself.
char16_t cea608CodeToUnicode(uint8_t code);
bool isCea608BasicChar(char16_t character);
bool findCea608Code(char16_t character);
// The basic character to send before an extended one ("?"), or 0.
char16_t cea608FallbackChar(char16_t character);

// A data sample with one caption ANC packet (line 9) carrying a CDP whose
// CEA-608 triplets are empty (padding) or carry pairs (2 bytes per field:
// 4 bytes for codes 1-5, 2 for 6-8). 0, 1 when memory runs out, 2 for a
// null out (or null pairs).
TRVStatus createPaddingCDPSample(TRVDataSample** out, TRVBufferAllocator* allocator,
                                 int32_t frameRateCode, uint16_t sequence);
TRVStatus createCaptionCDPSample(TRVDataSample** out, TRVBufferAllocator* allocator,
                                 const uint8_t* pairs, int32_t frameRateCode, uint16_t sequence);

}  // namespace trv
