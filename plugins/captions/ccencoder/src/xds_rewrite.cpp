/*
 * Turns rating records into two-byte payloads and rewrites the byte pairs of field 2. Ratings and
 * the container are taken first, then build loads them into the packet store, which replace reads
 * for each pair. With a container the store's schedule decides the pair; without one the incoming
 * pair goes through the decoder into the XDS parser, whose active class and type select a blanking
 * or a substitution. The outgoing side keeps its own sums, so that a packet with changed bytes can
 * close with a matching checksum.
 */
#include "xds_rewrite.h"

#include <set>

#include "trv/base.h"
#include "vorlan/enginecaptions/caption_command.h"

namespace vorlan::ccencoder {

namespace {

constexpr uint8_t kCurrentClass = 0x01, kFutureClass = 0x03, kContentAdvisory = 0x05, kXdsEnd = 0x0F;
constexpr uint8_t kLastClassCode = 0x0E, kFirstCaptionCode = 0x10, kLastCaptionCode = 0x1F;
// Offsets of the rating record (property 50).
constexpr size_t kFutureAt = 8, kFirstAt = 9, kLastAt = 13, kSystemAt = 17, kLevelAt = 21, kFlagsAt = 25;
// The largest flags value is the five flag bits together: 1 + 2 + 4 + 8 + 16 = 31.
constexpr int32_t kNoSystem = -1, kLastSystem = 5, kAllFlags = 0x1F;
constexpr int32_t kFlagFv = 1, kFlagV = 2, kFlagS = 4, kFlagL = 8, kFlagD = 16;

uint8_t sevenBits(uint8_t byte) { return byte & 0x7F; }

}  // namespace

// Both bytes start from 0x40, which keeps them clear of the codes below 0x20 that trackOutgoing
// takes for control. System 1, level 5 with flags 4 and 8 gives 0x48 and 0x40 | 5 | 0x10 | 0x08 =
// 0x5D.
std::vector<uint8_t> ratingPayload(int32_t system, int32_t level, int32_t flags) {
  uint8_t first = 0x40, second = 0x40;
  const auto l = static_cast<uint8_t>(level & 7);
  switch (system) {
    case 0:
      first |= l;
      break;
    case 1:
      first |= 0x08;
      second |= l;
      if (l == 2 && (flags & kFlagFv) != 0) second |= 0x20;
      if (l >= 4 && l <= 6) {
        if ((flags & kFlagV) != 0) second |= 0x20;
        if ((flags & kFlagS) != 0) second |= 0x10;
        if ((flags & kFlagL) != 0) second |= 0x08;
      }
      if ((l == 4 || l == 5) && (flags & kFlagD) != 0) first |= 0x20;
      break;
    case 2:
      first |= 0x18;
      second |= l;
      break;
    case 3:
      first |= 0x38;
      second |= l;
      break;
    // Systems 4 and 5 carry no level; they differ only in bit 0x20 of the first byte.
    default:
      first |= 0x18;
      second |= 0x08;
      if (system == kLastSystem) first |= 0x20;
      break;
  }
  return {first, second};
}

XdsRewrite::XdsRewrite() { decoder_.setXDSProcessor(&parser_); }

XdsRewrite::~XdsRewrite() { trv::safeRelease(&container_); }

bool XdsRewrite::takeRating(const TRVProperty& record) {
  const bool future = record.read<uint8_t>(kFutureAt) != 0;
  const int32_t first = record.read<int32_t>(kFirstAt), last = record.read<int32_t>(kLastAt),
                system = record.read<int32_t>(kSystemAt), level = record.read<int32_t>(kLevelAt),
                flags = record.read<int32_t>(kFlagsAt);
  const uint8_t xdsClass = future ? kFutureClass : kCurrentClass;
  if (system < kNoSystem || system > kLastSystem) return false;
  // No system means blanking the class's rating packets, so the frame range, level and flags of
  // such a record are not checked.
  if (system == kNoSystem) {
    store_.exclude(xdsClass, kContentAdvisory);
    passingChanged_ = true;
    return true;
  }
  if (first < 0 || last < first || level < 0 || level > 7 || flags < 0 || flags > kAllFlags) return false;
  passingChanged_ = true;
  ratings_.push_back({xdsClass, static_cast<uint32_t>(first), static_cast<uint32_t>(last),
                      ratingPayload(system, level, flags)});
  return true;
}

void XdsRewrite::setContainer(TRVXDSContainer* container) {
  // The new reference is taken before the old one is dropped, so setting the same container again
  // cannot destroy it in between.
  if (container != nullptr) container->addRef();
  trv::safeRelease(&container_);
  container_ = container;
}

void XdsRewrite::build() {
  built_ = true;
  bool current = false, future = false;
  for (const Rating& r : ratings_) {
    store_.addPacket(r.xdsClass, kContentAdvisory, r.first, r.last, static_cast<uint32_t>(r.payload.size()),
                     r.payload.data());
    (r.xdsClass == kCurrentClass ? current : future) = true;
  }
  if (container_ == nullptr) return;
  std::set<uint32_t> segments;
  const int32_t frames = container_->getXdsFrameCount();
  for (int32_t i = 0; i < frames; ++i) {
    const int32_t frame = container_->getXdsFrame(static_cast<uint32_t>(i));
    // A negative frame would become a huge unsigned number, so it is skipped; the set drops
    // duplicates.
    if (frame >= 0) segments.insert(static_cast<uint32_t>(frame));
  }
  store_.assignSegments(segments);
  const int32_t packets = container_->getPacketCount();
  for (int32_t i = 0; i < packets; ++i) {
    const auto index = static_cast<uint32_t>(i);
    const int32_t xdsClass = container_->getPacketClass(index), type = container_->getPacketType(index);
    const int32_t size = container_->getPacketSize(index), start = container_->getPacketStart(index),
                  end = container_->getPacketEnd(index);
    const uint8_t* data = container_->getPacketData(index);
    // Ratings given to the encoder take the place of the container's.
    if (type == kContentAdvisory && ((xdsClass == kCurrentClass && current) || (xdsClass == kFutureClass && future))) {
      continue;
    }
    // These checks come before the casts to unsigned and to bytes, which would otherwise turn a
    // bad value into a plausible one. One bad packet is skipped and the rest still load.
    if (data == nullptr || size <= 0 || size > static_cast<int32_t>(captions::cea608::XDSParser::kMaxPacketBytes) ||
        start < 0 || end < start || xdsClass <= 0 || xdsClass > kLastClassCode || type < 0 || type > 0x7F) {
      continue;
    }
    store_.addPacket(static_cast<uint8_t>(xdsClass), static_cast<uint8_t>(type), static_cast<uint32_t>(start),
                     static_cast<uint32_t>(end), static_cast<uint32_t>(size), data);
  }
  store_.rebuildSchedule();
}

void XdsRewrite::replace(uint8_t* pair, uint32_t frame) {
  if (container_ != nullptr) {
    if (const uint8_t* scheduled = store_.pairAt(frame)) {
      pair[0] = scheduled[0];
      pair[1] = scheduled[1];
    } else if (store_.isFreeUnscheduled(frame)) {
      pair[0] = pair[1] = 0;
    }
  } else {
    rewritePassing(pair, frame);
  }
}

void XdsRewrite::rewritePassing(uint8_t* pair, uint32_t frame) {
  const uint8_t b1 = sevenBits(pair[0]), b2 = sevenBits(pair[1]);
  // The channel-3/4 form of the miscellaneous control codes reads as the
  // common form; the pair itself keeps its value.
  const bool field2Form = (b1 == 0x15 || b1 == 0x1D) && b2 >= 0x20 && b2 <= 0x2F;
  parser_.startFrame(frame);
  decoder_.decode(field2Form ? enginecaptions::withOddParity(static_cast<uint8_t>(b1 - 1)) : pair[0], pair[1]);
  const uint8_t xdsClass = parser_.activeClass(), type = parser_.activeType();
  // Cleared for each pair, so trackOutgoing never sees the answer for an earlier one.
  replacedNow_ = false;
  if (xdsClass != 0 && store_.isExcluded(xdsClass, type)) {
    pair[0] = pair[1] = 0;
  } else if (xdsClass != 0 && parser_.dataSeenThisFrame()) {
    const uint8_t* payload = store_.payloadAt(xdsClass, type, frame);
    const uint32_t p = parser_.lastDataOffset();
    // Both bytes must lie inside the payload: with two bytes only offset 0 qualifies, and later
    // pairs pass unchanged.
    if (payload != nullptr && p + 1 < store_.payloadSizeAt(xdsClass, type, frame)) {
      // A substitution that equals the incoming bytes doesn't count, so the packet keeps its own
      // checksum.
      replacedNow_ = payload[p] != b1 || payload[p + 1] != b2;
      pair[0] = payload[p];
      pair[1] = payload[p + 1];
    }
  }
  parser_.endOfFrame();
  trackOutgoing(pair);
}

// The XDS checksum makes the start code, the data and the end code sum to
// a multiple of 128; a packet with replaced bytes gets it made again over
// the bytes that leave.
void XdsRewrite::trackOutgoing(uint8_t* pair) {
  const uint8_t b1 = sevenBits(pair[0]), b2 = sevenBits(pair[1]);
  if (b1 >= kCurrentClass && b1 <= kLastClassCode) {
    // An odd code starts a packet and the even code after it continues the same one, so 0x05 and
    // 0x06 share a key. Only a start resets the sum.
    key_ = {static_cast<uint8_t>((b1 & 1) != 0 ? b1 : b1 - 1), b2};
    if ((b1 & 1) != 0) outgoing_[key_] = Outgoing{static_cast<uint32_t>(b1 + b2), false};
  } else if (b1 == kXdsEnd) {
    const auto it = outgoing_.find(key_);
    if (key_.first != 0 && it != outgoing_.end() && it->second.replaced) {
      // For 0x01, 0x05, 0x48, 0x44 the sum is 146; with the end code 161, which leaves 33, so the
      // checksum is 95. The outer modulo turns 128 into 0.
      pair[1] = static_cast<uint8_t>((128 - (it->second.sum + kXdsEnd) % 128) % 128);
    }
    if (it != outgoing_.end()) outgoing_.erase(it);
    key_ = {0, 0};
  } else if (b1 >= kFirstCaptionCode && b1 <= kLastCaptionCode) {
    // Caption codes only suspend the packet: its sum stays in the map for a continue code to pick
    // up.
    key_ = {0, 0};
  } else if (key_.first != 0 && (b1 != 0 || b2 != 0)) {
    Outgoing& o = outgoing_[key_];
    o.sum += b1 + b2;
    o.replaced = o.replaced || replacedNow_;
  }
}

}  // namespace vorlan::ccencoder
