#include "trv/glue/cdp_sample_pool.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "cdp_packet.h"
#include "trv/glue/captions.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"

namespace trv {

namespace {

constexpr size_t kMaxKeptSamples = 16;
// The packets of every known frame-rate code fit this many bytes: their
// template is copied whole in one fixed copy (the buffers hold more).
constexpr int32_t kTemplateCopy = 96;
static_assert(kTemplateCopy <= kMaxCaptionPacketSize);

// One packet buffer held inline; reset for every frame it carries. Levels
// and metadata, which caption packets seldom carry, are kept apart so that
// the object stays a few cache lines long.
class PacketData final : public RefCounted<TRVDataSample> {
 public:
  const char* getName() override { return "datasample: caption packet"; }

  TRVStatus clone(TRVDataSample** out) override {
    if (out == nullptr) return kStatusWrongPointer;
    const auto size = static_cast<uint32_t>(size_), stride = 1u;
    const TRVStatus status = createDataSample(out, nullptr, &size, &stride, 1, nullptr, nullptr);
    if (status != kStatusOk) return status;
    void* target = (*out)->getBuffer(0);
    if (target == nullptr && size_ > 0) {
      (*out)->release();
      *out = nullptr;
      return kStatusOutOfMemory;
    }
    if (size_ > 0) std::memcpy(target, bytes_, static_cast<size_t>(size_));
    if (extras_ != nullptr) {
      for (const auto& [key, value] : extras_->metadata) {
        (*out)->setMetadata(key, value.data(), static_cast<uint32_t>(value.size()));
      }
      (*out)->setLevels(extras_->peak, extras_->rms);
    }
    return kStatusOk;
  }

  void* getBuffer(int32_t i) override { return i == 0 ? bytes_ : nullptr; }
  int32_t getSize(int32_t i) override { return i == 0 ? size_ : 0; }
  int32_t getStride(int32_t i) override { return i == 0 ? 1 : 0; }
  int32_t getBufferCount() override { return 1; }
  void setSizes(const int32_t* sizes, int32_t n) override {
    if (sizes != nullptr && n > 0) size_ = std::clamp(sizes[0], 0, capacity_);
  }
  float getPeakLevel(int32_t channel) override { return extras_ != nullptr ? level(extras_->peak, channel) : 0.0f; }
  float getRmsLevel(int32_t channel) override { return extras_ != nullptr ? level(extras_->rms, channel) : 0.0f; }
  void setLevels(const float* peak, const float* rms) override {
    if ((peak == nullptr && rms == nullptr) || !haveExtras()) return;
    if (peak != nullptr) std::memcpy(extras_->peak, peak, sizeof(extras_->peak));
    if (rms != nullptr) std::memcpy(extras_->rms, rms, sizeof(extras_->rms));
  }
  void setMetadata(int32_t key, const void* data, uint32_t length) override {
    if (data == nullptr || length == 0) {
      if (extras_ != nullptr) extras_->metadata.erase(key);
      return;
    }
    if (!haveExtras()) return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    try {
      extras_->metadata[key].assign(bytes, bytes + length);
    } catch (...) {
      extras_->metadata.erase(key);
    }
  }
  const void* getMetadata(int32_t key) override {
    if (extras_ == nullptr) return nullptr;
    auto it = extras_->metadata.find(key);
    return it == extras_->metadata.end() ? nullptr : it->second.data();
  }
  int32_t getMetadataSize(int32_t key) override {
    if (extras_ == nullptr) return 0;
    auto it = extras_->metadata.find(key);
    return it == extras_->metadata.end() ? 0 : static_cast<int32_t>(it->second.size());
  }

  // reset's buffer when no earlier holder set anything, else null (and
  // nothing changed).
  uint8_t* resetIfBare(int32_t size) {
    if (extras_ != nullptr) return nullptr;
    size_ = capacity_ = size;
    return bytes_;
  }
  // Clears what an earlier holder may have set and gives the buffer for
  // size bytes.
  uint8_t* reset(int32_t size) {
    // Mostly there are none: no store then, and their freeing out of line.
    if (extras_ != nullptr) dropExtras();
    size_ = capacity_ = size;
    return bytes_;
  }

