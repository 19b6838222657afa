// One CEA-708 caption service as the engine models it: eight windows with
// their pens, rows and styles, driven by the service block parser's calls,
// with what becomes visible or is committed turned into caption blocks
// appended to the service's list (one per pop-on or paint-on window and
// one per roll-up line).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vorlan/captions/cea708_processor.h"
#include "vorlan/enginecaptions/caption_block.h"

namespace vorlan::enginecaptions {

inline constexpr int32_t kCea708Windows = 8;
inline constexpr int32_t kCea708WindowRows = 16;
inline constexpr int32_t kCea708MaxRows = 16;
inline constexpr int32_t kCea708MaxColumns = 42;

// Pen cell bytes: 0 size (1-0), offset (3-2), text tag (7-4); 1 font (2-0),
// edge type (5-3), underline (6), italics (7); 2 foreground colour (5-0)
// and opacity (7-6); 3 background colour and opacity; 4 edge colour (5-0).
using CEA708PenCell = std::array<uint8_t, 5>;
// Window attribute bytes: 0 fill colour and opacity; 1 border colour (5-0);
// 2 border type (2-0), justify (4-3), word wrap (5), scroll direction
// (7-6); 3 print direction (1-0), display effect (3-2), effect direction
// (5-4); 4 effect speed (3-0).
using CEA708WindowAttributes = std::array<uint8_t, 5>;

struct CEA708Window {
  bool defined = false, visible = false;
  uint8_t priority = 0, anchorPoint = 0;
  float anchorVertical = 0, anchorHorizontal = 0;  // fractions of the safe area
  uint8_t columnCount = 0, rowCount = 0;
  CEA708WindowAttributes attributes{};
  uint8_t penRow = 0, penColumn = 0, scrollBase = 0;
  CEA708PenCell pen{};
  // A ring: display row r is stored at (scrollBase + r) mod rowCount.
  std::array<std::u16string, kCea708WindowRows> rows;
  std::array<std::vector<CEA708PenCell>, kCea708WindowRows> cells;

  int32_t storageRow(int32_t displayRow) const { return (scrollBase + displayRow) % rowCount; }
  int32_t penStorageRow() const { return storageRow(penRow); }
  uint8_t justify() const { return (attributes[2] >> 3) & 3; }
  // Row r (storage order) becomes columnCount spaces and empty cells.
  void blankRow(int32_t row);
};

class CEA708BlocksGenerator final : public captions::cea708::CEA708Processor {
 public:
  explicit CEA708BlocksGenerator(CaptionBlockList& blocks) : blocks_(blocks) {}

  void setService(int32_t service) { service_ = service; }
  // Commits every window; called when decoding ends.
  void flushAllWindows();

  void endOfText() override {}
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
  void delayCancel() override { delayActive_ = false; }
  void setAspectRatio(float widthOverHeight) override { aspectRatio_ = widthOverHeight; }
  void setFrame(int32_t frame) override { frame_ = frame; }
  void advanceDelay(float seconds) override;

  // Forgets up to count blocks at the front of its list (a consumer has
  // them), stopping before a block a window still has open; answers how
  // many it forgot.
  size_t forgetFront(size_t count);

  const CEA708Window& window(int32_t i) const { return windows_[i]; }
  int32_t currentWindow() const { return current_; }
  bool delayActive() const { return delayActive_; }

 private:
  // The current window when one is chosen and defined, else null.
  CEA708Window* writable();
  void showWindow(int32_t i);
  void flushWindow(int32_t i);
  // A block of the window's position and justification; rows are added by
  // the callers.
  CaptionBlock blockFrom(const CEA708Window& window, uint8_t mode, uint32_t start) const;
  void copyRow(CaptionBlock& block, int32_t blockRow, const CEA708Window& window, int32_t row, size_t length) const;
  void append(int32_t i, const CaptionBlock& block);
  void appendRollUpLine(int32_t i, const CEA708Window& source, int32_t row, size_t length);
  template <typename Step>
  void forEachWindow(uint8_t windows, Step step) {
    for (int32_t i = 0; i < kCea708Windows; ++i)
      if ((windows >> i) & 1) step(i);
  }

  CaptionBlockList& blocks_;
  int32_t service_ = 0;
  int32_t current_ = -1;
  int32_t frame_ = 0;
  float aspectRatio_ = 1.0f;
  bool delayActive_ = false;
  float delayRemaining_ = 0;
  std::array<CEA708Window, kCea708Windows> windows_, saved_;
  std::array<bool, kCea708Windows> useSaved_{};
  std::array<int32_t, kCea708Windows> openBlock_{-1, -1, -1, -1, -1, -1, -1, -1};
  std::array<uint32_t, kCea708Windows> startFrame_{};
  std::array<bool, kCea708Windows> contentPending_{true, true, true, true, true, true, true, true};
};

}  // namespace vorlan::enginecaptions
