// One CEA-608 caption channel as the engine models it: the displayed and
// non-displayed memories of a 608 decoder, driven by the pair decoder's
// events, with what is shown turned into caption blocks appended to the
// channel's list (one per pop-on caption, paint-on screen or roll-up line).
#pragma once

#include <array>
#include <cstdint>

#include "vorlan/captions/cea608_processor.h"
#include "vorlan/enginecaptions/caption_block.h"

namespace vorlan::enginecaptions {

inline constexpr int32_t kCea608Rows = 15;
inline constexpr int32_t kCea608Columns = 32;

// Per-cell attribute word: bit 0 italic, 1 underline, 2 flash, 3 background
// semi-transparent, 4-7 background colour (8 transparent), 8-11 foreground.
using CEA608Style = uint16_t;
inline constexpr CEA608Style kBlankCellStyle = 0x0080;
inline constexpr CEA608Style kPreambleStyle = 0x0070;

struct CEA608Memory {
  std::array<std::array<char16_t, kCea608Columns>, kCea608Rows> rows;
  std::array<std::array<CEA608Style, kCea608Columns>, kCea608Rows> styles;
  std::array<bool, kCea608Rows> rowUsed{};
  bool addressed = false;
  int32_t cursorRow = 0, cursorColumn = 0;
  CEA608Style style = kPreambleStyle;

  CEA608Memory() { clearAll(); }
  void clearRow(int32_t row);
  void clearAll();
  // First and last non-space columns of a row within [from, to]; false for
  // a row of spaces there.
  bool span(int32_t row, int32_t from, int32_t to, int32_t* first, int32_t* last) const;
};

class CEA608BlocksGenerator final : public captions::cea608::CEA608Processor {
 public:
  enum Mode : int32_t { kNone = -1, kModePopOn = 0, kModePaintOn = 1, kModeRollUp = 2, kModeText = -2 };

  explicit CEA608BlocksGenerator(CaptionBlockList& blocks);

  void setChannel(int32_t channel) { channel_ = channel; }
  // Ends the newest block at the current frame; final at a screen change
  // and at the end of decoding.
  void closeBlock(bool final);

  void reset() override;
  void preambleColor(int32_t row, bool underline, bool italic, int32_t colour) override;
  void preambleIndent(int32_t row, bool underline, int32_t column) override;
  void backgroundAttribute(int32_t colour, bool semiTransparent) override;
  void midRowCode(bool italic, bool underline, int32_t colour) override;
  void character(char16_t character) override;
  void resumeCaptionLoading() override;
  void backspace() override;
  void alarmOff() override {}
  void alarmOn() override {}
  void deleteToEndOfRow() override;
  void rollUp(int32_t rows) override;
  void flashOn() override;
  void resumeDirectCaptioning() override;
  void textRestart() override;
  void resumeTextDisplay() override;
  void eraseDisplayedMemory() override;
  void carriageReturn() override;
  void eraseNonDisplayedMemory() override;
  void endOfCaption() override;
  void tabOffset(int32_t columns) override;
  void setFrame(int32_t frame) override { frame_ = frame; }
  void endOfFrame() override {}

  Mode mode() const { return mode_; }

 private:
  // Where preamble codes put their row: the base row in roll-up mode.
  void addressRow(int32_t row);
  // Writes the displayed memory's text into a block; false when the screen
  // holds none.
  bool fillFromScreen(CaptionBlock& block) const;
  void copyCell(CaptionBlock& block, int32_t blockRow, int32_t blockColumn, const CEA608Memory& memory, int32_t row,
                int32_t column) const;
  bool cursorAllowed() const;

  int32_t channel_ = 0;
  int32_t frame_ = 0;
  Mode mode_ = kNone;
  uint8_t rollUpRows_ = 2;
  uint8_t baseRow_ = 14;
  bool startNewBlock_ = true;
  std::array<CEA608Memory, 2> memories_;
  CEA608Memory* displayed_ = &memories_[1];
  CEA608Memory* nonDisplayed_ = &memories_[0];
  CEA608Memory* target_ = nullptr;
  CaptionBlockList& blocks_;
};

}  // namespace vorlan::enginecaptions
