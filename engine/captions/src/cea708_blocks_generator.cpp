#include "vorlan/enginecaptions/cea708_blocks_generator.h"

#include <algorithm>

#include "trv/glue/captions.h"

namespace vorlan::enginecaptions {

namespace {

constexpr char16_t kSpace = u' ';
constexpr uint32_t kOpaque = 0xFF000000;
constexpr uint8_t kTransparentOpacity = 3;
constexpr float kRelativeScale = 99.0f, kVerticalScale = 75.0f, kWideScale = 210.0f, kNarrowScale = 160.0f;
constexpr float kWideAspect = 1.5f;
constexpr uint8_t kNarrowHorizontalLimit = 160;

// Entry 0 the empty cell, 1-7 the pen styles, 8-15 the window styles 0-7.
constexpr std::array<uint8_t, 5> kStyles[16] = {
    {0xF5, 0x00, 0xEA, 0xC0, 0x00}, {0x05, 0x00, 0x2A, 0x00, 0x00}, {0x05, 0x01, 0x2A, 0x00, 0x00},
    {0x05, 0x02, 0x2A, 0x00, 0x00}, {0x05, 0x03, 0x2A, 0x00, 0x00}, {0x05, 0x04, 0x2A, 0x00, 0x00},
    {0x05, 0x03, 0x2A, 0xC0, 0x00}, {0x05, 0x04, 0x2A, 0xC0, 0x00}, {0x00, 0x00, 0xC0, 0x00, 0x00},
    {0x00, 0x00, 0xC0, 0x00, 0x00}, {0xC0, 0x00, 0xC0, 0x00, 0x00}, {0x00, 0x00, 0xD0, 0x00, 0x00},
    {0x00, 0x00, 0xE0, 0x00, 0x00}, {0xC0, 0x00, 0xE0, 0x00, 0x00}, {0x00, 0x00, 0xF0, 0x00, 0x00},
    {0x00, 0x00, 0x40, 0x02, 0x00},
};
constexpr int32_t kEmptyCell = 0, kDefaultPenStyle = 1, kWindowStyles = 8, kDefaultWindowStyle = 9;

uint8_t field(uint8_t value, int shift, int bits) { return static_cast<uint8_t>((value & ((1 << bits) - 1)) << shift); }

bool hasText(const std::u16string& row) {
  return std::any_of(row.begin(), row.end(), [](char16_t c) { return c != kSpace; });
}

// Length up to and including the last character that is not a space.
size_t trimmedLength(const std::u16string& row) {
  const size_t last = row.find_last_not_of(kSpace);
  return last == std::u16string::npos ? 0 : last + 1;
}

uint32_t argb(uint8_t colour) { return kOpaque + static_cast<uint32_t>(trv::cea708ColorToRGB(colour & 0x3F)); }

}  // namespace

void CEA708Window::blankRow(int32_t row) {
  rows[row].assign(columnCount, kSpace);
  cells[row].assign(columnCount, kStyles[kEmptyCell]);
}

CEA708Window* CEA708BlocksGenerator::writable() {
  if (current_ < 0) return nullptr;
  CEA708Window& w = windows_[current_];
  return w.rowCount == 0 ? nullptr : &w;
}

CaptionBlock CEA708BlocksGenerator::blockFrom(const CEA708Window& window, uint8_t mode, uint32_t start) const {
  CaptionBlock block;
  block.setStandard(kCea708);
  block.setChannel(static_cast<uint8_t>(service_));
  block.setMode(mode);
  block.setAnchorPoint(window.anchorPoint);
  block.setVertical(static_cast<uint8_t>(static_cast<int32_t>(window.anchorVertical * kRelativeScale)));
  block.setHorizontal(static_cast<uint8_t>(static_cast<int32_t>(window.anchorHorizontal * kRelativeScale)));
  block.setJustify(window.justify());
  block.setStartFrame(start);
  return block;
}

void CEA708BlocksGenerator::copyRow(CaptionBlock& block, int32_t blockRow, const CEA708Window& window, int32_t row,
                                    size_t length) const {
  // A block holds 15 rows: a sixteenth row of a window is left out.
  if (blockRow < 0 || blockRow >= kBlockRows) return;
  const std::u16string& text = window.rows[row];
  const std::vector<CEA708PenCell>& cells = window.cells[row];
  const size_t count = std::min({length, text.size(), static_cast<size_t>(window.columnCount)});
  for (size_t c = 0; c < count; ++c) {
    const int32_t column = static_cast<int32_t>(c);
    block.setText(blockRow, column, text[c]);
    if (c >= cells.size()) continue;
    const CEA708PenCell& cell = cells[c];
    block.setItalic(blockRow, column, (cell[1] >> 7) & 1);
    block.setUnderline(blockRow, column, (cell[1] >> 6) & 1);
    block.setForeground(blockRow, column, argb(cell[2]));
    block.setBackground(blockRow, column, (cell[3] >> 6) == kTransparentOpacity ? 0 : argb(cell[3]));
  }
}

size_t CEA708BlocksGenerator::forgetFront(size_t count) {
  count = std::min(count, blocks_.size());
  for (int32_t open : openBlock_) {
    if (open >= 0) count = std::min(count, static_cast<size_t>(open));
  }
  blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(count));
  for (int32_t& open : openBlock_) {
    if (open >= 0) open -= static_cast<int32_t>(count);
  }
  return count;
}