 private:
  struct Extras {
    std::map<int32_t, std::vector<uint8_t>> metadata;
    float peak[kLevelChannels] = {};
    float rms[kLevelChannels] = {};
  };

  ~PacketData() override = default;
  __attribute__((noinline)) void dropExtras() { extras_.reset(); }
  bool haveExtras() {
    if (extras_ == nullptr) extras_.reset(new (std::nothrow) Extras());
    return extras_ != nullptr;
  }
  static float level(const float* table, int32_t channel) {
    return channel >= 0 && channel < kLevelChannels ? table[channel] : 0.0f;
  }

  std::unique_ptr<Extras> extras_;
  int32_t size_ = 0, capacity_ = 0;
  alignas(16) uint8_t bytes_[kMaxCaptionPacketSize];
};

// Copies a packet of n bytes in pieces of 16, the last one ending at the
// end. Its readers take it in pieces of 16 right after: a piece stored
// within a wider one (as the library's copy stores) waits until that one
// has reached the cache, one stored alike comes straight from the store.
void copyPacket(uint8_t* out, const uint8_t* in, size_t n) {
  constexpr size_t kPiece = 16;
  if (n < kPiece) {
    std::memcpy(out, in, n);
    return;
  }
  uint8_t piece[kPiece];
  for (size_t at = 0; at + kPiece < n; at += kPiece) {
    std::memcpy(piece, in + at, kPiece);
    std::memcpy(out + at, piece, kPiece);
  }
  std::memcpy(piece, in + n - kPiece, kPiece);
  std::memcpy(out + n - kPiece, piece, kPiece);
}

}  // namespace

// A sample with its packet data part; the pool holds one reference.
class CdpSamplePool::Entry final : public RefCounted<TRVSample> {
 public:
  const char* getName() override { return "sample: caption packet"; }
  // Over a source sample, everything but the data part is the source's (a
  // type set here stays here).
  int32_t getType() override { return source_ != nullptr && !typeSet_ ? source_->getType() : stamp_.type; }
  void setType(int32_t type) override {
    stamp_.type = type;
    typeSet_ = true;
  }
  TRVDataSample* getVideo() override { return source_ != nullptr ? source_->getVideo() : nullptr; }
  TRVDataSample* getAudio() override { return source_ != nullptr ? source_->getAudio() : nullptr; }
  TRVDataSample* getData() override { return hasData_ ? data_ : nullptr; }
  TRVBase* getExtra() override { return source_ != nullptr ? source_->getExtra() : nullptr; }
  int32_t getValue() override { return source_ != nullptr ? source_->getValue() : 0; }
  int32_t getRateDenominator() override {
    return source_ != nullptr ? source_->getRateDenominator() : stamp_.rateDenominator;
  }
  int32_t getFrameNumber() override { return source_ != nullptr ? source_->getFrameNumber() : stamp_.frameNumber; }
  int32_t getTimecode() override { return source_ != nullptr ? source_->getTimecode() : stamp_.timecode; }

