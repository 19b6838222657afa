// Caption packet samples made frame after frame without heap work: the pool
// keeps a few samples, and one whose every reference has come back is
// rewritten for the next frame. The CDPs are copied from a template of their
// frame-rate code, with the pairs, the sequence number and the checksum
// patched in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "trv/sample.h"

namespace trv {

// The most bytes of one caption ANC packet: its header and a CDP of 255.
inline constexpr int32_t kMaxCaptionPacketSize = 5 + 255;

class CdpSamplePool {
 public:
  struct Stamp {
    int32_t rateDenominator, frameNumber, timecode;
    int32_t type = 0;
  };

  CdpSamplePool() = default;
  CdpSamplePool(const CdpSamplePool&) = delete;
  CdpSamplePool& operator=(const CdpSamplePool&) = delete;
  // Samples still held elsewhere outlive the pool.
  ~CdpSamplePool();

  // A sample whose data part is one caption ANC packet (line 9) with a CDP
  // for the frame-rate code, its CEA-608 triplets carrying pairs (as
  // createCaptionCDPSample) or padding when pairs is null. 0, 1 when memory
  // runs out, 2 for a null out. packet, when given, receives the packet's
  // bytes (captionPacketSize of them) for a caller that rewrites them.
  TRVStatus captionSample(TRVSample** out, int32_t frameRateCode, uint16_t sequence, const uint8_t* pairs,
                          const Stamp& stamp, uint8_t** packet = nullptr);
  // As packetSample and captionSample, for a caller that keeps its sample
  // from one frame to the next: *held (null, or a sample of this pool the
  // caller holds a reference to) is stamped and filled again when nobody
  // else holds it, without any reference counting; else it is released and
  // another one taken. *held is the new sample, or null when one fails.
  TRVStatus renewPacketSample(TRVSample** held, const uint8_t* packet, int32_t size, const Stamp& stamp);
  TRVStatus renewCaptionSample(TRVSample** held, int32_t frameRateCode, uint16_t sequence, const uint8_t* pairs,
                               const Stamp& stamp, uint8_t** packet = nullptr);
  // A padding packet (captionSample's without pairs) for source, a frame
  // without a data part, renewed as renewCaptionSample renews: the sample
  // answers for source's other parts, type, value and stamp by asking
  // source, which the caller holds while it hands the sample on; keepSource
  // must follow then.
  TRVStatus renewPaddingOver(TRVSample** held, TRVSample* source, int32_t frameRateCode, uint16_t sequence,
                             uint8_t** packet = nullptr);
  // Once the sample renewPaddingOver made last has been handed on: when a
  // holder kept it, it keeps its source too (a reference) for as long as it
  // answers for it, as a copy of the source's parts would.
  void keepSource();
  // The size of the packets captionSample made last.
  int32_t captionPacketSize() const { return templateSize_; }
  // A sample whose data part holds size bytes of packet (at most
  // kMaxCaptionPacketSize, else 4), or no data part when packet is null.
  TRVStatus packetSample(TRVSample** out, const uint8_t* packet, int32_t size, const Stamp& stamp);

 private:
  class Entry;
  // A sample nobody else holds: the last one handed out when it is back,
  // else freeEntry's.
  Entry* claimEntry();
  // A sample nobody else holds, made anew when every kept one is out.
  Entry* freeEntry();
  // The caller's sample when the pool's reference is the only other one,
  // else claimEntry's (the caller's released); *held is left null.
  Entry* renewEntry(TRVSample** held);
  // last when it is the sample handed out last and only the pool and the
  // caller hold it (nobody else can count then), else null.
  Entry* heldByCallerAlone(TRVSample* last) const;
  // packetSample's way for every case but its quick one.
  __attribute__((noinline)) TRVStatus anyPacketSample(TRVSample** out, const uint8_t* packet, int32_t size,
                                                      const Stamp& stamp);
  // fillPacket of an entry packetSample's quick way claimed but cannot fill.
  __attribute__((noinline)) TRVStatus fillClaimedPacket(Entry* entry, TRVSample** out, const uint8_t* packet,
                                                        int32_t size, const Stamp& stamp);
  // renewPacketSample's way for every case but its quick one.
  __attribute__((noinline)) TRVStatus renewAnyPacketSample(TRVSample** held, const uint8_t* packet, int32_t size,
                                                           const Stamp& stamp);
  // claimEntry's, last released first: out of the per-frame path.
  __attribute__((noinline)) Entry* otherEntry(TRVSample* last);
  TRVStatus fillPacket(Entry* entry, TRVSample** out, const uint8_t* packet, int32_t size, const Stamp& stamp);
  TRVStatus fillCaption(Entry* entry, TRVSample** out, uint16_t sequence, const uint8_t* pairs, const Stamp& stamp,
                        uint8_t** bytes, TRVSample* source = nullptr);
  void buildTemplate(int32_t frameRateCode);

  std::vector<Entry*> entries_;
  // The sample renewPaddingOver made last, until keepSource.
  Entry* over_ = nullptr;
  size_t next_ = 0;
  // The packet of the last frame-rate code asked for, sequence 0 and
  // padding pairs.
  uint8_t template_[kMaxCaptionPacketSize] = {};
  int32_t templateCode_ = -1, templateSize_ = 0, templatePairs_ = 0;
  uint8_t templateSum_ = 0;
};

}  // namespace trv
