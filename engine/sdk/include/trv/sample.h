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