  // Taken for a frame when the pool's is the only reference.
  bool claimIfIdle() { return addRefIfOnly(); }
  // The entry stamped for a frame, or answering for source when one is
  // given; its packet buffer (size bytes) or null when memory runs out. A
  // data part still held elsewhere is left to its holder and replaced.
  uint8_t* prepare(const Stamp& stamp, int32_t size, TRVSample* source = nullptr) {
    if (source_ != nullptr) dropSource();
    if (source != nullptr) {
      source_ = source;
    } else {
      restamp(stamp);
    }
    hasData_ = true;
    if (data_ == nullptr || data_->references() != 1) replaceData();
    return data_ != nullptr ? data_->reset(size) : nullptr;
  }
  // prepare's buffer for a frame's packet when the entry answers for no
  // source and its data part is its own and bare; else null, the entry
  // stamped but otherwise as it was, for prepare. Stamped first, while few
  // registers are taken.
  uint8_t* prepareBare(const Stamp& stamp, int32_t size) {
    restamp(stamp);
    if (source_ != nullptr || data_ == nullptr || data_->references() != 1) return nullptr;
    uint8_t* buffer = data_->resetIfBare(size);
    if (buffer == nullptr) return nullptr;
    hasData_ = true;
    return buffer;
  }
  // The entry stamped for a frame without a data part; the part it keeps
  // is left as it is for the next frame that has one.
  void prepareEmpty(const Stamp& stamp) {
    if (source_ != nullptr) dropSource();
    restamp(stamp);
    hasData_ = false;
  }
  // Over no source.
  bool plain() const { return source_ == nullptr; }
  // Once handed on over a source: a holder besides the pool (when pooled)
  // and the caller keeps the source answering, with a reference; else
  // nobody can ask it any more.
  void keepSourceIfHeld(bool pooled) {
    if (source_ == nullptr || holdsSource_) return;
    if (references() > (pooled ? 2 : 1)) {
      source_->addRef();
      holdsSource_ = true;
    } else {
      source_ = nullptr;
    }
  }
  bool pooled = false;

 private:
  ~Entry() override {
    if (source_ != nullptr) dropSource();
    safeRelease(&data_);
  }
  void dropSource() {
    if (holdsSource_) source_->release();
    source_ = nullptr;
    holdsSource_ = typeSet_ = false;
  }
  // Four narrow loads: a caller's stamp was just stored in parts, and the
  // one wide load the compiler would make of them waits for the stores to
  // reach the cache. The empty asm keeps the loads apart.
  void restamp(const Stamp& stamp) {
    int32_t rate = stamp.rateDenominator, frame = stamp.frameNumber, timecode = stamp.timecode, type = stamp.type;
    asm("" : "+r"(rate), "+r"(frame), "+r"(timecode), "+r"(type));
    stamp_ = {rate, frame, timecode, type};
  }
  // Out of the per-frame path: it runs once, or when a holder keeps a part.
  __attribute__((noinline)) void replaceData() {
    safeRelease(&data_);
    data_ = new (std::nothrow) PacketData();
  }

