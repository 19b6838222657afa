#pragma once
// State every chunk-buffering track shares: the record, the tables, the
// pending chunk and the step that writes it to the media data.
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "media_chain.h"
#include "vorlan/movbox/moov.h"

namespace vorlan::movbox {

// Each update writes out the chunk being filled, so a track may end up to
// one chunk per update interval above its own chunk count; its stsc gains
// up to two entries for each (the short chunk and the return to the full).
inline uint64_t chunksCutByUpdates(uint64_t expectedSamples) { return expectedSamples / kUpdateInterval + 1; }
inline uint64_t stscBytesForUpdates(uint64_t expectedSamples) { return 24 * chunksCutByUpdates(expectedSamples); }

// An allocator whose resize leaves new bytes as they are: a chunk buffer
// is made without being cleared, since only what the samples wrote (and
// padding put in on purpose) is ever written out.
template <class T>
struct UnclearedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnclearedAllocator<U>;
  };
  UnclearedAllocator() = default;
  template <class U>
  UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

class ChunkedTrak {
 public:
  explicit ChunkedTrak(const TrakInfo& info) : info_(info) {}

 protected:
  // Appends `bytes` of the chunk buffer at the media position (raised to
  // `alignment` with zero bytes first), then `fill` zero bytes, and enters
  // the pending samples into the tables.
  bool flushChunk(Mdat& mdat, uint32_t alignment = 1, uint32_t fill = 0);
  // Enters one sample written on its own at offset.
  void addSingleSampleChunk(uint64_t offset, uint32_t size);
  // The sample's bytes into the chunk buffer, or, while a sample source is
  // set, a note of the source that fills that part of the chunk when it is
  // written.
  void takeIntoBuffer(const void* data, uint32_t size);
  // A sample written on its own: its bytes or its source.
  bool writeSampleBytes(Mdat& mdat, const void* data, uint32_t size);
  // Bytes for the sample at hand: handed over, or a source.
  bool hasBytes(const void* data) const { return data != nullptr || source_ != nullptr; }
  bool writeZeros(Mdat& mdat, uint64_t count);
  // The aligned media position, with the gap before it written as zeros.
  bool alignTo(Mdat& mdat, uint32_t alignment, int64_t* offset);
  uint32_t pendingSamples() const { return pendingSamples_; }
  bool hasPending() const { return pendingSamples_ > 0 || pendingBytes_ > 0; }

  // The chunk buffer's bytes, with the parts that sample sources fill
  // written from them (neighbouring runs of one file in one copy).
  bool writeChunkBytes(Mdat& mdat);

  TrakInfo info_;
  SampleTables tables_;
  const SampleSource* source_ = nullptr;
  struct RunPart {
    uint32_t at;  // in the chunk buffer
    uint32_t length;
    SampleSource run;
  };
  std::vector<RunPart> pendingRuns_;
  std::vector<uint8_t, UnclearedAllocator<uint8_t>> chunk_;
  uint32_t pendingBytes_ = 0;
  uint32_t pendingSamples_ = 0;
  std::vector<uint32_t> pendingSizes_;
  std::vector<uint32_t> pendingSync_;
  std::vector<uint32_t> pendingPartialSync_;
  std::vector<int32_t> pendingOffsets_;
  std::vector<uint8_t> pendingFlags_;
  uint32_t samplesFlushed_ = 0;
  int32_t minOffset_ = 0;
  int32_t maxOffset_ = 0;
};

}  // namespace vorlan::movbox
