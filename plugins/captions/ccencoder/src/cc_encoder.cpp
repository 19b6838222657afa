#include "cc_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "trv/glue/captions.h"
#include "trv/identifiers.h"
#include "trv/logger.h"
#include "trv/property.h"
#include "trv/property_ids.h"
#include "trv/sample.h"

namespace vorlan::ccencoder {

namespace {

// Offsets of the caption input record (property 96).
constexpr size_t kKindAt = 4, kIndexAt = 8, kSourceAt = 12;
constexpr int32_t kCea608Channels = 4, kCea708Services = 64;
// The header bytes before an ANC packet's payload: line (2) and DC (1).
constexpr int32_t kLineBeforePayload = 3, kDcBeforePayload = 1;
constexpr uint8_t kNullByte = 0x80, kEraseFirst = 0x94, kEraseSecond = 0x2C, kDtvccEmpty = 0xFA;
constexpr int32_t kFooterBytes = 4;  // id, counter, checksum
constexpr int32_t kMaxTriplets = 31;

// How many of the count triplets from t on are DTVCC ones (type 2 or 3)
// before the first CEA-608 one: eight at a time through three words, each
// with bit 1 of the first bytes of the triplets in it.
int32_t leadingDtvccTriplets(const uint8_t* t, int32_t count) {
  constexpr uint64_t kTypeBits[3] = {0x0002000002000002, 0x0200000200000200, 0x0000020000020000};
  constexpr int32_t kGroup = 8;
  int32_t n = 0;
  for (; n + kGroup <= count; n += kGroup) {
    // Each word loaded from the packet itself: a copy of the three to the
    // stack in one wide store, read back a word at a time, waits for it.
    const uint8_t* group = t + trv::kCcTripletSize * n;
    uint64_t first, second, third;
    std::memcpy(&first, group, sizeof first);
    std::memcpy(&second, group + 8, sizeof second);
    std::memcpy(&third, group + 16, sizeof third);
    if ((first & kTypeBits[0]) != kTypeBits[0] || (second & kTypeBits[1]) != kTypeBits[1] ||
        (third & kTypeBits[2]) != kTypeBits[2])
      break;
  }
  while (n < count && trv::ccType(t + trv::kCcTripletSize * n) >= 2) ++n;
  return n;
}

// The empty DTVCC triplet, as many times as a section holds triplets.
constexpr std::array<uint8_t, trv::kCcTripletSize * kMaxTriplets> kEmptyDtvcc = [] {
  std::array<uint8_t, trv::kCcTripletSize * kMaxTriplets> bytes{};
  for (size_t i = 0; i < bytes.size(); i += trv::kCcTripletSize) bytes[i] = kDtvccEmpty;
  return bytes;
}();

// A copy of at most a section's triplets (93 bytes) into a packet, in
// 16-byte moves and a last one that overlaps the one before: a string move
// or a call costs more than the copy itself at these sizes.
__attribute__((always_inline)) inline void copyTriplets(uint8_t* to, const uint8_t* from, size_t size) {
  constexpr size_t kMove = 16;
  if (size >= kMove) {
    for (size_t at = 0; at + kMove < size; at += kMove) std::memcpy(to + at, from + at, kMove);
    std::memcpy(to + size - kMove, from + size - kMove, kMove);
  } else if (size >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else if (size > 0) {
    to[0] = from[0];
    to[size / 2] = from[size / 2];
    to[size - 1] = from[size - 1];
  }
}

// The sum of a few bytes (modulo 256) the rewrite did not store: a word at
// a time, its bytes added in 16-bit lanes (the 255 bytes a packet holds at
// most cannot overflow them), and the last bytes in steps of 4, 2 and 1.
// Bytes the rewrite stored are summed as they are written instead: a wide
// load over them would wait for the stores.
__attribute__((always_inline)) inline uint8_t byteSum(const uint8_t* bytes, int32_t count) {
  constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FF;
  uint64_t lanes = 0;
  int32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    lanes += (word & kEvenBytes) + ((word >> 8) & kEvenBytes);
  }
  uint32_t sum = static_cast<uint32_t>(lanes + (lanes >> 16) + (lanes >> 32) + (lanes >> 48));
  if ((count & 4) != 0) {
    uint32_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    sum += word + (word >> 8) + (word >> 16) + (word >> 24);
    i += 4;
  }
  if ((count & 2) != 0) {
    sum += static_cast<uint32_t>(bytes[i] + bytes[i + 1]);
    i += 2;
  }
  if ((count & 1) != 0) sum += bytes[i];
  return static_cast<uint8_t>(sum);
}

void setChecksum(uint8_t* cdp, int32_t length) {
  uint8_t sum = 0;
  for (int32_t i = 0; i + 1 < length; ++i) sum = static_cast<uint8_t>(sum + cdp[i]);
  cdp[length - 1] = static_cast<uint8_t>(-sum);
}

// The cc_data section as the packet announces it: its first triplet and
// the count in its header, or false without one.
bool announcedCcData(const uint8_t* cdp, int32_t length, int32_t* first, int32_t* count) {
  constexpr int32_t kFlags = 4, kSections = 7, kTimeCodeSection = 5;
  if (length <= kFlags) return false;
  int32_t at = kSections;
  if ((cdp[kFlags] & 0x80) != 0 && length > at && cdp[at] == trv::kCdpTimeCodeSectionId) at += kTimeCodeSection;
  if ((cdp[kFlags] & 0x40) == 0 || length <= at + 1 || cdp[at] != trv::kCdpCcDataSectionId) return false;
  *first = at + 2;
  *count = cdp[at + 1] & 0x1F;
  return true;
}

}  // namespace

TRVCCEncoder::TRVCCEncoder() : trv::ChainFilter(trv::ChainAnswers{kStatusWrongPointer, true, false, true, kStatusOk}) {}

TRVCCEncoder::~TRVCCEncoder() {
  trv::safeRelease(&keptPadding_);
  trv::safeRelease(&fileInfo_);
  trv::safeRelease(&logger_);
}

void TRVCCEncoder::warn(const char* text) {
  if (logger_ != nullptr) logger_->log(kLogWarning, text, this, "TRVCCEncoder::process", __LINE__);
}

void TRVCCEncoder::takeInput(const TRVProperty& record) {
  const int32_t kind = record.read<int32_t>(kKindAt), index = record.read<int32_t>(kIndexAt);
  auto* source = static_cast<TRVCaptionBlockSource*>(record.read<void*>(kSourceAt));
  if (source == nullptr || source->getBlockCount() <= 0) return;
  if (kind == 0 && index >= 0 && index < kCea608Channels) {
    if (index <= 1) field1Source_ = true;
  } else if (kind == 1 && index >= 1 && index < kCea708Services) {
    stream_.addService(static_cast<uint8_t>(index), source);
  }
}

void TRVCCEncoder::takeProperty(const TRVProperty& record) {
  switch (record.id()) {
    case kPropFileInfo:
      trv::holdReference(fileInfo_, static_cast<TRVFileInfo*>(record.read<void*>(kPropertyPayloadOffset)));
      rateCode_ = 0;
      break;
    case kPropLogger:
      trv::holdReference(logger_, static_cast<TRVLogger*>(record.read<void*>(kPropertyPayloadOffset)));
      break;
    case kPropCaptionEncoderSettings:
      if (!xds_.takeRating(record) && logger_ != nullptr) {
        logger_->log(kLogWarning, "content advisory rating out of range, ignored", this, "TRVCCEncoder::setProperty",
                     __LINE__);
      }
      break;
    case kPropCaptionEncoderSource:
      xds_.setContainer(static_cast<TRVXDSContainer*>(record.read<void*>(kPropertyPayloadOffset)));
      break;
    case kPropCaptionChannel:
      line_ = record.read<uint16_t>(kPropertyPayloadOffset);
      break;
    case kPropCaptionInput:
      takeInput(record);
      break;
    case kPropInsertType:
      dataWritten_ = (record.read<int32_t>(kPropertyPayloadOffset) & kInsertData) != 0;
      break;
    default:
      break;
  }
}

uint8_t TRVCCEncoder::findRateCode() {
  const int32_t numerator = fileInfo_ != nullptr ? fileInfo_->getRateNumerator() : 0;
  const int32_t denominator = fileInfo_ != nullptr ? fileInfo_->getRateDenominator() : 0;
  if (numerator > 0 && denominator > 0)
    rateCode_ = trv::cdpFrameRateCode(static_cast<float>(numerator) / static_cast<float>(denominator));
  return rateCode_;
}

void TRVCCEncoder::findPacket(TRVDataSample* data, Packet& out) {
  out.buffer = static_cast<uint8_t*>(data->getBuffer(0));
  if (out.buffer == nullptr) {
    out.found = false;
    return;
  }
  const int32_t size = data->getSize(0);
  // The caption packet comes first as a rule: taken here as the search
  // would take it, the search left for the rest.
  const uint8_t* header = out.buffer;
  if (size > trv::kAncHeaderSize && trv::isCaptionAncHeader(header, true)) {
    out.offset = trv::kAncHeaderSize;
    out.payload = std::min<int32_t>(header[4], size - trv::kAncHeaderSize);
    out.found = true;
    return;
  }
  out.found = trv::findCaptionAncPacket(out.buffer, size, &out.offset, &out.payload, nullptr) == 1;
}

void TRVCCEncoder::poolPacket(uint8_t* bytes, int32_t size, uint8_t code, Packet& out) {
  if (poolCode_ != code) {
    poolFound_ = trv::findCaptionAncPacket(bytes, size, &poolOffset_, &poolPayload_, nullptr) == 1;
    poolCode_ = code;
  }
  out.buffer = bytes;
  out.offset = poolOffset_;
  out.payload = poolPayload_;
  out.found = poolFound_;
}

TRVSample* TRVCCEncoder::withCaptionData(TRVSample* sample, TRVStatus* status, bool& padded, Packet& packet) {
  TRVDataSample* data = sample->getData();
  padded = data == nullptr;
  if (!padded) {
    // The caller's reference lasts the call: none of the encoder's own.
    findPacket(data, packet);
    return sample;
  }
  // A padding packet needs the rate of the file. The padding sample
  // answers for the frame's other parts and its stamp by asking the frame.
  const uint8_t code = fileRateCode();
  if (code == 0) {
    *status = kStatusNotInitialized;
    return nullptr;
  }
  uint8_t* bytes = nullptr;
  if (padding_.renewPaddingOver(&keptPadding_, sample, code, static_cast<uint16_t>(sample->getFrameNumber()),
                                &bytes) != kStatusOk) {
    *status = kStatusOutOfMemory;
    return nullptr;
  }
  poolPacket(bytes, padding_.captionPacketSize(), code, packet);
  return keptPadding_;
}

TRVStatus TRVCCEncoder::buildStream(int32_t dtvccTriplets) {
  const int32_t frames = fileInfo_ != nullptr ? fileInfo_->getDuration() : 0;
  if (frames <= 0 || !stream_.build(2 * dtvccTriplets, static_cast<uint32_t>(frames))) {
    failed_ = true;
    return kStatusEncodeFailed;
  }
  return kStatusOk;
}

// Inlined: each frame has one or two of them.
__attribute__((always_inline)) inline void TRVCCEncoder::rewriteFieldTriplet(uint8_t* t, uint32_t frame) {
  if (trv::ccType(t) == 0) {
    if (erasePending_ && field1Source_) {
      erasePending_ = false;
      if (t[1] == kNullByte && t[2] == kNullByte) {
        t[1] = kEraseFirst;
        t[2] = kEraseSecond;
      }
    }
    return;
  }
  if (!xds_.built()) xds_.build();
  xds_.rewrite(t + 1, frame);
}

TRVStatus TRVCCEncoder::rewriteCaptionPacket(uint8_t* cdp, int32_t length, uint32_t frame) {
  int32_t first = 0, count = 0;
  if (!announcedCcData(cdp, length, &first, &count)) {
    if (length > 0) setChecksum(cdp, length);
    return kStatusOk;
  }
  // The section and the footer must lie inside the packet the buffer holds.
  if (first + trv::kCcTripletSize * count + kFooterBytes > length) {
    warn("caption packet shorter than its sections, passed unchanged");
    return kStatusOk;
  }
  uint8_t* triplets = cdp + first;
  auto at = [triplets](int32_t i) { return triplets + trv::kCcTripletSize * i; };
  // The CEA-608 triplets before the first DTVCC one, and the sum of their
  // bytes as they leave (each read back as it was stored).
  int32_t i = 0;
  uint32_t fieldSum = 0;
  for (; i < count && trv::ccType(at(i)) < 2; ++i) {
    uint8_t* t = at(i);
    rewriteFieldTriplet(t, frame);
    fieldSum += static_cast<uint32_t>(t[0] + t[1] + t[2]);
  }
  // A first section without DTVCC triplets leaves the CEA-708 captions no
  // room in any frame: the build fails unless there is nothing to place,
  // rather than the file going out without them. A later one fails the
  // frame when it has bytes to carry, as too few triplets do.
  if (i == count && stream_.hasServices()) {
    if (firstFrame_ && buildStream(0) != kStatusOk) return kStatusEncodeFailed;
    if (stream_.frameTriplets(frame).count > 0) {
      failed_ = true;
      return kStatusEncodeFailed;
    }
  }
  if (i < count && stream_.hasServices()) {
    if (firstFrame_ && buildStream(count - i) != kStatusOk) return kStatusEncodeFailed;
    const FrameTriplets dtvcc = stream_.frameTriplets(frame);
    // The DTVCC triplets from the first one on: as a rule all that follow
    // (a plain count over every triplet is vectorized by gathering the
    // bytes on the stack for one wide load, which then waits for the
    // stores).
    int32_t room = leadingDtvccTriplets(at(i), count - i);
    for (int32_t k = i + room; k < count; ++k) room += trv::ccType(at(k)) >= 2 ? 1 : 0;
    if (dtvcc.count > room) {
      failed_ = true;
      return kStatusEncodeFailed;
    }
    if (room == count - i) {
      // The DTVCC triplets close the section, as a rule: the frame's
      // triplets and then empty ones, at once. The checksum adds their
      // known sums, and those of the CEA-608 triplets, to the bytes around
      // them instead of reading the stores back.
      const int32_t empty = room - dtvcc.count;
      if (dtvcc.count > 0) std::memcpy(at(i), dtvcc.bytes, static_cast<size_t>(trv::kCcTripletSize * dtvcc.count));
      std::memcpy(at(i + dtvcc.count), kEmptyDtvcc.data(), static_cast<size_t>(trv::kCcTripletSize * empty));
      const int32_t end = first + trv::kCcTripletSize * count;
      const auto sum = static_cast<uint8_t>(byteSum(cdp, first) + fieldSum + dtvcc.sum + kDtvccEmpty * empty +
                                            byteSum(cdp + end, length - 1 - end));
      cdp[length - 1] = static_cast<uint8_t>(-sum);
      firstFrame_ = false;
      return kStatusOk;
    } else {
      // Every DTVCC triplet takes the frame's next one, or the empty one.
      int32_t written = 0;
      for (; i < count; ++i) {
        uint8_t* t = at(i);
        if (trv::ccType(t) < 2) {
          rewriteFieldTriplet(t, frame);
        } else {
          std::memcpy(t, written < dtvcc.count ? dtvcc.bytes + trv::kCcTripletSize * written++ : kEmptyDtvcc.data(),
                      trv::kCcTripletSize);
        }
      }
    }
  }
  for (; i < count; ++i)
    if (trv::ccType(at(i)) < 2) rewriteFieldTriplet(at(i), frame);
  firstFrame_ = false;
  setChecksum(cdp, length);
  return kStatusOk;
}

bool TRVCCEncoder::paddingPassesUnchanged() const {
  return !stream_.hasServices() && !(erasePending_ && field1Source_) && xds_.leavesNullPairs();
}

void TRVCCEncoder::passPadding(const uint8_t* cdp, int32_t length) {
  int32_t first = 0, count = 0;
  if (!announcedCcData(cdp, length, &first, &count)) return;
  firstFrame_ = false;
  // The field-2 rules are set up at the first field-2 pair.
  for (int32_t i = 0; i < count && !xds_.built(); ++i)
    if (trv::ccType(cdp + first + trv::kCcTripletSize * i) == 1) xds_.build();
}

bool TRVCCEncoder::quickRewrite(TRVSample& sample, TRVDataSample& data) {
  if (firstFrame_ || !stream_.hasServices() || (erasePending_ && field1Source_) || !xds_.setsParityOnly()) return false;
  uint8_t* buffer = static_cast<uint8_t*>(data.getBuffer(0));
  if (buffer == nullptr) return false;
  const int32_t size = data.getSize(0);
  if (size <= trv::kAncHeaderSize || !trv::isCaptionAncHeader(buffer, false) ||
      buffer[trv::kAncHeaderSize - 1] > size - trv::kAncHeaderSize)
    return false;
  uint8_t* cdp = buffer + trv::kAncHeaderSize;
  const int32_t length = buffer[trv::kAncHeaderSize - 1];
  int32_t first = 0, count = 0;
  if (!announcedCcData(cdp, length, &first, &count) || first + trv::kCcTripletSize * count + kFooterBytes > length)
    return false;
  uint8_t* triplets = cdp + first;
  auto at = [triplets](int32_t i) { return triplets + trv::kCcTripletSize * i; };
  // The CEA-608 triplets, and then DTVCC ones to the end of the section.
  int32_t fields = 0;
  bool field2 = false;
  for (; fields < count && trv::ccType(at(fields)) < 2; ++fields) field2 = field2 || trv::ccType(at(fields)) == 1;
  const int32_t room = count - fields;
  if (room == 0 || (field2 && !xds_.built()) || leadingDtvccTriplets(at(fields), room) != room) return false;
  const auto frame = static_cast<uint32_t>(sample.getFrameNumber());
  const FrameTriplets dtvcc = stream_.frameTriplets(frame);
  if (dtvcc.count > room) return false;

  if (line_) {
    buffer[trv::kAncHeaderSize - kLineBeforePayload] = static_cast<uint8_t>(*line_ >> 8);
    buffer[trv::kAncHeaderSize - kLineBeforePayload + 1] = static_cast<uint8_t>(*line_);
  }
  // Field 1 passes as it is; field 2 gets its parity (all the rewrite does
  // to it here). The checksum adds the sums of what is written to those of
  // the bytes around it instead of reading the stores back: a byte read
  // from a pair just stored whole waits for the store.
  uint32_t sum = byteSum(cdp, first);
  for (int32_t i = 0; i < fields; ++i) {
    uint8_t* t = at(i);
    uint8_t b1 = t[1], b2 = t[2];
    if (trv::ccType(t) == 1) {
      b1 = XdsRewrite::oddParity(b1);
      b2 = XdsRewrite::oddParity(b2);
      t[1] = b1;
      t[2] = b2;
    }
    sum += static_cast<uint32_t>(t[0] + b1 + b2);
  }
  const int32_t empty = room - dtvcc.count;
  copyTriplets(at(fields), dtvcc.bytes, static_cast<size_t>(trv::kCcTripletSize * dtvcc.count));
  copyTriplets(at(fields + dtvcc.count), kEmptyDtvcc.data(), static_cast<size_t>(trv::kCcTripletSize * empty));
  const int32_t end = first + trv::kCcTripletSize * count;
  sum += dtvcc.sum + kDtvccEmpty * static_cast<uint32_t>(empty) + byteSum(cdp + end, length - 1 - end);
  cdp[length - 1] = static_cast<uint8_t>(-static_cast<uint8_t>(sum));
  return true;
}

TRVStatus TRVCCEncoder::process(TRVSample* sample) {
  if (sample != nullptr && !failed_) {
    TRVDataSample* data = sample->getData();
    // A frame without a data part, when none is written back, passes as it
    // came; one with it rewritten here as a rule.
    if ((data == nullptr && !dataWritten_) || (data != nullptr && quickRewrite(*sample, *data)))
      return passSample(sample, kStatusEncodeFailed);
  }
  return encode(sample);
}

TRVStatus TRVCCEncoder::encode(TRVSample* sample) {
  try {
    if (sample == nullptr) return next() != nullptr ? next()->process(nullptr) : kStatusOk;
    if (failed_) return kStatusEncodeFailed;
    if (!dataWritten_ && sample->getData() == nullptr) return next() != nullptr ? next()->process(sample) : kStatusOk;
    TRVStatus status = kStatusOk;
    bool padded = false;
    Packet packet;
    TRVSample* work = withCaptionData(sample, &status, padded, packet);
    if (work == nullptr) return status;
    uint8_t* buffer = packet.buffer;
    const int32_t offset = packet.offset, payload = packet.payload;
    if (packet.found && offset >= kLineBeforePayload) {
      if (line_) {
        buffer[offset - kLineBeforePayload] = static_cast<uint8_t>(*line_ >> 8);
        buffer[offset - kLineBeforePayload + 1] = static_cast<uint8_t>(*line_);
      }
      if (buffer[offset - kDcBeforePayload] > payload) {
        warn("caption packet longer than its buffer, passed unchanged");
      } else if (padded && paddingPassesUnchanged()) {
        // A long edit that reads nothing passes a padding packet per frame.
        if (firstFrame_ || !xds_.built()) passPadding(buffer + offset, payload);
      } else {
        status = rewriteCaptionPacket(buffer + offset, payload, static_cast<uint32_t>(work->getFrameNumber()));
      }
      if (status != kStatusOk) {
        drop(work);
        return status;
      }
    }
    const TRVStatus result = next() != nullptr ? next()->process(work) : kStatusOk;
    drop(work);
    return result;
  } catch (...) {
    return kStatusEncodeFailed;
  }
}

}  // namespace vorlan::ccencoder
