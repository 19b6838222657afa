#include "cc_block.h"

#include <algorithm>

namespace vorlan::ccdecoder {

using enginecaptions::CaptionBlock;

namespace {

// CEA-708 anchors are kept as hundredths (0-99) of the picture; blocks give
// them in columns of 42 and rows of 15, the nearest cell within the grid.
constexpr int32_t kAnchorScale = 100, kBlockColumnsOf708 = 42, kBlockRowsOf708 = 15;

int32_t position(const CaptionBlock& block, uint8_t value, int32_t cells) {
  if (block.standard() == enginecaptions::kCea608) return value;
  return std::min((value * cells + kAnchorScale / 2) / kAnchorScale, cells - 1);
}

int32_t windowOf(const CaptionBlock& block) {
  return block.standard() == enginecaptions::kCea608 && block.isRollUp() ? 0 : -1;
}

}  // namespace

CCBlockImpl::CCBlockImpl(const CaptionBlock& block)
    : style_(block.mode()),
      window_(windowOf(block)),
      anchorPoint_(block.anchorPoint()),
      column_(position(block, block.horizontal(), kBlockColumnsOf708)),
      row_(position(block, block.vertical(), kBlockRowsOf708)),
      startFrame_(static_cast<int32_t>(block.startFrame())),
      duration_(block.duration() == 0 ? -1 : static_cast<int32_t>(block.duration())),
      justify_(block.standard() == enginecaptions::kCea608 ? 0 : block.justify()) {
  const int32_t rows = block.lastRowShown() + 1;
  lines_.resize(static_cast<size_t>(rows));
  for (int32_t r = 0; r < rows; ++r) {
    Line& line = lines_[static_cast<size_t>(r)];
    const std::u16string text = block.rowText(r);
    for (size_t c = 0; c < text.size(); ++c) {
      const auto column = static_cast<int32_t>(c);
      line.text.push_back(static_cast<wchar_t>(text[c]));
      line.underline.push_back(block.underline(r, column) ? 1 : 0);
      line.italic.push_back(block.italic(r, column) ? 1 : 0);
      line.foreground.push_back(block.foreground(r, column));
      line.background.push_back(block.background(r, column));
    }
  }
}

int32_t CCBlockImpl::getMaxRowLength() {
  size_t longest = 0;
  for (const Line& line : lines_) longest = std::max(longest, line.text.size());
  return static_cast<int32_t>(longest);
}

int32_t CCBlockImpl::getRowLength(uint32_t i) {
  return i < lines_.size() ? static_cast<int32_t>(lines_[i].text.size()) : 0;
}

const wchar_t* CCBlockImpl::getRowText(uint32_t i) { return i < lines_.size() ? lines_[i].text.c_str() : nullptr; }

const void* CCBlockImpl::attributes(uint32_t i, std::vector<uint32_t> Line::*field) const {
  return i < lines_.size() ? (lines_[i].*field).data() : nullptr;
}

}  // namespace vorlan::ccdecoder