  PacketData* data_ = nullptr;
  bool hasData_ = false;
  Stamp stamp_{};
  TRVSample* source_ = nullptr;
  bool holdsSource_ = false, typeSet_ = false;
};

CdpSamplePool::~CdpSamplePool() {
  for (Entry* entry : entries_) entry->release();
}

inline CdpSamplePool::Entry* CdpSamplePool::claimEntry() {
  if (next_ < entries_.size()) {
    Entry* last = entries_[next_];
    if (last->claimIfIdle()) return last;
  }
  return freeEntry();
}

CdpSamplePool::Entry* CdpSamplePool::freeEntry() {
  // The last one handed out first: a chain that releases each frame before
  // reading the next gets it back every time.
  for (size_t n = 0, i = next_; n < entries_.size(); ++n, i = i + 1 < entries_.size() ? i + 1 : 0) {
    if (entries_[i]->claimIfIdle()) {
      next_ = i;
      return entries_[i];
    }
  }
  auto* entry = new (std::nothrow) Entry();
  if (entry == nullptr) return nullptr;
  if (entries_.size() < kMaxKeptSamples) {
    try {
      entries_.push_back(entry);
      next_ = entries_.size() - 1;
      entry->addRef();
      entry->pooled = true;
    } catch (...) {
    }
  }
  return entry;
}

inline CdpSamplePool::Entry* CdpSamplePool::heldByCallerAlone(TRVSample* last) const {
  if (last == nullptr || next_ >= entries_.size() || last != entries_[next_]) return nullptr;
  return entries_[next_]->references() == 2 ? entries_[next_] : nullptr;
}

CdpSamplePool::Entry* CdpSamplePool::renewEntry(TRVSample** held) {
  TRVSample* last = *held;
  *held = nullptr;
  if (Entry* entry = heldByCallerAlone(last)) return entry;
  return otherEntry(last);
}

CdpSamplePool::Entry* CdpSamplePool::otherEntry(TRVSample* last) {
  if (last != nullptr) last->release();
  return claimEntry();
}

TRVStatus CdpSamplePool::packetSample(TRVSample** out, const uint8_t* packet, int32_t size, const Stamp& stamp) {
  // The common case, a packet on the plain sample handed out last, back
  // and with its own data part, is filled here without a call (nor the
  // registers a call needs kept); everything else takes the long way.
  if (out != nullptr && packet != nullptr && size > 0 && size <= kMaxCaptionPacketSize && next_ < entries_.size()) {
    Entry* entry = entries_[next_];
    if (entry->claimIfIdle()) {
      if (uint8_t* buffer = entry->prepareBare(stamp, size)) {
        copyPacket(buffer, packet, static_cast<size_t>(size));
        *out = entry;
        return kStatusOk;
      }
      return fillClaimedPacket(entry, out, packet, size, stamp);
    }
  }
  return anyPacketSample(out, packet, size, stamp);
}

TRVStatus CdpSamplePool::fillClaimedPacket(Entry* entry, TRVSample** out, const uint8_t* packet, int32_t size,
                                           const Stamp& stamp) {
  return fillPacket(entry, out, packet, size, stamp);
}

TRVStatus CdpSamplePool::anyPacketSample(TRVSample** out, const uint8_t* packet, int32_t size, const Stamp& stamp) {
  if (out == nullptr) return kStatusWrongPointer;
  // *out is stored once: the sample, or null on a failure.
  if (packet != nullptr && (size < 0 || size > kMaxCaptionPacketSize)) {
    *out = nullptr;
    return kStatusWrongData;
  }
  return fillPacket(claimEntry(), out, packet, size, stamp);
}

TRVStatus CdpSamplePool::renewPacketSample(TRVSample** held, const uint8_t* packet, int32_t size,
                                           const Stamp& stamp) {
  // The common case, a frame without a packet on the plain sample the
  // caller had last and nobody else holds, is restamped in place here;
  // everything else takes the long way.
  if (held != nullptr && packet == nullptr) {
    if (Entry* entry = heldByCallerAlone(*held); entry != nullptr && entry->plain()) {
      entry->prepareEmpty(stamp);
      return kStatusOk;
    }
  }
  return renewAnyPacketSample(held, packet, size, stamp);
}

TRVStatus CdpSamplePool::renewAnyPacketSample(TRVSample** held, const uint8_t* packet, int32_t size,
                                              const Stamp& stamp) {
  if (held == nullptr) return kStatusWrongPointer;
  if (packet != nullptr && (size < 0 || size > kMaxCaptionPacketSize)) {
    safeRelease(held);
    return kStatusWrongData;
  }
  return fillPacket(renewEntry(held), held, packet, size, stamp);
}

// Inlined in both callers: a frame's packet is filled in the call that
// claimed its sample.
__attribute__((always_inline)) inline TRVStatus CdpSamplePool::fillPacket(Entry* entry, TRVSample** out,
                                                                          const uint8_t* packet, int32_t size,
                                                                          const Stamp& stamp) {
  if (entry == nullptr) {
    *out = nullptr;
    return kStatusOutOfMemory;
  }
  if (packet == nullptr) {
    entry->prepareEmpty(stamp);
    *out = entry;
    return kStatusOk;
  }
  uint8_t* buffer = entry->prepare(stamp, size);
  if (buffer == nullptr) {
    entry->release();
    *out = nullptr;
    return kStatusOutOfMemory;
  }
  if (size > 0) copyPacket(buffer, packet, static_cast<size_t>(size));
  *out = entry;
  return kStatusOk;
}

void CdpSamplePool::buildTemplate(int32_t frameRateCode) {
  const detail::CdpLayout layout = detail::cdpLayout(frameRateCode);
  templateSize_ = detail::captionPacketSize(layout);
  templatePairs_ = layout.cea608Triplets;
  detail::buildCaptionPacket(template_, layout, frameRateCode, 0, nullptr);
  templateCode_ = frameRateCode;
  // The checksum of sequence 0 and padding pairs; a frame adds its changes.
  templateSum_ = template_[templateSize_ - 1];
}

TRVStatus CdpSamplePool::captionSample(TRVSample** out, int32_t frameRateCode, uint16_t sequence,
                                       const uint8_t* pairs, const Stamp& stamp, uint8_t** bytes) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  if (frameRateCode != templateCode_ || templateSize_ == 0) buildTemplate(frameRateCode);
  return fillCaption(claimEntry(), out, sequence, pairs, stamp, bytes);
}

