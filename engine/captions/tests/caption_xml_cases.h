// Caption blocks for the caption XML tests: white on black for CEA-608,
// white on transparent for CEA-708, as the generators make them.
#pragma once

#include <string>
#include <vector>

#include "vorlan/enginecaptions/caption_block.h"

namespace vorlan::enginecaptions::testcases {

inline const std::wstring kWhiteOnTransparent = L"<foreground>\n<color>#ffaaaaaa</color>\n</foreground>\n"
                                                L"<background>\n</background>\n";

inline CaptionBlock block(uint8_t standard, uint8_t mode, uint8_t vertical, uint8_t horizontal, uint8_t anchor,
                          const std::vector<std::u16string>& rows, uint32_t start, uint32_t duration = 0) {
  CaptionBlock b;
  b.setStandard(standard);
  b.setMode(mode);
  b.setVertical(vertical);
  b.setHorizontal(horizontal);
  b.setAnchorPoint(anchor);
  b.setStartFrame(start);
  b.setDuration(duration);
  b.setJustify(standard == kCea708 && mode == kPopOn ? kJustifyCentre : kJustifyLeft);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const auto row = static_cast<int32_t>(r), column = static_cast<int32_t>(c);
      b.setText(row, column, rows[r][c]);
      b.setForeground(row, column, standard == kCea708 ? 0xFFAAAAAA : 0xFFFFFFFF);
      b.setBackground(row, column, standard == kCea708 ? 0x00000000 : 0xFF000000);
    }
  }
  return b;
}

inline CaptionBlock popOn608(uint8_t row, uint8_t column, uint8_t anchor, const std::vector<std::u16string>& rows,
                             uint32_t start, uint32_t duration = 0) {
  return block(kCea608, kPopOn, row, column, anchor, rows, start, duration);
}
inline CaptionBlock popOn708(uint8_t vertical, uint8_t horizontal, uint8_t anchor,
                             const std::vector<std::u16string>& rows, uint32_t start) {
  return block(kCea708, kPopOn, vertical, horizontal, anchor, rows, start);
}
inline CaptionBlock paintOn(const std::vector<std::u16string>& rows, uint32_t start, bool cea708) {
  return block(cea708 ? kCea708 : kCea608, kPaintOn, 0, 0, 0, rows, start);
}
// A three-line roll-up window's open lines, oldest first, each two frames
// after the one before.
inline CaptionBlockList rollUp608(const std::vector<std::u16string>& lines, uint8_t row, uint8_t anchor,
                                  uint32_t start) {
  CaptionBlockList list;
  for (size_t i = 0; i < lines.size(); ++i) {
    list.push_back(block(kCea608, 3, row, 0, anchor, {lines[i]}, start + 2 * static_cast<uint32_t>(i)));
  }
  return list;
}
inline CaptionBlock rollUp708(const std::u16string& line, uint8_t vertical, uint8_t horizontal, uint32_t start) {
  return block(kCea708, kRollUp2, vertical, horizontal, 6, {line}, start);
}

}  // namespace vorlan::enginecaptions::testcases
