#pragma once
// The legacy reader of MXF OP1a files: one sample per frame from the legacy
// frame reader, with the picture as stored, the sound tracks interleaved and
// the ancillary packets of a 436 data track.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "mxf_reader.h"
#include "trv/filter.h"
#include "trv/sample.h"
#include "trv/glue/ref_counted.h"

namespace vorlan::op1a::legacy {

class LegacyParser final : public trv::RefCounted<TRVReader> {
 public:
  LegacyParser();

  const char* getName() override { return "op1a reader"; }
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus open(const wchar_t* path) override;
  TRVStatus seek(uint32_t* frame) override;
  TRVStatus read(int32_t frame, TRVSample** out, int32_t mask) override;

 private:
  ~LegacyParser() override;

  static int wantsElement(FrameListener* listener, uint32_t trackIndex, int64_t frameNumber);
  static int allocateBuffer(FrameListener* listener, uint32_t trackIndex, uint8_t** buffer, uint32_t size);
  static void releaseBuffer(FrameListener* listener, uint32_t trackIndex, uint8_t** buffer);
  static int receiveFrame(FrameListener* listener, uint32_t trackIndex, uint8_t* buffer, uint32_t size,
                          int64_t frameNumber);
  int allocate(uint32_t trackIndex, uint8_t** buffer, uint32_t size);
  int receive(uint32_t trackIndex, uint8_t* buffer, uint32_t size);
  int receiveSound(uint32_t trackIndex, const uint8_t* buffer, uint32_t size);
  void releaseSamples();

  MXFReader* reader_ = nullptr;
  FrameListener listener_;
  std::vector<uint8_t> scratch_;
  uint8_t ancBuffer_[4096] = {};
  TRVDataSample* video_ = nullptr;
  TRVDataSample* audio_ = nullptr;
  TRVDataSample* data_ = nullptr;
  int32_t mask_ = 0;
  int32_t startTimecode_ = 0;
  int32_t rateDenominator_ = 0;
  int64_t videoTrack_ = -1, dataTrack_ = -1;
  int64_t totalChannels_ = 0, bytesPerSample_ = 0;
  struct SoundTrack {
    int64_t channelOffset = 0;
    int64_t channels = 0;
  };
  std::vector<SoundTrack> soundTracks_;
  std::unordered_map<uint32_t, size_t> soundOrdinal_;
};

// The 436 ANC element as the engine's ancillary packet run (DID, SDID, line,
// DC, user data words) in out; the length written. Packets that run past the
// element or would not fit are left out, and the run ends there.
size_t convert436Packets(const uint8_t* element, size_t length, uint8_t* out, size_t capacity);

}  // namespace vorlan::op1a::legacy
