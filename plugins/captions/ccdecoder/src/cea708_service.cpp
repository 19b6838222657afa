#include "cea708_service.h"

#include <algorithm>

namespace vorlan::ccdecoder {

namespace {

// Pen styles 0-7 (0: the empty cell, transparent text on a transparent
// background) and window styles 1-7 at 9-15, as five bytes each.
constexpr std::array<std::array<uint8_t, 5>, 16> kStyles = {{
    {0xF5, 0x00, 0xEA, 0xC0, 0x00},
    {0x05, 0x00, 0x2A, 0x00, 0x00},
    {0x05, 0x01, 0x2A, 0x00, 0x00},
    {0x05, 0x02, 0x2A, 0x00, 0x00},
    {0x05, 0x03, 0x2A, 0x00, 0x00},
    {0x05, 0x04, 0x2A, 0x00, 0x00},
    {0x05, 0x03, 0x2A, 0xC0, 0x00},
    {0x05, 0x04, 0x2A, 0xC0, 0x00},
    {0x00, 0x00, 0xC0, 0x00, 0x00},
    {0x00, 0x00, 0xC0, 0x00, 0x00},
    {0xC0, 0x00, 0xC0, 0x00, 0x00},
    {0x00, 0x00, 0xD0, 0x00, 0x00},
    {0x00, 0x00, 0xE0, 0x00, 0x00},
    {0xC0, 0x00, 0xE0, 0x00, 0x00},
    {0x00, 0x00, 0xF0, 0x00, 0x00},
    {0x00, 0x00, 0x40, 0x02, 0x00},
}};
constexpr int32_t kWindowStyleBase = 8;

PenAttributes emptyCell() { return PenAttributes{kStyles[0]}; }

}  // namespace

void ServiceWindow::clearRow(int32_t row) {
  text[row].assign(static_cast<size_t>(columns), u' ');
  cells[row].assign(static_cast<size_t>(columns), emptyCell());
}

ServiceWindow* Cea708Service::current() {
  if (current_ < 0 || !windows_[current_].defined) return nullptr;
  return &windows_[current_];
}

void Cea708Service::defineWindow(uint8_t id, uint8_t priority, uint8_t, uint8_t, uint8_t visible,
                                 uint8_t anchorPoint, uint8_t anchorVertical, uint8_t anchorHorizontal,
                                 uint8_t relative, uint8_t columnCount, uint8_t rowCount, uint8_t penStyle,
                                 uint8_t windowStyle) {
  current_ = id & 7;
  ServiceWindow& w = windows_[current_];
  // A window defined again changes its visibility as a display or a hide
  // does: a shown one that becomes hidden ends what it showed here, before
  // new text goes into it; a hidden one that becomes visible shows its text
  // from here.
  if (w.defined && w.visible && visible == 0) removing(current_);
  if (w.defined && !w.visible && visible != 0) showing(current_);
  w.anchorPoint = anchorPoint;
  w.priority = priority;
  w.visible = visible != 0;
  w.rows = std::min(rowCount + 1, kWindowRowsMax);
  w.columns = std::min(columnCount + 1, kWindowColumnsMax);
  w.anchorVerticalValue = anchorVertical;
  w.anchorHorizontalValue = anchorHorizontal;
  if (relative != 0) {
    w.verticalDivisor = w.horizontalDivisor = 100;
  } else {
    w.verticalDivisor = 75;
    w.horizontalDivisor = aspectRatio_ > 1.5f || anchorHorizontal > 159 ? 210 : 160;
  }
  w.anchorVertical = static_cast<float>(anchorVertical) / static_cast<float>(w.verticalDivisor);
  w.anchorHorizontal = static_cast<float>(anchorHorizontal) / static_cast<float>(w.horizontalDivisor);
  if (windowStyle != 0) {
    w.attributes.bytes = kStyles[kWindowStyleBase + (windowStyle & 7)];
  } else if (!w.defined) {
    w.attributes.bytes = kStyles[kWindowStyleBase + 1];
  }
  if (penStyle != 0) {
    w.pen.bytes = kStyles[penStyle & 7];
  } else if (!w.defined) {
    w.pen.bytes = kStyles[1];
  }
  // A window made smaller keeps its pen on one of its rows.
  w.penRow = std::min(w.penRow, w.rows - 1);
  w.rowOffset %= w.rows;
  for (int32_t row = 0; row < w.rows; ++row) {
    w.text[row].resize(static_cast<size_t>(w.columns), u' ');
    w.cells[row].resize(static_cast<size_t>(w.columns), emptyCell());
  }
  w.defined = true;
  changed();
}

void Cea708Service::clearWindows(uint8_t windows) {
  forEachWindow(windows, [this](ServiceWindow& w, int32_t i) {
    removing(i);
    for (int32_t row = 0; row < kWindowRowsMax; ++row) w.clearRow(row);
  });
  changed();
}

void Cea708Service::displayWindows(uint8_t windows) {
  forEachWindow(windows, [this](ServiceWindow& w, int32_t i) {
    if (!w.defined) return;
    showing(i);
    w.visible = true;
  });
  changed();
}

// A hidden window keeps its definition and text: shown again, it shows
// them again.
void Cea708Service::hideWindows(uint8_t windows) {
  forEachWindow(windows, [this](ServiceWindow& w, int32_t i) {
    if (!w.defined || !w.visible) return;
    removing(i);
    w.visible = false;
  });
  changed();
}

void Cea708Service::toggleWindows(uint8_t windows) {
  forEachWindow(windows, [this](ServiceWindow& w, int32_t i) {
    if (!w.defined) return;
    if (w.visible) {
      removing(i);
    } else {
      showing(i);
    }
    w.visible = !w.visible;
  });
  changed();
}

void Cea708Service::deleteWindows(uint8_t windows) {
  forEachWindow(windows, [this](ServiceWindow& w, int32_t i) {
    if (!w.defined) return;
    removing(i);
    w = ServiceWindow{};
    if (current_ == i) current_ = -1;
  });
  changed();
}

void Cea708Service::reset() {
  for (int32_t i = 0; i < kServiceWindows; ++i) {
    removing(i);
    windows_[i] = ServiceWindow{};
  }
  delayed_ = false;
  current_ = -1;
  changed();
}

void Cea708Service::setPenAttributes(uint8_t size, uint8_t offset, uint8_t textTag, uint8_t fontStyle,
                                     uint8_t edgeType, uint8_t underline, uint8_t italics) {
  ServiceWindow* w = current();
  if (w == nullptr) return;
  w->pen.bytes[0] = static_cast<uint8_t>((size & 3) | (offset & 3) << 2 | (textTag & 0x0F) << 4);
  w->pen.bytes[1] = static_cast<uint8_t>((fontStyle & 7) | (edgeType & 7) << 3 | (underline & 1) << 6 |
                                         (italics & 1) << 7);
}

void Cea708Service::setPenColor(uint8_t foreground, uint8_t foregroundOpacity, uint8_t background,
                                uint8_t backgroundOpacity, uint8_t edge) {
  ServiceWindow* w = current();
  if (w == nullptr) return;
  w->pen.bytes[2] = static_cast<uint8_t>((foreground & 0x3F) | (foregroundOpacity & 3) << 6);
  w->pen.bytes[3] = static_cast<uint8_t>((background & 0x3F) | (backgroundOpacity & 3) << 6);
  w->pen.bytes[4] = edge & 0x3F;
}

void Cea708Service::setPenLocation(uint8_t row, uint8_t column) {
  ServiceWindow* w = current();
  if (w == nullptr || column >= w->columns || row >= w->rows) return;
  w->penRow = row;
  w->penColumn = column;
}

void Cea708Service::setWindowAttributes(uint8_t fill, uint8_t fillOpacity, uint8_t border, uint8_t borderType,
                                        uint8_t justify, uint8_t scrollDirection, uint8_t printDirection,
                                        uint8_t wordWrap, uint8_t displayEffect, uint8_t effectDirection,
                                        uint8_t effectSpeed) {
  ServiceWindow* w = current();
  if (w == nullptr) return;
  w->attributes.bytes = {static_cast<uint8_t>((fill & 0x3F) | (fillOpacity & 3) << 6),
                         static_cast<uint8_t>(border & 0x3F),
                         static_cast<uint8_t>((borderType & 7) | (justify & 3) << 3 | (wordWrap & 1) << 5 |
                                              (scrollDirection & 3) << 6),
                         static_cast<uint8_t>((printDirection & 3) | (displayEffect & 3) << 2 |
                                              (effectDirection & 3) << 4),
                         static_cast<uint8_t>(effectSpeed & 0x0F)};
  changed();
}

void Cea708Service::character(char16_t c, bool transparent) {
  ServiceWindow* w = current();
  if (w == nullptr) return;
  if (w->penColumn < w->columns) {
    const int32_t row = w->currentRow();
    w->text[row][w->penColumn] = c;
    w->cells[row][w->penColumn] = transparent ? emptyCell() : w->pen;
    ++w->penColumn;
    if (events_ != nullptr) events_->onChar();
  }
  changed();
}

void Cea708Service::backspace() {
  ServiceWindow* w = current();
  if (w == nullptr) return;
  if (w->penColumn > 0) {
    --w->penColumn;
    const int32_t row = w->currentRow();
    std::u16string& text = w->text[row];
    std::vector<PenAttributes>& cells = w->cells[row];
    const auto column = static_cast<size_t>(w->penColumn);
    if (column < text.size()) text.erase(column, 1);
    if (column < cells.size()) cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(column));
    text.resize(static_cast<size_t>(w->columns), u' ');
    cells.resize(static_cast<size_t>(w->columns), emptyCell());
  }
  changed();
}

void Cea708Service::carriageReturn() {
  ServiceWindow* w = current();
  if (w == nullptr) return;
  if (events_ != nullptr) events_->onCarriageReturn();
  if (w->penRow + 1 >= w->rows) {
    w->rowOffset = (w->rowOffset + 1) % w->rows;
  } else {
    ++w->penRow;
  }
  w->clearRow(w->currentRow());
  w->penColumn = 0;
  changed();
}

void Cea708Service::horizontalCarriageReturn() {
  ServiceWindow* w = current();
  if (w == nullptr) return;
  w->clearRow(w->currentRow());
  w->penColumn = 0;
  changed();
}

void Cea708Service::formFeed() {
  if (current() == nullptr) return;
  clearWindows(static_cast<uint8_t>(1u << current_));
  setPenLocation(0, 0);
}

void Cea708Service::delay(float seconds) {
  delayLeft_ = seconds;
  delayed_ = true;
}

void Cea708Service::advanceDelay(float seconds) {
  if (!delayed_) return;
  delayLeft_ -= seconds;
  if (delayLeft_ <= 0) delayed_ = false;
}

}  // namespace vorlan::ccdecoder
