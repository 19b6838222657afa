#include "vorlan/captions/triplet_layout.h"

#include <cstring>

#include "trv/glue/captions.h"

namespace vorlan::captions {

namespace {

// The CDP's sequence counter: two bytes after its identifier, length,
// frame rate and flags.
constexpr int32_t kCdpSequenceOffset = 5, kCdpSequenceSize = 2;

}  // namespace

bool TripletLayout::walk(const uint8_t* buffer, int32_t size, const uint8_t** triplets, size_t* bytes) {
  int32_t payload = 0, payloadSize = 0, first = 0, count = 0;
  if (trv::findCaptionAncPacket(buffer, size, &payload, &payloadSize, nullptr) != 1 ||
      !trv::findCdpCcData(buffer + payload, payloadSize, &first, &count)) {
    size_ = -1;
    return false;
  }
  *triplets = buffer + payload + first;
  *bytes = static_cast<size_t>(count) * trv::kCcTripletSize;
  remember(buffer, size, payload + kCdpSequenceOffset, payload + first, *bytes);
  return true;
}

void TripletLayout::remember(const uint8_t* buffer, int32_t size, int32_t sequenceAt, int32_t tripletsAt,
                             size_t bytes) {
  // Only a packet whose lead fits the compared words, read whole.
  if (tripletsAt > kLead || size < kLead) {
    size_ = -1;
    return;
  }
  size_ = size;
  tripletsAt_ = tripletsAt;
  bytes_ = bytes;
  uint8_t mask[kLead] = {};
  for (int32_t i = 0; i < tripletsAt; ++i) {
    if (i < sequenceAt || i >= sequenceAt + kCdpSequenceSize) mask[i] = 0xFF;
  }
  std::memcpy(lead_, buffer, kLead);
  std::memcpy(mask_, mask, kLead);
}

}  // namespace vorlan::captions
