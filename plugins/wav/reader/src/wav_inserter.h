#pragma once
// A filter in the audio path that overwrites one stream channel of each
// frame with a stretch of a WAV channel, for every WAV file it was given.
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "trv/filter.h"
#include "trv/glue/chain_filter.h"
#include "trv/logger.h"
#include "vorlan/wav/wave_reader.h"

namespace vorlan::wavreader {

class WavInserter final : public trv::ChainFilter {
 public:
  WavInserter();
  const char* getName() override { return "wav inserter filter"; }
  TRVStatus process(TRVSample* sample) override;

 private:
  ~WavInserter() override;
  void takeProperty(const TRVProperty& record) override;

  struct Entry {
    int64_t startFrame;
    uint64_t length;  // frames; 0 until the WAV file ends
    std::unique_ptr<wav::WaveReader> parser;
    int32_t sourceChannel;
    int32_t targetChannel;
  };

  void addEntry(const TRVProperty& record);
  // False when the WAV samples cannot be converted to the stream's width.
  bool insert(const Entry& entry, int32_t frame, uint8_t* audio, int64_t count);
  // Logs with the caller's source line.
  void log(const std::string& text, std::source_location where = std::source_location::current());

  int32_t rateNumerator_ = 24000, rateDenominator_ = 1001;
  bool rebased_ = false;
  uint32_t startTimecode_ = 0;
  int32_t targetBytes_ = 3;
  int32_t targetChannels_ = 0;
  std::vector<uint8_t> readBuffer_;
  std::vector<Entry> entries_;
  TRVLogger* logger_ = nullptr;
  TRVStatus failure_ = kStatusOk;  // an entry that cannot be inserted ends the stream's processing
};

}  // namespace vorlan::wavreader
