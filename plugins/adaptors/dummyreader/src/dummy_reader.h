#pragma once
// A source without a file: every read builds generated media in the layout
// the caller configured: a black picture, silent audio with the 48 kHz
// sample count of the frame, and an empty caption distribution packet.
#include <cstdint>

#include "trv/filter.h"
#include "trv/glue/ref_counted.h"
#include "trv/sample.h"

namespace vorlan::adaptors {

class DummyReader final : public trv::RefCounted<TRVReader> {
 public:
  const char* getName() override { return "dummy reader"; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus open(const wchar_t*) override { return kStatusOk; }
  TRVStatus seek(uint32_t*) override { return kStatusOk; }
  TRVStatus read(int32_t frame, TRVSample** out, int32_t mask) override;

 private:
  TRVStatus makeAudio(int32_t frame, TRVDataSample** out) const;

  int32_t height_ = 0;
  int32_t width_ = 0;
  int32_t pixelFormat_ = 0;
  int32_t captionRateCode_ = 0;
  int32_t audioBits_ = 0;
  int32_t audioChannels_ = 0;
  int32_t rateNumerator_ = 0;
  int32_t rateDenominator_ = 0;
};

}  // namespace vorlan::adaptors