void CEA708BlocksGenerator::append(int32_t i, const CaptionBlock& block) {
  // What the window showed until now ends where its new content starts: a
  // shown caption written into again would otherwise stay open, on the
  // screen to the end of the programme. Roll-up lines stay open: they are
  // stacked.
  if (const int32_t open = openBlock_[i]; open >= 0) {
    CaptionBlock& shown = blocks_[static_cast<size_t>(open)];
    if (!shown.isRollUp() && shown.duration() == 0 && block.startFrame() > shown.startFrame())
      shown.setDuration(block.startFrame() - shown.startFrame());
  }
  blocks_.push_back(block);
  openBlock_[i] = static_cast<int32_t>(blocks_.size() - 1);
  contentPending_[i] = true;
}

// Rows of a whole window, top first.
void CEA708BlocksGenerator::showWindow(int32_t i) {
  const CEA708Window& w = windows_[i];
  if (!w.defined || w.visible) return;
  CaptionBlock block = blockFrom(w, kPopOn, static_cast<uint32_t>(frame_));
  for (int32_t r = 0; r < w.rowCount; ++r) copyRow(block, r, w, w.storageRow(r), w.columnCount);
  append(i, block);
}

void CEA708BlocksGenerator::appendRollUpLine(int32_t i, const CEA708Window& source, int32_t row, size_t length) {
  CaptionBlock block = blockFrom(source, source.rowCount, startFrame_[i]);
  copyRow(block, 0, source, row, length);
  append(i, block);
}

void CEA708BlocksGenerator::flushWindow(int32_t i) {
  const CEA708Window& w = windows_[i];
  if (!w.defined || !w.visible) return;
  if (!contentPending_[i]) {
    const int32_t rowsWithText = static_cast<int32_t>(
        std::count_if(w.rows.begin(), w.rows.begin() + w.rowCount, [](const std::u16string& row) { return hasText(row); }));
    const bool rollingUp = openBlock_[i] >= 0 && blocks_[openBlock_[i]].isRollUp();
    if (!rollingUp && (rowsWithText == 0 || rowsWithText == w.rowCount)) {
      CaptionBlock block = blockFrom(w, kPaintOn, startFrame_[i]);
      for (int32_t r = 0; r < w.rowCount; ++r) copyRow(block, r, w, w.storageRow(r), w.columnCount);
      append(i, block);
    } else if (hasText(w.rows[w.penStorageRow()])) {
      appendRollUpLine(i, w, w.penStorageRow(), w.columnCount);
    }
  }
  if (openBlock_[i] >= 0) {
    CaptionBlock& open = blocks_[openBlock_[i]];
    open.setDuration(static_cast<uint32_t>(frame_) - open.startFrame());
    openBlock_[i] = -1;
    contentPending_[i] = true;
  }
}

void CEA708BlocksGenerator::flushAllWindows() {
  for (int32_t i = 0; i < kCea708Windows; ++i) flushWindow(i);
}

void CEA708BlocksGenerator::clearWindows(uint8_t windows) {
  forEachWindow(windows, [this](int32_t i) {
    flushWindow(i);
    for (int32_t r = 0; r < kCea708WindowRows; ++r) windows_[i].blankRow(r);
  });
}

