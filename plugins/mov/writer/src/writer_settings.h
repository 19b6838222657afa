#pragma once
// What the MOV writer takes from the chain's property records.
#include <cstdint>
#include <string>
#include <vector>

#include "trv/property.h"

namespace vorlan::movwriter {

struct AudioTrackEntry {
  int32_t bigEndian = 0;
  int32_t bitsPerSample = 0;
  int32_t channels = 0;
  uint32_t labels[32] = {};
  int32_t compressed = 0;
  std::vector<uint8_t> configuration;
  uint16_t language = 0;
  std::string name;
};

struct WriterSettings {
  std::vector<uint8_t> privateData;
  std::vector<AudioTrackEntry> audio;
  int32_t codec = -1;
  int32_t quality = -1;
  int32_t constantBitRate = 0;
  int32_t rateNumerator = 0;
  int32_t rateDenominator = 1;
  int32_t width = 0;
  int32_t height = 0;
  int32_t interlaced = 0;
  int32_t pixelFormat = -1;
  int32_t pixelAspectCode = -1;
  std::string tapeName;
  std::string compressorName;
  int32_t timecodeRate = 0;
  int32_t frameCount = 0;
  int32_t bitRate = 0;
  int32_t gopLength = 5;
  int32_t dropFrame = 0;
  int32_t captions = 0;
  int32_t compressionId = -1;
  uint8_t quickTime = 1;
  uint8_t writtenBySelf = 0;
  int32_t leadingFrames = 0;
  int32_t presentedFrames = 0;
  uint8_t colourPresent = 1;
  uint32_t primaries = 0, transfer = 0, matrix = 0;
  uint8_t masteringPresent = 0;
  uint16_t displayPrimaries[8] = {};
  uint32_t maxLuminance = 0, minLuminance = 0;
  uint8_t lightLevelPresent = 0;
  uint32_t maxContentLightLevel = 0, maxFrameAverageLightLevel = 0;

  // Takes one record; ids the writer does not use change nothing.
  void take(const TRVProperty& record);
  // The frame count, else eight hours at the time-code rate.
  uint32_t expectedFrames() const;
  // H.264 chunking: chunks of 6 GOPs, buffered with 1.5 times the mean
  // frame each, when the bit rate is constant and the file is marked as
  // this system's, else chunks of 5 frames.
  struct AvcChunking {
    int32_t samplesPerChunk;
    uint32_t sampleSize;
  };
  AvcChunking avcChunking() const;
};

// ISO 639-2 letters packed into 15 bits.
uint16_t packLanguage(const char* letters);

}  // namespace vorlan::movwriter
