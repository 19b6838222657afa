// Helpers of the caption encoder tests: block sources and blocks as test
// doubles, a file info with a rate and a length, the encoder and the
// decoder made through their libraries' exports, and a filter between them
// that keeps what the encoder let through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trv/captions.h"
#include "trv/filter.h"
#include "trv/glue/file_info_base.h"
#include "trv/glue/ref_counted.h"
#include "trv/property.h"
#include "trv/sample.h"

namespace encodertest {

using Bytes = std::vector<uint8_t>;

// A caption block with plain white-on-black lines.
class TestBlock final : public trv::RefCounted<TRVCCBlock> {
 public:
  TestBlock(int32_t mode, int32_t start, int32_t duration, std::vector<std::wstring> lines, int32_t anchorPoint = 0,
            int32_t column = 0, int32_t row = 0, int32_t window = -1);
  const char* getName() override { return "test block"; }
  int32_t getMode() override { return mode_; }
  int32_t getWindow() override { return window_; }
  int32_t getStyle() override { return anchorPoint_; }
  int32_t getColumn() override { return column_; }
  int32_t getRow() override { return row_; }
  int32_t getStartFrame() override { return start_; }
  int32_t getDuration() override { return duration_; }
  int32_t getAnchor() override { return justify; }
  int32_t getRowCount() override { return static_cast<int32_t>(lines_.size()); }
  int32_t getMaxRowLength() override;
  int32_t getRowLength(uint32_t i) override;
  const wchar_t* getRowText(uint32_t i) override;
  const void* getRowAttributes1(uint32_t i) override { return row(i, zeros_); }
  const void* getRowAttributes2(uint32_t i) override { return row(i, italics_); }
  const void* getRowAttributes3(uint32_t i) override { return row(i, foregrounds_); }
  const void* getRowAttributes4(uint32_t i) override { return row(i, backgrounds_); }

  int32_t justify = 0;
  bool nullTexts = false;  // rows answer null texts

 private:
  const void* row(uint32_t i, const std::vector<std::vector<uint32_t>>& values) const;
  int32_t mode_, start_, duration_, anchorPoint_, column_, row_, window_;
  std::vector<std::wstring> lines_;
  std::vector<std::vector<uint32_t>> zeros_, italics_, foregrounds_, backgrounds_;
};

class BlockSource final : public trv::RefCounted<TRVCaptionBlockSource> {
 public:
  explicit BlockSource(std::vector<TestBlock*> blocks) : blocks_(std::move(blocks)) {}
  ~BlockSource() override;
  const char* getName() override { return "block source"; }
  int32_t reserved3() override { return 0; }
  int32_t getBlockCount() override { return static_cast<int32_t>(blocks_.size()); }
  TRVStatus getBlock(TRVCCBlock** out, uint32_t index) override;
  // The blocks held elsewhere now; the most of them held when a block was
  // asked for.
  int32_t held() const;
  int32_t mostHeld = 0;

 private:
  std::vector<TestBlock*> blocks_;
};

class MediaInfo final : public trv::FileInfoBase {
 public:
  MediaInfo(int32_t numerator, int32_t denominator, int32_t frames) {
    v_.rateNumerator = numerator;
    v_.rateDenominator = denominator;
    v_.duration = frames;
    v_.aspectNumerator = 16;
    v_.aspectDenominator = 9;
    v_.timebase = (numerator + denominator / 2) / denominator;
  }
  const char* getName() override { return "media info"; }
  bool open(const wchar_t*) override { return true; }
};

// What passed the encoder, then handed on (to the decoder, when given).
class Tap final : public trv::RefCounted<TRVFilter> {
 public:
  explicit Tap(TRVFilter* next = nullptr) : next_(next) {}
  const char* getName() override { return "tap"; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty*) override { return 0; }
  TRVStatus append(TRVFilter*) override { return 0; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

  std::vector<int32_t> frames, properties;
  std::vector<Bytes> anc;  // buffer 0 of each frame's data part

 private:
  TRVFilter* next_;
};

TRVFilter* makeEncoder();
TRVStatus sendFileInfo(TRVFilter* filter, TRVFileInfo* info);
// Property 96 with kind, index and source.
TRVStatus sendInput(TRVFilter* filter, int32_t kind, int32_t index, TRVCaptionBlockSource* source);

// The caption packet's CDP of an ANC buffer (empty without one).
Bytes cdpOf(const Bytes& anc);
// Its cc_data triplets (3 bytes each).
std::vector<Bytes> tripletsOf(const Bytes& cdp);

// A sample at frame: with a data part holding a CDP of this frame-rate code
// and these CEA-608 pairs (4 bytes for codes 1-5, 2 above), or without a
// data part when pairs is empty.
TRVSample* frameSample(int32_t frame, int32_t rateCode, const Bytes& pairs);

}  // namespace encodertest
