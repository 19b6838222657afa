// A CEA-708 processor that writes every call it gets as a line of text, for
// tests that compare the parser's calls with a table.
#pragma once

#include <string>

#include "recording_processor.h"
#include "vorlan/captions/cea708_processor.h"

namespace vorlan::captions::test {

// Each call as "<operation>(<arguments>)", numbers in decimal, characters as
// four hex digits ("char(0041)", "tchar(0020)" when transparent).
class RecordingCea708 final : public cea708::CEA708Processor {
 public:
  explicit RecordingCea708(CallLog& log) : log_(log) {}

  void endOfText() override { log_.add("ETX"); }
  void setCurrentWindow(uint8_t window) override { add("CW", {window}); }
  void clearWindows(uint8_t windows) override { add("CLW", {windows}); }
  void displayWindows(uint8_t windows) override { add("DSW", {windows}); }
  void hideWindows(uint8_t windows) override { add("HDW", {windows}); }
  void toggleWindows(uint8_t windows) override { add("TGW", {windows}); }
  void deleteWindows(uint8_t windows) override { add("DLW", {windows}); }
  void reset() override { log_.add("RST"); }
  void setPenAttributes(uint8_t size, uint8_t offset, uint8_t textTag, uint8_t fontStyle, uint8_t edgeType,
                        uint8_t underline, uint8_t italics) override {
    add("SPA", {size, offset, textTag, fontStyle, edgeType, underline, italics});
  }
  void setPenColor(uint8_t foreground, uint8_t foregroundOpacity, uint8_t background, uint8_t backgroundOpacity,
                   uint8_t edge) override {
    add("SPC", {foreground, foregroundOpacity, background, backgroundOpacity, edge});
  }
  void setPenLocation(uint8_t row, uint8_t column) override { add("SPL", {row, column}); }
  void setWindowAttributes(uint8_t fill, uint8_t fillOpacity, uint8_t border, uint8_t borderType, uint8_t justify,
                           uint8_t scrollDirection, uint8_t printDirection, uint8_t wordWrap, uint8_t displayEffect,
                           uint8_t effectDirection, uint8_t effectSpeed) override {
    add("SWA", {fill, fillOpacity, border, borderType, justify, scrollDirection, printDirection, wordWrap,
                displayEffect, effectDirection, effectSpeed});
  }
  void defineWindow(uint8_t window, uint8_t priority, uint8_t columnLock, uint8_t rowLock, uint8_t visible,
                    uint8_t anchorPoint, uint8_t anchorVertical, uint8_t anchorHorizontal, uint8_t relative,
                    uint8_t columnCount, uint8_t rowCount, uint8_t penStyle, uint8_t windowStyle) override {
    add("DF", {window, priority, columnLock, rowLock, visible, anchorPoint, anchorVertical, anchorHorizontal, relative,
               columnCount, rowCount, penStyle, windowStyle});
  }
  void character(char16_t character, bool transparent) override;
  void backspace() override { log_.add("BS"); }
  void carriageReturn() override { log_.add("CR"); }
  void horizontalCarriageReturn() override { log_.add("HCR"); }
  void formFeed() override { log_.add("FF"); }
  void delay(float seconds) override;
  void delayCancel() override { log_.add("DLC"); }
  void setAspectRatio(float) override { log_.add("aspect"); }
  void setFrame(int32_t frame) override { add("frame", {frame}); }
  void advanceDelay(float) override { log_.add("advance"); }

 private:
  void add(const char* name, std::initializer_list<int32_t> values);

  CallLog& log_;
};

}  // namespace vorlan::captions::test
