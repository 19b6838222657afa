#pragma once
// The end of an extract chain: the audio of every sample, unchanged, into
// one WAV file (RF64 once it passes 4 GiB).
#include <cstdint>
#include <string>

#include "trv/filter.h"
#include "trv/glue/ref_counted.h"
#include "trv/logger.h"
#include "vorlan/wav/wav_output_file.h"

namespace vorlan::wavwriter {

class TRVWavWriter final : public trv::RefCounted<TRVFilter> {
 public:
  explicit TRVWavWriter(std::wstring path = {}) : path_(std::move(path)) {}

  void setPath(const wchar_t* path) { path_ = path; }
  const char* getName() override { return "marloway wav writer"; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus append(TRVFilter* next) override;
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

 private:
  ~TRVWavWriter() override;

  TRVStatus processSample(TRVSample* sample);
  void log(int32_t level, const char* function, const std::string& text);

  int32_t bytesPerSample_ = 0;
  int32_t channels_ = 0;
  bool bext_ = true;
  std::wstring path_;
  TRVFilter* next_ = nullptr;
  wav::WavOutputFile output_;
  bool openPending_ = true;
  TRVLogger* logger_ = nullptr;
};

}  // namespace vorlan::wavwriter
