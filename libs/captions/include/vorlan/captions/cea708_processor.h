// The callbacks the CEA-708 service block parser drives, one call per code
// of a caption service. Their slot order is fixed: engine and caption
// plug-ins call across it.
#pragma once

#include <cstdint>

namespace vorlan::captions::cea708 {

// Colours are 6-bit (red bits 5-4, green 3-2, blue 1-0), opacities 2-bit
// (0 solid, 1 flash, 2 translucent, 3 transparent), both as coded. Window
// bitmaps have bit i for window i. Row and column counts are coded as the
// count minus one.
class CEA708Processor {
 public:
  virtual void endOfText() = 0;                                            // slot 0
  virtual void setCurrentWindow(uint8_t window) = 0;                       // slot 1
  virtual void clearWindows(uint8_t windows) = 0;                          // slot 2
  virtual void displayWindows(uint8_t windows) = 0;                        // slot 3
  virtual void hideWindows(uint8_t windows) = 0;                           // slot 4
  virtual void toggleWindows(uint8_t windows) = 0;                         // slot 5
  virtual void deleteWindows(uint8_t windows) = 0;                         // slot 6
  virtual void reset() = 0;                                                // slot 7
  virtual void setPenAttributes(uint8_t size, uint8_t offset, uint8_t textTag, uint8_t fontStyle,
                                uint8_t edgeType, uint8_t underline, uint8_t italics) = 0;  // slot 8
  virtual void setPenColor(uint8_t foreground, uint8_t foregroundOpacity, uint8_t background,
                           uint8_t backgroundOpacity, uint8_t edge) = 0;   // slot 9
  virtual void setPenLocation(uint8_t row, uint8_t column) = 0;            // slot 10
  virtual void setWindowAttributes(uint8_t fill, uint8_t fillOpacity, uint8_t border, uint8_t borderType,
                                   uint8_t justify, uint8_t scrollDirection, uint8_t printDirection,
                                   uint8_t wordWrap, uint8_t displayEffect, uint8_t effectDirection,
                                   uint8_t effectSpeed) = 0;               // slot 11
  virtual void defineWindow(uint8_t window, uint8_t priority, uint8_t columnLock, uint8_t rowLock,
                            uint8_t visible, uint8_t anchorPoint, uint8_t anchorVertical,
                            uint8_t anchorHorizontal, uint8_t relative, uint8_t columnCount,
                            uint8_t rowCount, uint8_t penStyle, uint8_t windowStyle) = 0;  // slot 12
  virtual void character(char16_t character, bool transparent) = 0;       // slot 13
  virtual void backspace() = 0;                                            // slot 14
  virtual void carriageReturn() = 0;                                       // slot 15
  virtual void horizontalCarriageReturn() = 0;                             // slot 16
  virtual void formFeed() = 0;                                             // slot 17
  virtual void delay(float seconds) = 0;                                   // slot 18
  virtual void delayCancel() = 0;                                          // slot 19
  virtual void setAspectRatio(float widthOverHeight) = 0;                  // slot 20
  virtual void setFrame(int32_t frame) = 0;                                // slot 21
  virtual void advanceDelay(float seconds) = 0;                            // slot 22
  virtual ~CEA708Processor() = default;                                    // slot 23
};

}  // namespace vorlan::captions::cea708
