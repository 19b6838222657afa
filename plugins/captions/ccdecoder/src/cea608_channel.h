// One CEA-608 caption channel as the decoder keeps it for its caption XML:
// the displayed and non-displayed memories with every cell's attributes,
// the caption mode and the roll-up window, driven by the pair decoder's
// commands.
#pragma once

#include <array>
#include <cstdint>

#include "vorlan/captions/cea608_processor.h"

namespace vorlan::ccdecoder {

inline constexpr int32_t kCea608MemoryRows = 15;
inline constexpr int32_t kCea608MemoryColumns = 32;

// Cell attribute: bit 0 italic, 1 underline, 2 flash, 3 semi-transparent
// background, 4-7 background colour (8 transparent), 8-11 foreground.
using Cea608Attribute = uint16_t;
inline constexpr Cea608Attribute kClearedCell = 0x0080;  // white on transparent
inline constexpr Cea608Attribute kPreambleAttribute = 0x0070;  // white on black
inline constexpr Cea608Attribute kItalicBit = 0x01, kUnderlineBit = 0x02, kFlashBit = 0x04, kSemiBit = 0x08;

inline int32_t foregroundIndex(Cea608Attribute a) { return (a >> 8) & 0x0F; }
inline int32_t backgroundIndex(Cea608Attribute a) { return (a >> 4) & 0x0F; }

struct Cea608Memory {
  std::array<std::array<char16_t, kCea608MemoryColumns>, kCea608MemoryRows> text;
  std::array<std::array<Cea608Attribute, kCea608MemoryColumns>, kCea608MemoryRows> cells;
  std::array<bool, kCea608MemoryRows> rowUsed{};
  bool positioned = false;
  int32_t cursorRow = 0, cursorColumn = 0;
  Cea608Attribute attribute = kPreambleAttribute;

  Cea608Memory() { clearAll(); }
  void clearRow(int32_t row);
  // Every row cleared, the column back to 0; the cursor row stays.
  void clearAll();
};

// What a channel tells its block generator, as it happens.
class Cea608Events {
 public:
  virtual void onEraseDisplayed() = 0;  // before the displayed memory is erased
  virtual void onCarriageReturn() = 0;  // before the cursor moves
  virtual void onBeforeEdit() = 0;      // before the displayed memory is written to
  virtual void onAfterEdit() = 0;       // after a backspace or row clear in it
  virtual void onChar() = 0;            // after a character is stored
  virtual void onBeforeFlip() = 0;      // before the memories swap
  virtual void onAfterFlip() = 0;       // after they swapped

 protected:
  ~Cea608Events() = default;
};

class Cea608Channel final : public captions::cea608::CEA608Processor {
 public:
  enum Mode : int32_t { kNoMode = -1, kPopOn = 0, kPaintOn = 1, kRollUp = 2, kTextMode = -2 };

  Cea608Channel();
  void setEvents(Cea608Events* events) { events_ = events; }

  // What the caption XML reads: the mode (roll-up as its row count 2-4),
  // the displayed memory and the roll-up window's base row.
  int32_t mode() const { return mode_ == kRollUp ? rollUpRows_ : mode_; }
  const Cea608Memory& displayed() const { return *displayed_; }
  int32_t rollUpBaseRow() const { return rollUpBaseRow_; }
  int32_t rollUpRows() const { return rollUpRows_; }
  // Grows whenever what the channel shows may have changed.
  uint64_t version() const { return version_; }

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
  void setFrame(int32_t) override {}
  void endOfFrame() override {}

 private:
  // Commands that move the cursor or write need an edit memory that a
  // preamble has positioned, or roll-up mode.
  bool allowed() const;
  void changed();
  // Tells the events that the edit memory is about to change, when it is
  // the one displayed; a row about to be cleared counts only when used.
  void beforeEdit(int32_t clearedRow = -1);
  // Tells them that a backspace or a row clear changed it.
  void afterEdit();
  void positionAt(int32_t row);
  void setMode(Mode mode, Cea608Memory* edit);

  std::array<Cea608Memory, 2> memories_;
  Cea608Memory* displayed_ = &memories_[1];
  Cea608Memory* nonDisplayed_ = &memories_[0];
  Cea608Memory* edit_ = nullptr;
  Mode mode_ = kNoMode;
  int32_t rollUpRows_ = 2;
  int32_t rollUpBaseRow_ = kCea608MemoryRows - 1;
  uint64_t version_ = 0;
  Cea608Events* events_ = nullptr;
};

}  // namespace vorlan::ccdecoder
