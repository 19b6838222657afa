// A finished caption as the decoder hands it to block consumers: the
// header values and styled lines of one engine caption block, copied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trv/captions.h"
#include "trv/glue/ref_counted.h"
#include "vorlan/enginecaptions/caption_block.h"

namespace vorlan::ccdecoder {

class CCBlockImpl final : public trv::RefCounted<TRVCCBlock> {
 public:
  // window: the CEA-708 window id, -1 for a screen, 0 for a CEA-608
  // roll-up line. A block still open (duration 0) reads as -1.
  explicit CCBlockImpl(const enginecaptions::CaptionBlock& block);

  const char* getName() override { return "CC block"; }
  int32_t getMode() override { return style_; }
  int32_t getWindow() override { return window_; }
  int32_t getStyle() override { return anchorPoint_; }
  int32_t getColumn() override { return column_; }
  int32_t getRow() override { return row_; }
  int32_t getStartFrame() override { return startFrame_; }
  int32_t getDuration() override { return duration_; }
  int32_t getAnchor() override { return justify_; }
  int32_t getRowCount() override { return static_cast<int32_t>(lines_.size()); }
  int32_t getMaxRowLength() override;
  int32_t getRowLength(uint32_t i) override;
  const wchar_t* getRowText(uint32_t i) override;
  const void* getRowAttributes1(uint32_t i) override { return attributes(i, &Line::underline); }
  const void* getRowAttributes2(uint32_t i) override { return attributes(i, &Line::italic); }
  const void* getRowAttributes3(uint32_t i) override { return attributes(i, &Line::foreground); }
  const void* getRowAttributes4(uint32_t i) override { return attributes(i, &Line::background); }

 private:
  struct Line {
    std::wstring text;
    std::vector<uint32_t> underline, italic, foreground, background;
  };
  const void* attributes(uint32_t i, std::vector<uint32_t> Line::*field) const;

  int32_t style_, window_, anchorPoint_, column_, row_, startFrame_, duration_, justify_;
  std::vector<Line> lines_;
};

}  // namespace vorlan::ccdecoder
