#include "vorlan/enginecaptions/cdp_rewriter.h"

#include <climits>

#include "trv/glue/captions.h"
#include "vorlan/captions/cea708_commands.h"

namespace vorlan::enginecaptions {
namespace {

namespace c708 = captions::cea708;

constexpr uint8_t kField1Marker = 0xFC, kField2Marker = 0xFD, kDtvccEmpty = 0xFA, kPacketStart = 0xFF,
                  kPacketData = 0xFE;
// Above this cc_count the second triplet carries CEA-608 field 2.
constexpr int32_t kField2MinimumCount = 13;

void setTriplet(uint8_t* t, uint8_t marker, uint8_t b1, uint8_t b2) {
  t[0] = marker;
  t[1] = b1;
  t[2] = b2;
}

// The CEA-608 pair of a field's command, or the null pair.
void fieldPair(const CaptionCommand* command, uint8_t pair[2]) {
  pair[0] = pair[1] = 0;
  uint8_t bytes[c708::kMaxCommandSize];
  if (command != nullptr && encodeCaptionCommand(*command, bytes) == 2) {
    pair[0] = bytes[0];
    pair[1] = bytes[1];
  }
}

// The triplets of one service's block: a start triplet and the block's
// remaining bytes in pairs; INT32_MAX when no service block holds them.
int32_t serviceTriplets(uint8_t service, int32_t size) {
  if (size == 0) return 0;
  if (size > c708::kMaxServiceBlockData) return INT32_MAX;
  const int32_t header = service < 6 ? 1 : 2;
  int32_t block = header + size;
  if (block % 2 == 0) ++block;
  return (block + 1) / 2;
}

void setChecksum(uint8_t* cdp, int32_t length) {
  uint8_t sum = 0;
  for (int32_t i = 0; i + 1 < length; ++i) sum = static_cast<uint8_t>(sum + cdp[i]);
  cdp[length - 1] = static_cast<uint8_t>(-sum);
}

}  // namespace

DtvccTripletWriter::DtvccTripletWriter(const ServiceBytes* services) : map_(services) {
  if (map_ != nullptr) mapAt_ = map_->begin();
  nextBlock();
}

DtvccTripletWriter::DtvccTripletWriter(const ServiceFrameBytes* services, size_t count)
    : list_(services), count_(services != nullptr ? count : 0) {
  nextBlock();
}

// Per service a start triplet and the block's remaining bytes in pairs.
int32_t DtvccTripletWriter::triplets() const {
  int32_t triplets = 0;
  if (map_ != nullptr) {
    for (const auto& [service, bytes] : *map_) {
      const int32_t n = serviceTriplets(service, static_cast<int32_t>(bytes.size()));
      if (n == INT32_MAX) return INT32_MAX;
      triplets += n;
    }
    return triplets;
  }
  for (size_t i = 0; i < count_; ++i) {
    const int32_t n = serviceTriplets(list_[i].service, list_[i].size);
    if (n == INT32_MAX) return INT32_MAX;
    triplets += n;
  }
  return triplets;
}

void DtvccTripletWriter::nextBlock() {
  blockLength_ = 0;
  while (blockLength_ == 0) {
    ServiceFrameBytes s{};
    if (map_ != nullptr) {
      if (mapAt_ == map_->end()) break;
      s = {mapAt_->first, mapAt_->second.data(), static_cast<int32_t>(mapAt_->second.size())};
      ++mapAt_;
    } else {
      if (service_ >= count_) break;
      s = list_[service_++];
    }
    if (s.size > 0) blockLength_ = c708::buildServiceBlock(s.bytes, s.size, s.service, block_);
  }
  position_ = 0;
}

void DtvccTripletWriter::next(uint8_t* triplet) {
  if (blockLength_ == 0) {
    setTriplet(triplet, kDtvccEmpty, 0, 0);
  } else if (position_ == 0) {
    setTriplet(triplet, kPacketStart, static_cast<uint8_t>((blockLength_ + 1) / 2), block_[0]);
    position_ = 1;
  } else {
    setTriplet(triplet, kPacketData, block_[position_], block_[position_ + 1]);
    position_ += 2;
  }
  if (blockLength_ > 0 && position_ >= blockLength_) nextBlock();
}

const CaptionCommand* CdpRewriter::commandAt(const FieldCommands& commands, FieldCommands::const_iterator& next,
                                             uint32_t frame) const {
  if (static_cast<int64_t>(frame) <= lastFrame_) next = commands.lower_bound(frame);
  while (next != commands.end() && next->first < frame) ++next;
  return next != commands.end() && next->first == frame ? &next->second : nullptr;
}

bool CdpRewriter::rewrite(uint8_t* cdp, int32_t length, uint32_t frame) {
  if (cdp == nullptr || length <= 0) return true;
  int32_t first = 0, count = 0;
  if (!trv::findCdpCcData(cdp, length, &first, &count)) {
    setChecksum(cdp, length);
    return true;
  }
  auto entry = dtvcc_.find(frame);
  const ServiceBytes* services = entry == dtvcc_.end() ? nullptr : &entry->second;
  const bool field2 = count >= kField2MinimumCount;
  const int32_t dtvccRoom = count - 1 - (field2 ? 1 : 0);
  DtvccTripletWriter dtvcc(services);
  if (dtvcc.triplets() > (dtvccRoom > 0 ? dtvccRoom : 0)) return false;
  if (count == 0) {
    setChecksum(cdp, length);
    return true;
  }

  const CaptionCommand* command1 = commandAt(field1_, next1_, frame);
  const CaptionCommand* command2 = commandAt(field2_, next2_, frame);
  lastFrame_ = frame;
  uint8_t pair[2];
  uint8_t* t = cdp + first;
  fieldPair(command1, pair);
  setTriplet(t, kField1Marker, withOddParity(pair[0]), withOddParity(pair[1]));

  int32_t i = 1;
  if (field2) {
    fieldPair(command2, pair);
    if (command2 != nullptr) {
      const uint8_t b1 = pair[0] & 0x7F, b2 = pair[1] & 0x7F;
      // Miscellaneous control codes take their field-2 form.
      if ((b1 == 0x14 || b1 == 0x1C) && b2 >= 0x20 && b2 <= 0x2F) ++pair[0];
    } else if (const uint8_t* xds = xds_ != nullptr ? xds_->pairAt(frame) : nullptr) {
      pair[0] = xds[0];
      pair[1] = xds[1];
    }
    setTriplet(t + 3, kField2Marker, withOddParity(pair[0]), withOddParity(pair[1]));
    i = 2;
  }

  for (; i < count; ++i) dtvcc.next(t + 3 * i);
  setChecksum(cdp, length);
  return true;
}

}  // namespace vorlan::enginecaptions
