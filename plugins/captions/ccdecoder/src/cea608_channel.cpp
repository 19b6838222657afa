#include "cea608_channel.h"

#include <algorithm>
#include <utility>

namespace vorlan::ccdecoder {

namespace {

constexpr char16_t kSpace = u' ';
// Tab offsets move the cursor past the last column without limit; this far
// is as good as any and keeps the number small.
constexpr int32_t kFurthestColumn = 1 << 16;

Cea608Attribute withFlag(Cea608Attribute a, Cea608Attribute bit, bool on) {
  return static_cast<Cea608Attribute>(on ? (a | bit) : (a & ~bit));
}

}  // namespace

void Cea608Memory::clearRow(int32_t row) {
  text[row].fill(kSpace);
  cells[row].fill(kClearedCell);
  rowUsed[row] = false;
}

void Cea608Memory::clearAll() {
  for (int32_t row = 0; row < kCea608MemoryRows; ++row) clearRow(row);
  cursorColumn = 0;
}

Cea608Channel::Cea608Channel() = default;

bool Cea608Channel::allowed() const { return edit_ != nullptr && (mode_ == kRollUp || edit_->positioned); }

void Cea608Channel::changed() { ++version_; }

void Cea608Channel::beforeEdit(int32_t clearedRow) {
  if (events_ == nullptr || edit_ != displayed_) return;
  if (clearedRow >= 0 && !edit_->rowUsed[clearedRow]) return;
  events_->onBeforeEdit();
}

void Cea608Channel::afterEdit() {
  if (events_ != nullptr && edit_ == displayed_) events_->onAfterEdit();
}

void Cea608Channel::setMode(Mode mode, Cea608Memory* edit) {
  const int32_t shown = this->mode();
  mode_ = mode;
  edit_ = edit;
  if (this->mode() != shown) changed();
}

void Cea608Channel::reset() {
  setMode(kNoMode, nullptr);
  for (Cea608Memory& memory : memories_) memory.attribute = kPreambleAttribute;
  eraseDisplayedMemory();
  eraseNonDisplayedMemory();
}

void Cea608Channel::positionAt(int32_t row) {
  edit_->positioned = true;
  if (mode_ == kRollUp) {
    rollUpBaseRow_ = row;
  } else {
    edit_->cursorRow = row;
  }
}

void Cea608Channel::preambleColor(int32_t row, bool underline, bool italic, int32_t colour) {
  if (edit_ == nullptr || row < 0 || row >= kCea608MemoryRows) return;
  positionAt(row);
  Cea608Attribute a = static_cast<Cea608Attribute>((kPreambleAttribute & 0x00FF) | ((colour & 0x0F) << 8));
  edit_->attribute = withFlag(withFlag(a, kItalicBit, italic), kUnderlineBit, underline);
  if (edit_ == displayed_) changed();
  deleteToEndOfRow();
}

void Cea608Channel::preambleIndent(int32_t row, bool underline, int32_t column) {
  if (edit_ == nullptr || row < 0 || row >= kCea608MemoryRows) return;
  positionAt(row);
  edit_->attribute = withFlag(kPreambleAttribute, kUnderlineBit, underline);
  edit_->cursorColumn = std::clamp(column, 0, kFurthestColumn);
  if (edit_ == displayed_) changed();
}

void Cea608Channel::backgroundAttribute(int32_t colour, bool semiTransparent) {
  if (edit_ == nullptr) return;
  const auto index = static_cast<Cea608Attribute>((colour & 0x0F) << 4);
  edit_->attribute = withFlag(static_cast<Cea608Attribute>((edit_->attribute & 0xFF07) | index), kSemiBit,
                              semiTransparent);
  character(kSpace);
}

void Cea608Channel::midRowCode(bool italic, bool underline, int32_t colour) {
  if (edit_ == nullptr) return;
  Cea608Attribute a = static_cast<Cea608Attribute>((edit_->attribute & 0x00FF) | ((colour & 0x0F) << 8));
  a = withFlag(withFlag(withFlag(a, kFlashBit, false), kItalicBit, italic), kUnderlineBit, underline);
  edit_->attribute = a;
  character(kSpace);
}

void Cea608Channel::character(char16_t c) {
  if (!allowed() || edit_->cursorColumn >= kCea608MemoryColumns) return;
  beforeEdit();
  Cea608Memory& m = *edit_;
  m.text[m.cursorRow][m.cursorColumn] = c;
  m.cells[m.cursorRow][m.cursorColumn] = m.attribute;
  ++m.cursorColumn;
  m.rowUsed[m.cursorRow] = true;
  if (edit_ == displayed_) changed();
  if (events_ != nullptr) events_->onChar();
}

void Cea608Channel::backspace() {
  if (!allowed() || edit_->cursorColumn <= 0) return;
  beforeEdit();
  Cea608Memory& m = *edit_;
  // A cursor that tab offsets took past the last column comes back one
  // column; only cells of the row are cleared.
  --m.cursorColumn;
  if (m.cursorColumn < kCea608MemoryColumns) {
    m.text[m.cursorRow][m.cursorColumn] = kSpace;
    m.cells[m.cursorRow][m.cursorColumn] = kClearedCell;
  }
  if (m.cursorColumn == 0) m.rowUsed[m.cursorRow] = false;
  if (edit_ == displayed_) changed();
  afterEdit();
}

void Cea608Channel::deleteToEndOfRow() {
  if (!allowed()) return;
  beforeEdit(edit_->cursorRow);
  edit_->clearRow(edit_->cursorRow);
  edit_->cursorColumn = 0;
  if (edit_ == displayed_) changed();
  afterEdit();
}

void Cea608Channel::tabOffset(int32_t columns) {
  if (!allowed()) return;
  edit_->cursorColumn = std::min(edit_->cursorColumn + std::max(columns, 0), kFurthestColumn);
  if (edit_ == displayed_) changed();
}

void Cea608Channel::flashOn() {
  if (edit_ != nullptr) edit_->attribute = withFlag(edit_->attribute, kFlashBit, true);
}

void Cea608Channel::resumeCaptionLoading() { setMode(kPopOn, nonDisplayed_); }
void Cea608Channel::resumeDirectCaptioning() {
  // The open roll-up line ends here with its own text, and the painted
  // characters start a screen of their own, without the roll-up rows.
  if (mode_ == kRollUp) eraseDisplayedMemory();
  setMode(kPaintOn, displayed_);
}
void Cea608Channel::textRestart() { setMode(kTextMode, nullptr); }
void Cea608Channel::resumeTextDisplay() { setMode(kTextMode, nullptr); }

void Cea608Channel::rollUp(int32_t rows) {
  // Roll-up captioning after pop-on or paint-on starts on cleared memories:
  // the caption shown ends here with its own text instead of taking the
  // roll-up lines typed over it, and a pop-on caption loaded but never
  // shown is dropped, so that a later end of caption does not show it.
  if (mode_ == kPopOn || mode_ == kPaintOn) {
    eraseDisplayedMemory();
    eraseNonDisplayedMemory();
  }
  rollUpRows_ = std::clamp(rows, 2, 4);
  setMode(kRollUp, displayed_);
}

void Cea608Channel::carriageReturn() {
  if (edit_ == nullptr) return;
  beforeEdit((edit_->cursorRow + 1) % kCea608MemoryRows);
  if (events_ != nullptr) events_->onCarriageReturn();
  edit_->cursorRow = (edit_->cursorRow + 1) % kCea608MemoryRows;
  edit_->clearRow(edit_->cursorRow);
  edit_->cursorColumn = 0;
  if (edit_ == displayed_) changed();
  afterEdit();
}

void Cea608Channel::eraseDisplayedMemory() {
  if (events_ != nullptr) events_->onEraseDisplayed();
  displayed_->clearAll();
  changed();
}

void Cea608Channel::eraseNonDisplayedMemory() { nonDisplayed_->clearAll(); }

void Cea608Channel::endOfCaption() {
  if (mode_ != kPopOn) return;
  if (events_ != nullptr) events_->onBeforeFlip();
  std::swap(displayed_, nonDisplayed_);
  edit_ = nonDisplayed_;
  changed();
  if (events_ != nullptr) events_->onAfterFlip();
}

}  // namespace vorlan::ccdecoder