void CEA708BlocksGenerator::displayWindows(uint8_t windows) {
  forEachWindow(windows, [this](int32_t i) {
    showWindow(i);
    windows_[i].visible = true;
  });
}

// A hidden window keeps its definition and text, so a later display shows
// it again.
void CEA708BlocksGenerator::hideWindows(uint8_t windows) {
  forEachWindow(windows, [this](int32_t i) {
    if (!windows_[i].visible) return;
    flushWindow(i);
    windows_[i].visible = false;
  });
}

void CEA708BlocksGenerator::toggleWindows(uint8_t windows) {
  forEachWindow(windows, [this](int32_t i) {
    if (windows_[i].visible) flushWindow(i);
    else showWindow(i);
    windows_[i].visible = !windows_[i].visible;
  });
}

void CEA708BlocksGenerator::deleteWindows(uint8_t windows) {
  forEachWindow(windows, [this](int32_t i) {
    flushWindow(i);
    windows_[i] = CEA708Window{};
  });
  if (current_ >= 0 && ((windows >> current_) & 1)) current_ = -1;
}

void CEA708BlocksGenerator::reset() {
  windows_.fill(CEA708Window{});
  delayActive_ = false;
}

void CEA708BlocksGenerator::setPenAttributes(uint8_t size, uint8_t offset, uint8_t textTag, uint8_t fontStyle,
                                             uint8_t edgeType, uint8_t underline, uint8_t italics) {
  if (current_ < 0) return;
  CEA708PenCell& pen = windows_[current_].pen;
  pen[0] = field(size, 0, 2) | field(offset, 2, 2) | field(textTag, 4, 4);
  pen[1] = field(fontStyle, 0, 3) | field(edgeType, 3, 3) | field(underline, 6, 1) | field(italics, 7, 1);
}

void CEA708BlocksGenerator::setPenColor(uint8_t foreground, uint8_t foregroundOpacity, uint8_t background,
                                        uint8_t backgroundOpacity, uint8_t edge) {
  if (current_ < 0) return;
  CEA708PenCell& pen = windows_[current_].pen;
  pen[2] = field(foreground, 0, 6) | field(foregroundOpacity, 6, 2);
  pen[3] = field(background, 0, 6) | field(backgroundOpacity, 6, 2);
  pen[4] = static_cast<uint8_t>((pen[4] & 0xC0) | field(edge, 0, 6));
}

void CEA708BlocksGenerator::setPenLocation(uint8_t row, uint8_t column) {
  if (current_ < 0) return;
  windows_[current_].penRow = row;
  windows_[current_].penColumn = column;
}

void CEA708BlocksGenerator::setWindowAttributes(uint8_t fill, uint8_t fillOpacity, uint8_t border, uint8_t borderType,
                                                uint8_t justify, uint8_t scrollDirection, uint8_t printDirection,
                                                uint8_t wordWrap, uint8_t displayEffect, uint8_t effectDirection,
                                                uint8_t effectSpeed) {
  if (current_ < 0) return;
  CEA708WindowAttributes& a = windows_[current_].attributes;
  a[0] = field(fill, 0, 6) | field(fillOpacity, 6, 2);
  a[1] = static_cast<uint8_t>((a[1] & 0xC0) | field(border, 0, 6));
  a[2] = field(borderType, 0, 3) | field(justify, 3, 2) | field(wordWrap, 5, 1) | field(scrollDirection, 6, 2);
  a[3] = static_cast<uint8_t>((a[3] & 0xC0) | field(printDirection, 0, 2) | field(displayEffect, 2, 2) |
                              field(effectDirection, 4, 2));
  a[4] = static_cast<uint8_t>((a[4] & 0xF0) | field(effectSpeed, 0, 4));
}

