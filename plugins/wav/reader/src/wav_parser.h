#pragma once
// The reader of the WAV insert job: one WAV channel delivered frame by frame
// in the target's audio layout, silent except for the target channel.
#include <cstdint>
#include <source_location>
#include <string>
#include <vector>

#include "trv/file_info.h"
#include "trv/filter.h"
#include "trv/glue/ref_counted.h"
#include "trv/logger.h"
#include "vorlan/wav/wave_reader.h"

namespace vorlan::wavreader {

class TRVWAVParser final : public trv::RefCounted<TRVReader> {
 public:
  const char* getName() override { return "trv wav reader"; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus open(const wchar_t* path) override;
  TRVStatus seek(uint32_t* frame) override;
  TRVStatus read(int32_t frame, TRVSample** out, int32_t mask) override;

 private:
  ~TRVWAVParser() override;

  TRVStatus readFrame(int32_t frame, TRVSample** out, int32_t mask);
  TRVStatus firstRead();
  // Logs with the caller's source line.
  void log(int32_t level, const char* function, const std::string& text,
           std::source_location where = std::source_location::current());

  wav::WaveReader parser_;
  std::wstring path_;
  int32_t rateNumerator_ = 24000;
  int32_t rateDenominator_ = 1001;
  int32_t frameCount_ = 0;
  int32_t wavChannels_ = 0;
  int32_t wavBytes_ = 0;
  TRVFileInfo* target_ = nullptr;
  int32_t startFrame_ = 0;
  int32_t sourceChannel_ = 0;
  int32_t targetChannel_ = 0;
  std::vector<uint8_t> readBuffer_;
  int64_t offset_ = 0;
  int64_t nextSample_ = -1;
  bool opened_ = false;
  TRVLogger* logger_ = nullptr;
};

}  // namespace vorlan::wavreader
