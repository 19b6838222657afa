// One frame's worth of media (TRVSample) and its parts (TRVDataSample).
#pragma once

#include "trv/base.h"

class TRVDataSample;

class TRVSample : public TRVBase {
 public:
  virtual int32_t getType() = 0;                 // slot 3
  virtual void setType(int32_t type) = 0;        // slot 4
  virtual TRVDataSample* getVideo() = 0;         // slot 5 (borrowed)
  virtual TRVDataSample* getAudio() = 0;         // slot 6 (borrowed)
  virtual TRVDataSample* getData() = 0;          // slot 7 (borrowed)
  virtual TRVBase* getExtra() = 0;               // slot 8 (borrowed)
  virtual int32_t getValue() = 0;                // slot 9
  virtual int32_t getRateDenominator() = 0;      // slot 10
  virtual int32_t getFrameNumber() = 0;          // slot 11
  virtual int32_t getTimecode() = 0;             // slot 12

 protected:
  ~TRVSample() = default;
};

// Number of entries of each level table of a data sample.
inline constexpr int32_t kLevelChannels = 64;

class TRVDataSample : public TRVBase {
 public:
  virtual TRVStatus clone(TRVDataSample** out) = 0;                               // slot 3
  virtual void* getBuffer(int32_t i) = 0;                                         // slot 4
  virtual int32_t getSize(int32_t i) = 0;                                         // slot 5
  virtual int32_t getStride(int32_t i) = 0;                                       // slot 6
  virtual int32_t getBufferCount() = 0;                                           // slot 7
  virtual void setSizes(const int32_t* sizes, int32_t n) = 0;                     // slot 8
  virtual float getPeakLevel(int32_t channel) = 0;                                // slot 9
  virtual float getRmsLevel(int32_t channel) = 0;                                 // slot 10
  virtual void setLevels(const float* peak, const float* rms) = 0;                // slot 11
  virtual void setMetadata(int32_t key, const void* data, uint32_t length) = 0;  // slot 12
  virtual const void* getMetadata(int32_t key) = 0;                               // slot 13
  virtual int32_t getMetadataSize(int32_t key) = 0;                               // slot 14

 protected:
  ~TRVDataSample() = default;
};

// Optional buffer source of the data-sample factories: slot 3 hands out a
// buffer of the given size, which stays owned by the allocator.
class TRVBufferAllocator : public TRVBase {
 public:
  virtual void* allocate(uint32_t size) = 0;  // slot 3

 protected:
  ~TRVBufferAllocator() = default;
};

// Keys of a data sample's keyed metadata, with the lengths their producers
// and consumers agree on.
inline constexpr int32_t kMetaCodedFrame = 0;        // 24 bytes, CodedFrameInfo
inline constexpr int32_t kMetaAacBufferMap = 1;      // 516 bytes, AacBufferMap
inline constexpr int32_t kMetaNdiVideoFormat = 2;    // 16 bytes
inline constexpr int32_t kMetaAudioFormat = 3;       // 12 bytes, AudioFormat
inline constexpr int32_t kMetaNdiText = 4;           // 4096 bytes, NUL-terminated
inline constexpr int32_t kMetaLongGopInsertRecord = 5;  // 1028 bytes
// Beside key 1: entry 0 the buffer count, then per buffer i the 0-based
// access unit it holds (entry 1 + 2i, -1 for the PCM buffer) and the samples
// of its track's first unit that come before the frame (entry 2 + 2i); in
// the frame where a track's sound begins inside it, per buffer after those
// pairs the samples of silence before that buffer's sound.
inline constexpr int32_t kMetaAacUnits = 6;  // 4 + 8 (or 12) bytes per buffer

namespace trv {

#pragma pack(push, 1)
// Key 0 of a coded video frame.
struct CodedFrameInfo {
  uint8_t keyFrame = 0;  // the low byte of the first word counts
  uint8_t unused1[3] = {};
  int32_t pictureKind = 0;  // 2 closed-GOP I or IDR, 3 open-GOP I, 4 P, 5 B; 1 from readers
  int32_t pictureClass = 0;
  int32_t temporalOffset = 0;  // display position minus coded position, in frames
  int32_t value16 = 0;
  int32_t value20 = 0;
};
static_assert(sizeof(CodedFrameInfo) == 24);

// Key 1 of coded audio: entry i is the audio track of the access unit in
// buffer i, -1 for a buffer without one.
inline constexpr int32_t kAacBufferMapEntries = 128;
struct AacBufferMap {
  int32_t count = 0;
  int32_t tracks[kAacBufferMapEntries] = {};
};
static_assert(sizeof(AacBufferMap) == 516);

// Key 3.
struct AudioFormat {
  int32_t sampleRate = 0;
  int32_t channels = 0;
  int32_t bytesPerSample = 0;
};
static_assert(sizeof(AudioFormat) == 12);
#pragma pack(pop)

}  // namespace trv