void CEA708BlocksGenerator::defineWindow(uint8_t window, uint8_t priority, uint8_t, uint8_t, uint8_t visible,
                                         uint8_t anchorPoint, uint8_t anchorVertical, uint8_t anchorHorizontal,
                                         uint8_t relative, uint8_t columnCount, uint8_t rowCount, uint8_t penStyle,
                                         uint8_t windowStyle) {
  const int32_t id = window & 7;
  CEA708Window& w = windows_[id];
  if (w.visible && w.defined && visible == 0) {
    flushWindow(id);
  } else {
    saved_[id] = w;
    useSaved_[id] = true;
  }
  const bool wasDefined = w.defined;
  current_ = id;
  w.priority = priority & 7;
  w.anchorPoint = anchorPoint & 0x0F;
  w.visible = visible != 0;
  w.rowCount = static_cast<uint8_t>(std::min<int32_t>((rowCount & 0x0F) + 1, kCea708MaxRows));
  w.columnCount = static_cast<uint8_t>(std::min<int32_t>((columnCount & 0x3F) + 1, kCea708MaxColumns));
  if (relative != 0) {
    w.anchorVertical = anchorVertical / kRelativeScale;
    w.anchorHorizontal = anchorHorizontal / kRelativeScale;
  } else {
    w.anchorVertical = anchorVertical / kVerticalScale;
    const bool wide = aspectRatio_ > kWideAspect || anchorHorizontal >= kNarrowHorizontalLimit;
    w.anchorHorizontal = anchorHorizontal / (wide ? kWideScale : kNarrowScale);
  }
  const int32_t ws = windowStyle & 7, ps = penStyle & 7;
  if (ws != 0) w.attributes = kStyles[kWindowStyles + ws];
  else if (!wasDefined) w.attributes = kStyles[kDefaultWindowStyle];
  if (ps != 0) w.pen = kStyles[ps];
  else if (!wasDefined) w.pen = kStyles[kDefaultPenStyle];
  for (int32_t r = 0; r < w.rowCount; ++r) {
    w.rows[r].resize(w.columnCount, kSpace);
    w.cells[r].resize(w.columnCount, kStyles[kEmptyCell]);
  }
  w.defined = true;
}

void CEA708BlocksGenerator::character(char16_t character, bool transparent) {
  CEA708Window* w = writable();
  if (w == nullptr) return;
  if (w->penColumn < w->columnCount) {
    const int32_t row = w->penStorageRow();
    w->rows[row][w->penColumn] = character;
    w->cells[row][w->penColumn] = transparent ? kStyles[kEmptyCell] : w->pen;
    ++w->penColumn;
  }
  if (contentPending_[current_]) {
    contentPending_[current_] = false;
    startFrame_[current_] = static_cast<uint32_t>(frame_);
  }
}

void CEA708BlocksGenerator::backspace() {
  CEA708Window* w = writable();
  if (w == nullptr || w->penColumn == 0) return;
  --w->penColumn;
  const int32_t row = w->penStorageRow();
  std::u16string& text = w->rows[row];
  std::vector<CEA708PenCell>& cells = w->cells[row];
  // A pen set past the row by a pen location moves back without erasing.
  if (w->penColumn >= text.size()) return;
  text.erase(w->penColumn, 1);
  cells.erase(cells.begin() + w->penColumn);
  text.push_back(kSpace);
  cells.push_back(kStyles[kEmptyCell]);
}

void CEA708BlocksGenerator::carriageReturn() {
  CEA708Window* w = writable();
  if (w == nullptr) return;
  const int32_t i = current_;
  const int32_t row = w->penStorageRow();
  if (hasText(w->rows[row]) && !contentPending_[i] && w->visible && w->penRow == w->rowCount - 1) {
    // The copy kept by a first definition is of no window: the line is the
    // window's own then.
    const CEA708Window& source = useSaved_[i] && saved_[i].defined ? saved_[i] : *w;
    appendRollUpLine(i, source, row, trimmedLength(source.rows[row]));
    useSaved_[i] = false;
  }
  if (w->penRow == w->rowCount - 1) w->scrollBase = static_cast<uint8_t>((w->scrollBase + 1) % w->rowCount);
  else ++w->penRow;
  w->blankRow(w->penStorageRow());
  w->penColumn = 0;
}

void CEA708BlocksGenerator::horizontalCarriageReturn() {
  CEA708Window* w = writable();
  if (w == nullptr) return;
  w->blankRow(w->penStorageRow());
  w->penColumn = 0;
}

void CEA708BlocksGenerator::formFeed() {
  if (current_ < 0) return;
  clearWindows(static_cast<uint8_t>(1 << current_));
  setPenLocation(0, 0);
}

void CEA708BlocksGenerator::delay(float seconds) {
  delayRemaining_ = seconds;
  delayActive_ = true;
}

void CEA708BlocksGenerator::advanceDelay(float seconds) {
  if (!delayActive_) return;
  delayRemaining_ -= seconds;
  if (delayRemaining_ <= 0) delayActive_ = false;
}

}  // namespace vorlan::enginecaptions
