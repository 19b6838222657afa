#pragma once
// The end of an extract chain: the audio of every sample, unchanged, into
// one WAV file (RF64 once it passes 4 GiB).
#include <cstdint>
#include <source_location>
#include <string>

#include "trv/filter.h"
#include "trv/glue/chain_filter.h"
#include "trv/logger.h"
#include "vorlan/wav/wav_output_file.h"

namespace vorlan::wavwriter {

class TRVWavWriter final : public trv::ChainFilter {
 public:
  explicit TRVWavWriter(std::wstring path = {})
      : ChainFilter({.missingRecord = kStatusOk, .setPropertyAnswersNext = true, .appendAnswersNext = true}),
        path_(std::move(path)) {}

  void setPath(const wchar_t* path) { path_ = path; }
  const char* getName() override { return "marloway wav writer"; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

 private:
  ~TRVWavWriter() override;
  void takeProperty(const TRVProperty& record) override;

  TRVStatus processSample(TRVSample* sample);
  // Logs with the caller's source line.
  void log(int32_t level, const char* function, const std::string& text,
           std::source_location where = std::source_location::current());

  int32_t bytesPerSample_ = 0;
  int32_t channels_ = 0;
  bool bext_ = true;
  std::wstring path_;
  wav::WavOutputFile output_;
  bool openPending_ = true;
  TRVLogger* logger_ = nullptr;
};

}  // namespace vorlan::wavwriter
