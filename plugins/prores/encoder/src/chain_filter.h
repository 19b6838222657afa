#pragma once
// What the ProRes encoder filter and the CBR/VBR converter share: the chain
// settings they take from property records, the next filter, and the bit
// rate and compressor name they announce with the first frame.
#include <trv/filter.h>
#include <trv/glue/chain_filter.h>

#include <cstdint>
#include <source_location>
#include <string>

class TRVDataSample;
class TRVLogger;

namespace trvpr {

struct ChainSettings {
  int32_t pixelFormat = -1;  // the encoder's only; the first value stays
  int32_t width = 0, height = 0, interlaced = 0;
  int32_t profileIndex = 3;
  int32_t constantSize = 1;
  uint32_t rateNumerator = 0, rateDenominator = 0;
};

class ProResChainFilter : public trv::ChainFilter {
 protected:
  explicit ProResChainFilter(bool takesPixelFormat);
  ~ProResChainFilter() override;
  void takeProperty(const TRVProperty& record) override;
  // An error line to the engine's logger (property 47), with the caller's line.
  void log(const std::string& text, std::source_location where = std::source_location::current());
  // Fixes the frame size (the profile's budget, with room for alpha when
  // the frames carry it) at the first frame and sends
  // the bit rate (64-bit arithmetic, clamped; 0 for an unknown rate) and the
  // compressor name down the chain. Returns the frame size.
  int32_t frameSize();
  TRVStatus fail(TRVStatus status);  // end of stream (1, status) downstream
  // The sample with `video` in place of the source's video part, to the next
  // filter (0 without one).
  TRVStatus passOn(TRVSample* source, TRVDataSample* video);

  ChainSettings settings_;
  // The frames carry an alpha plane; set before the first frame size.
  bool alpha_ = false;

 private:
  bool takesPixelFormat_;
  int32_t frameSize_ = 0;
  TRVLogger* logger_ = nullptr;
};

}  // namespace trvpr