TRVStatus CdpSamplePool::renewCaptionSample(TRVSample** held, int32_t frameRateCode, uint16_t sequence,
                                            const uint8_t* pairs, const Stamp& stamp, uint8_t** bytes) {
  if (held == nullptr) return kStatusWrongPointer;
  if (frameRateCode != templateCode_ || templateSize_ == 0) buildTemplate(frameRateCode);
  return fillCaption(renewEntry(held), held, sequence, pairs, stamp, bytes);
}

TRVStatus CdpSamplePool::renewPaddingOver(TRVSample** held, TRVSample* source, int32_t frameRateCode,
                                          uint16_t sequence, uint8_t** bytes) {
  if (held == nullptr || source == nullptr) return kStatusWrongPointer;
  if (over_ != nullptr && over_ == *held) keepSource();
  over_ = nullptr;
  if (frameRateCode != templateCode_ || templateSize_ == 0) buildTemplate(frameRateCode);
  Entry* entry = renewEntry(held);
  const TRVStatus status = fillCaption(entry, held, sequence, nullptr, {}, bytes, source);
  over_ = status == kStatusOk ? entry : nullptr;
  return status;
}

void CdpSamplePool::keepSource() {
  if (over_ != nullptr) over_->keepSourceIfHeld(over_->pooled);
  over_ = nullptr;
}

TRVStatus CdpSamplePool::fillCaption(Entry* entry, TRVSample** out, uint16_t sequence, const uint8_t* pairs,
                                     const Stamp& stamp, uint8_t** bytes, TRVSample* source) {
  if (entry == nullptr) return kStatusOutOfMemory;
  uint8_t* packet = entry->prepare(stamp, templateSize_, source);
  if (packet == nullptr) {
    entry->release();
    return kStatusOutOfMemory;
  }
  if (templateSize_ <= kTemplateCopy) {
    std::memcpy(packet, template_, kTemplateCopy);
  } else {
    std::memcpy(packet, template_, static_cast<size_t>(templateSize_));
  }
  const auto high = static_cast<uint8_t>(sequence >> 8), low = static_cast<uint8_t>(sequence & 0xFF);
  // The checksum makes the CDP's bytes sum to 0: every byte added is taken
  // off it, every padding byte replaced is given back.
  uint8_t checksum = static_cast<uint8_t>(templateSum_ - 2 * (high + low));
  packet[detail::kPacketSequenceOffset] = high;
  packet[detail::kPacketSequenceOffset + 1] = low;
  packet[templateSize_ - 3] = high;
  packet[templateSize_ - 2] = low;
  if (pairs != nullptr) {
    uint8_t* triplet = packet + detail::kPacketFirstTriplet;
    uint32_t replaced = 0, added = 0;
    for (int32_t i = 0; i < templatePairs_; ++i, triplet += kCcTripletSize) {
      triplet[1] = pairs[2 * i];
      triplet[2] = pairs[2 * i + 1];
      replaced += 0x80 + 0x80;
      added += pairs[2 * i] + pairs[2 * i + 1];
    }
    checksum = static_cast<uint8_t>(checksum + replaced - added);
  }
  packet[templateSize_ - 1] = checksum;
  if (bytes != nullptr) *bytes = packet;
  *out = entry;
  return kStatusOk;
}

}  // namespace trv
