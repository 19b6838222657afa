#include <algorithm>
#include <cstdio>
#include <iterator>

#include "trv/glue/captions.h"
#include "trv/glue/sample.h"
#include "cdp_packet.h"

namespace trv {

int32_t findCaptionAncPacket(const uint8_t* buffer, int32_t size, int32_t* payloadOffset,
                             int32_t* payloadSize, int32_t* line) {
  if (buffer == nullptr || size < kAncHeaderSize) return 0;
  int64_t pos = 0;
  while (pos < size - kAncHeaderSize) {
    const uint8_t* header = buffer + pos;
    if (line != nullptr) *line = (header[2] << 8) | header[3];
    const int32_t dc = header[4];
    if (isCaptionAncHeader(header, true)) {
      const int64_t available = size - (pos + kAncHeaderSize);
      if (payloadOffset != nullptr) *payloadOffset = static_cast<int32_t>(pos + kAncHeaderSize);
      if (payloadSize != nullptr) *payloadSize = static_cast<int32_t>(dc < available ? dc : available);
      return 1;
    }
    pos += kAncHeaderSize + dc;
  }
  return 0;
}

bool findCdpCcData(const uint8_t* cdp, int32_t size, int32_t* tripletOffset, int32_t* tripletCount) {
  constexpr uint8_t kTimeCodePresent = 0x80, kCcDataPresent = 0x40;
  constexpr int32_t kFlags = 4, kFirstSection = 7, kTimeCodeSectionSize = 5;
  if (cdp == nullptr || size <= kFirstSection) return false;
  const uint8_t flags = cdp[kFlags];
  int32_t section = kFirstSection;
  if ((flags & kTimeCodePresent) != 0 && cdp[section] == kCdpTimeCodeSectionId) section += kTimeCodeSectionSize;
  // The section id and the marker-and-count byte.
  if ((flags & kCcDataPresent) == 0 || section + 2 > size || cdp[section] != kCdpCcDataSectionId) return false;
  const int32_t first = section + 2;
  const int32_t declared = cdp[section + 1] & 0x1F;
  const int32_t room = (size - first) / kCcTripletSize;
  if (tripletOffset != nullptr) *tripletOffset = first;
  if (tripletCount != nullptr) *tripletCount = declared < room ? declared : room;
  return true;
}

uint8_t cdpFrameRateCode(float fps) {
  constexpr float kBounds[] = {24, 25, 29, 30, 50, 59, 60};
  for (uint8_t i = 0; i < sizeof(kBounds) / sizeof(kBounds[0]); ++i) {
    if (fps < kBounds[i]) return i + 1;
  }
  return 8;
}

uint8_t dtvccPacketDataSize(uint8_t sizeCode) {
  return sizeCode == 0 ? 127 : static_cast<uint8_t>(2 * sizeCode - 1);
}

int32_t cea708ColorToRGB(uint8_t colour) {
  const int32_t r = ((colour >> 4) & 3) * 85;
  const int32_t g = ((colour >> 2) & 3) * 85;
  const int32_t b = (colour & 3) * 85;
  return (r << 16) | (g << 8) | b;
}

uint8_t argbToCea708Color(uint32_t argb) {
  return static_cast<uint8_t>((((argb >> 22) & 3) << 4) | (((argb >> 14) & 3) << 2) |
                              ((argb >> 6) & 3));
}

std::wstring colorToHexText(int32_t colour) {
  wchar_t text[16];
  std::swprintf(text, 16, L"#%06x", static_cast<unsigned>(colour));
  return text;
}

namespace detail {

CdpLayout cdpLayout(int32_t frameRateCode) {
  switch (frameRateCode) {
    case 1:
    case 2:
      return {25, 2, 23};
    case 3:
      return {24, 2, 22};
    case 4:
    case 5:
      return {20, 2, 18};
    case 6:
      return {12, 1, 11};
    case 7:
    case 8:
      return {10, 1, 9};
    default:
      return {0, 0, 0};
  }
}

// Header, identifier to cc_count, the triplets, footer and checksum.
int32_t captionPacketSize(const CdpLayout& layout) { return kAncHeaderSize + 9 + kCcTripletSize * layout.ccCount + 4; }

void buildCaptionPacket(uint8_t* packet, const CdpLayout& counts, int32_t frameRateCode, uint16_t sequence,
                        const uint8_t* pairs) {
  const auto high = static_cast<uint8_t>(sequence >> 8), low = static_cast<uint8_t>(sequence & 0xFF);
  uint8_t* cdp = packet + kAncHeaderSize;
  const uint8_t header[] = {0x96, 0x69, 0, static_cast<uint8_t>(((frameRateCode & 0x0F) << 4) | 0x0F), 0x43, high, low,
                            kCdpCcDataSectionId, static_cast<uint8_t>(0xE0 | counts.ccCount)};
  std::copy(std::begin(header), std::end(header), cdp);
  uint8_t* at = cdp + sizeof(header);
  for (uint8_t i = 0; i < counts.cea608Triplets; ++i, at += kCcTripletSize) {
    at[0] = i == 0 ? 0xFC : 0xFD;
    at[1] = pairs != nullptr ? pairs[2 * i] : 0x80;
    at[2] = pairs != nullptr ? pairs[2 * i + 1] : 0x80;
  }
  for (uint8_t i = 0; i < counts.cea708Triplets; ++i, at += kCcTripletSize) {
    at[0] = 0xFA;
    at[1] = at[2] = 0x00;
  }
  *at++ = kCdpFooterId;
  *at++ = high;
  *at++ = low;
  const auto length = static_cast<uint8_t>(at + 1 - cdp);
  cdp[2] = length;
  uint8_t sum = 0;
  for (const uint8_t* b = cdp; b < at; ++b) sum = static_cast<uint8_t>(sum + *b);
  *at = static_cast<uint8_t>(-sum);
  packet[0] = kAncDidCaptions;
  packet[1] = kAncSdidCdp;
  packet[2] = 0;
  packet[3] = kCaptionLine;
  packet[4] = length;
}

}  // namespace detail

namespace {

TRVStatus packetSample(TRVDataSample** out, TRVBufferAllocator* allocator, int32_t frameRateCode, uint16_t sequence,
                       const uint8_t* pairs) {
  const detail::CdpLayout counts = detail::cdpLayout(frameRateCode);
  const auto size = static_cast<uint32_t>(detail::captionPacketSize(counts));
  const uint32_t stride = 1;
  TRVDataSample* sample = nullptr;
  const TRVStatus status = createDataSample(&sample, allocator, &size, &stride, 1, nullptr, nullptr);
  if (status != kStatusOk) return status;
  void* buffer = sample->getBuffer(0);
  if (buffer == nullptr) {
    sample->release();
    return kStatusOutOfMemory;
  }
  detail::buildCaptionPacket(static_cast<uint8_t*>(buffer), counts, frameRateCode, sequence, pairs);
  *out = sample;
  return kStatusOk;
}

}  // namespace

TRVStatus createPaddingCDPSample(TRVDataSample** out, TRVBufferAllocator* allocator,
                                 int32_t frameRateCode, uint16_t sequence) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  try {
    return packetSample(out, allocator, frameRateCode, sequence, nullptr);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

TRVStatus createCaptionCDPSample(TRVDataSample** out, TRVBufferAllocator* allocator,
                                 const uint8_t* pairs, int32_t frameRateCode, uint16_t sequence) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  if (pairs == nullptr) return kStatusWrongPointer;
  try {
    return packetSample(out, allocator, frameRateCode, sequence, pairs);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

}  // namespace trv
