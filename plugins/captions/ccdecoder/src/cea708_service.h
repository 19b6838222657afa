// One CEA-708 caption service as the decoder keeps it for its caption XML:
// eight windows with their placement, window attributes, pen and every
// cell's pen attributes, driven by the service block parser's calls.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vorlan/captions/cea708_processor.h"

namespace vorlan::ccdecoder {

inline constexpr int32_t kServiceWindows = 8;
inline constexpr int32_t kWindowRowsMax = 16;
inline constexpr int32_t kWindowColumnsMax = 42;

// Pen (and cell) bytes: 0 size (bits 0-1), offset (2-3), text tag (4-7);
// 1 font (0-2), edge type (3-5), underline (6), italic (7); 2 foreground
// colour (0-5) and opacity (6-7); 3 background colour and opacity; 4 edge
// colour (0-5).
struct PenAttributes {
  std::array<uint8_t, 5> bytes{};
  int32_t size() const { return bytes[0] & 3; }
  int32_t offset() const { return (bytes[0] >> 2) & 3; }
  int32_t textTag() const { return bytes[0] >> 4; }
  int32_t font() const { return bytes[1] & 7; }
  int32_t edgeType() const { return (bytes[1] >> 3) & 7; }
  bool underline() const { return (bytes[1] >> 6) & 1; }
  bool italic() const { return (bytes[1] >> 7) & 1; }
  uint8_t foreground() const { return bytes[2] & 0x3F; }
  int32_t foregroundOpacity() const { return bytes[2] >> 6; }
  uint8_t background() const { return bytes[3] & 0x3F; }
  int32_t backgroundOpacity() const { return bytes[3] >> 6; }
  uint8_t edge() const { return bytes[4] & 0x3F; }
};

// Window attribute bytes: 0 fill colour (0-5) and opacity (6-7); 1 border
// colour; 2 border type (0-2), justify (3-4), word wrap (5), scroll
// direction (6-7); 3 print direction (0-1), display effect (2-3), effect
// direction (4-5); 4 effect speed (0-3).
struct WindowAttributes {
  std::array<uint8_t, 5> bytes{};
  uint8_t fill() const { return bytes[0] & 0x3F; }
  int32_t fillOpacity() const { return bytes[0] >> 6; }
  uint8_t border() const { return bytes[1] & 0x3F; }
  int32_t borderType() const { return bytes[2] & 7; }
  int32_t justify() const { return (bytes[2] >> 3) & 3; }
  int32_t scrollDirection() const { return bytes[2] >> 6; }
  int32_t printDirection() const { return bytes[3] & 3; }
  int32_t displayEffect() const { return (bytes[3] >> 2) & 3; }
  int32_t effectDirection() const { return (bytes[3] >> 4) & 3; }
  int32_t effectSpeed() const { return bytes[4] & 0x0F; }
};

struct ServiceWindow {
  bool defined = false, visible = false;
  uint8_t priority = 0, anchorPoint = 0;
  float anchorVertical = 0, anchorHorizontal = 0;  // fractions of the picture
  // The same fractions exactly: anchor value over its divisor.
  int32_t anchorVerticalValue = 0, anchorHorizontalValue = 0, verticalDivisor = 1, horizontalDivisor = 1;
  int32_t columns = 0, rows = 0;
  WindowAttributes attributes;
  int32_t penRow = 0, penColumn = 0, rowOffset = 0;
  PenAttributes pen;
  std::array<std::u16string, kWindowRowsMax> text;
  std::array<std::vector<PenAttributes>, kWindowRowsMax> cells;

  // Visible row r (0 at the top) is stored at (rowOffset + r) mod rows.
  int32_t storedRow(int32_t visibleRow) const { return (rowOffset + visibleRow) % rows; }
  int32_t currentRow() const { return storedRow(penRow); }
  void clearRow(int32_t row);
};

// What a service tells its block generator, as it happens.
class Cea708Events {
 public:
  virtual void onWindowRemoved(int32_t window) = 0;  // cleared, hidden, deleted: before it changes
  virtual void onWindowShown(int32_t window) = 0;    // before it becomes visible
  virtual void onChar() = 0;                         // after a character is stored
  virtual void onCarriageReturn() = 0;               // before the pen moves

 protected:
  ~Cea708Events() = default;
};

class Cea708Service final : public captions::cea708::CEA708Processor {
 public:
  void setEvents(Cea708Events* events) { events_ = events; }
  const ServiceWindow& window(int32_t i) const { return windows_[i]; }
  int32_t currentWindowIndex() const { return current_; }
  bool delayed() const { return delayed_; }
  // Grows whenever what the service shows may have changed.
  uint64_t version() const { return version_; }

  void endOfText() override { changed(); }
  void setCurrentWindow(uint8_t window) override { current_ = window & 7; }
  void clearWindows(uint8_t windows) override;
  void displayWindows(uint8_t windows) override;
  void hideWindows(uint8_t windows) override;
  void toggleWindows(uint8_t windows) override;
  void deleteWindows(uint8_t windows) override;
  void reset() override;
  void setPenAttributes(uint8_t size, uint8_t offset, uint8_t textTag, uint8_t fontStyle, uint8_t edgeType,
                        uint8_t underline, uint8_t italics) override;
  void setPenColor(uint8_t foreground, uint8_t foregroundOpacity, uint8_t background, uint8_t backgroundOpacity,
                   uint8_t edge) override;
  void setPenLocation(uint8_t row, uint8_t column) override;
  void setWindowAttributes(uint8_t fill, uint8_t fillOpacity, uint8_t border, uint8_t borderType, uint8_t justify,
                           uint8_t scrollDirection, uint8_t printDirection, uint8_t wordWrap, uint8_t displayEffect,
                           uint8_t effectDirection, uint8_t effectSpeed) override;
  void defineWindow(uint8_t window, uint8_t priority, uint8_t columnLock, uint8_t rowLock, uint8_t visible,
                    uint8_t anchorPoint, uint8_t anchorVertical, uint8_t anchorHorizontal, uint8_t relative,
                    uint8_t columnCount, uint8_t rowCount, uint8_t penStyle, uint8_t windowStyle) override;
  void character(char16_t character, bool transparent) override;
  void backspace() override;
  void carriageReturn() override;
  void horizontalCarriageReturn() override;
  void formFeed() override;
  void delay(float seconds) override;
  void delayCancel() override { delayed_ = false; }
  void setAspectRatio(float widthOverHeight) override { aspectRatio_ = widthOverHeight; }
  void setFrame(int32_t) override {}
  void advanceDelay(float seconds) override;

 private:
  // The current window when one is chosen and defined, else null.
  ServiceWindow* current();
  void changed() { ++version_; }
  void removing(int32_t window) {
    if (events_ != nullptr) events_->onWindowRemoved(window);
  }
  void showing(int32_t window) {
    if (events_ != nullptr) events_->onWindowShown(window);
  }
  template <typename Step>
  void forEachWindow(uint8_t windows, Step step) {
    for (int32_t i = 0; i < kServiceWindows; ++i)
      if ((windows >> i) & 1) step(windows_[i], i);
  }

  std::array<ServiceWindow, kServiceWindows> windows_;
  int32_t current_ = -1;
  bool delayed_ = false;
  float delayLeft_ = 0;
  float aspectRatio_ = 1.0f;
  uint64_t version_ = 0;
  Cea708Events* events_ = nullptr;
};

}  // namespace vorlan::ccdecoder
