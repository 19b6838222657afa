#include "vorlan/enginecaptions/cea608_blocks_generator.h"

#include <algorithm>
#include <cstdlib>

#include "trv/glue/captions.h"

namespace vorlan::enginecaptions {

namespace {

constexpr char16_t kSpace = u' ';
constexpr uint32_t kOpaque = 0xFF000000;
constexpr int32_t kTransparentColour = 8;
constexpr uint8_t kRollUpAnchor = 6;

constexpr CEA608Style kItalic = 0x0001, kUnderline = 0x0002, kFlash = 0x0004, kSemiTransparent = 0x0008;

CEA608Style withForeground(CEA608Style style, int32_t colour) {
  return static_cast<CEA608Style>((style & ~0x0F00) | ((colour & 0x0F) << 8));
}
CEA608Style withBackground(CEA608Style style, int32_t colour, bool semi) {
  return static_cast<CEA608Style>((style & ~0x00F8) | ((colour & 0x0F) << 4) | (semi ? kSemiTransparent : 0));
}
CEA608Style withFlag(CEA608Style style, CEA608Style flag, bool on) {
  return static_cast<CEA608Style>(on ? style | flag : style & ~flag);
}

// An opaque ARGB colour of the 608 table; background 8 is no colour.
uint32_t argb(int32_t colour) {
  uint32_t rgb = 0;
  if (colour == kTransparentColour || !trv::cea608Colour(colour, &rgb)) return 0;
  return kOpaque | rgb;
}

}  // namespace

void CEA608Memory::clearRow(int32_t row) {
  rows[row].fill(kSpace);
  styles[row].fill(kBlankCellStyle);
  rowUsed[row] = false;
}

void CEA608Memory::clearAll() {
  for (int32_t r = 0; r < kCea608Rows; ++r) clearRow(r);
  cursorColumn = 0;
}

bool CEA608Memory::span(int32_t row, int32_t from, int32_t to, int32_t* first, int32_t* last) const {
  int32_t f = from;
  while (f <= to && rows[row][f] == kSpace) ++f;
  if (f > to) return false;
  int32_t l = to;
  while (l > f && rows[row][l] == kSpace) --l;
  *first = f;
  *last = l;
  return true;
}

CEA608BlocksGenerator::CEA608BlocksGenerator(CaptionBlockList& blocks) : blocks_(blocks) { reset(); }

void CEA608BlocksGenerator::reset() {
  mode_ = kNone;
  target_ = nullptr;
  baseRow_ = 14;
  for (CEA608Memory& memory : memories_) {
    memory.style = kPreambleStyle;
    memory.clearAll();
  }
}

bool CEA608BlocksGenerator::cursorAllowed() const {
  return target_ != nullptr && (mode_ == kModeRollUp || target_->addressed);
}

void CEA608BlocksGenerator::addressRow(int32_t row) {
  target_->addressed = true;
  if (mode_ == kModeRollUp) {
    baseRow_ = static_cast<uint8_t>(row);
  } else {
    target_->cursorRow = row;
  }
}

void CEA608BlocksGenerator::preambleColor(int32_t row, bool underline, bool italic, int32_t colour) {
  if (target_ == nullptr) return;
  addressRow(row);
  CEA608Style style = withForeground(kPreambleStyle, colour);
  style = withFlag(withFlag(style, kItalic, italic), kUnderline, underline);
  target_->style = style;
  deleteToEndOfRow();
}

void CEA608BlocksGenerator::preambleIndent(int32_t row, bool underline, int32_t column) {
  if (target_ == nullptr) return;
  addressRow(row);
  target_->style = withFlag(kPreambleStyle, kUnderline, underline);
  target_->cursorColumn = column;
}

// A background attribute takes a cell, as a mid-row code does (libzvbi
// reads it so): the backspace caption tools send after it takes the cell
// back, and the characters before it stay.
void CEA608BlocksGenerator::backgroundAttribute(int32_t colour, bool semiTransparent) {
  if (target_ == nullptr) return;
  target_->style = withBackground(target_->style, colour, semiTransparent);
  character(kSpace);
}

void CEA608BlocksGenerator::midRowCode(bool italic, bool underline, int32_t colour) {
  if (target_ == nullptr) return;
  CEA608Style style = withForeground(target_->style, colour);
  style = withFlag(withFlag(withFlag(style, kItalic, italic), kUnderline, underline), kFlash, false);
  target_->style = style;
  character(kSpace);
}

void CEA608BlocksGenerator::character(char16_t c) {
  if (target_ == nullptr || (mode_ != kModeRollUp && !target_->addressed) || target_->cursorColumn >= kCea608Columns) {
    return;
  }
  CEA608Memory& memory = *target_;
  memory.rows[memory.cursorRow][memory.cursorColumn] = c;
  memory.styles[memory.cursorRow][memory.cursorColumn] = memory.style;
  ++memory.cursorColumn;
  memory.rowUsed[memory.cursorRow] = true;
  if (startNewBlock_ && (mode_ == kModePaintOn || mode_ == kModeRollUp)) {
    // Made in place: the record is 8 KB.
    CaptionBlock& block = blocks_.emplace_back();
    block.setStandard(kCea608);
    block.setChannel(static_cast<uint8_t>(channel_));
    block.setStartFrame(static_cast<uint32_t>(frame_));
    if (mode_ == kModePaintOn) {
      block.setMode(kPaintOn);
      block.setVertical(static_cast<uint8_t>(memory.cursorRow));
    } else {
      block.setMode(rollUpRows_);
      block.setAnchorPoint(kRollUpAnchor);
      block.setVertical(baseRow_);
    }
  }
  startNewBlock_ = false;
}

void CEA608BlocksGenerator::resumeCaptionLoading() {
  target_ = nonDisplayed_;
  mode_ = kModePopOn;
}

void CEA608BlocksGenerator::backspace() {
  if (!cursorAllowed() || target_->cursorColumn <= 0) return;
  CEA608Memory& memory = *target_;
  // Tab offsets may have taken the cursor past the last column: it comes
  // back one column, and only a cell of the row is blanked.
  --memory.cursorColumn;
  if (memory.cursorColumn < kCea608Columns) {
    memory.rows[memory.cursorRow][memory.cursorColumn] = kSpace;
    memory.styles[memory.cursorRow][memory.cursorColumn] = kBlankCellStyle;
  }
  if (memory.cursorColumn == 0) memory.rowUsed[memory.cursorRow] = false;
}

void CEA608BlocksGenerator::deleteToEndOfRow() {
  if (target_ == nullptr) return;
  target_->clearRow(target_->cursorRow);
  target_->cursorColumn = 0;
}

void CEA608BlocksGenerator::rollUp(int32_t rows) {
  // Roll-up captioning after pop-on or paint-on starts on cleared memories:
  // the caption shown ends here (a paint-on screen with its text) rather
  // than staying open under the roll-up lines, and a pop-on caption loaded
  // but never shown is dropped, so that a later end of caption does not
  // show it.
  if (mode_ == kModePopOn || mode_ == kModePaintOn) {
    eraseDisplayedMemory();
    eraseNonDisplayedMemory();
  }
  target_ = displayed_;
  mode_ = kModeRollUp;
  rollUpRows_ = static_cast<uint8_t>(rows);
}

void CEA608BlocksGenerator::flashOn() {
  if (target_ != nullptr) target_->style = withFlag(target_->style, kFlash, true);
}

void CEA608BlocksGenerator::resumeDirectCaptioning() {
  // A channel shows one block at a time: the open roll-up line ends here
  // with its own text, and the painted characters start a screen of their
  // own, without the roll-up rows of the memory.
  if (mode_ == kModeRollUp) eraseDisplayedMemory();
  target_ = displayed_;
  mode_ = kModePaintOn;
}

void CEA608BlocksGenerator::textRestart() {
  mode_ = kModeText;
  target_ = nullptr;
}

void CEA608BlocksGenerator::resumeTextDisplay() { textRestart(); }

void CEA608BlocksGenerator::eraseDisplayedMemory() {
  closeBlock(true);
  displayed_->clearAll();
}

void CEA608BlocksGenerator::carriageReturn() {
  if (target_ == nullptr) return;
  // A paint-on screen stays one caption across its rows: only a roll-up
  // carriage return starts a new line's block.
  if (mode_ != kModePaintOn) closeBlock(false);
  target_->cursorRow = (target_->cursorRow + 1) % kCea608Rows;
  target_->clearRow(target_->cursorRow);
  target_->cursorColumn = 0;
}

void CEA608BlocksGenerator::eraseNonDisplayedMemory() { nonDisplayed_->clearAll(); }

void CEA608BlocksGenerator::endOfCaption() {
  if (mode_ != kModePopOn) return;
  closeBlock(true);
  std::swap(displayed_, nonDisplayed_);
  target_ = nonDisplayed_;
  CaptionBlock& block = blocks_.emplace_back();
  block.setStandard(kCea608);
  block.setChannel(static_cast<uint8_t>(channel_));
  block.setMode(kPopOn);
  block.setStartFrame(static_cast<uint32_t>(frame_));
  if (!fillFromScreen(block)) blocks_.pop_back();
}

void CEA608BlocksGenerator::tabOffset(int32_t columns) {
  if (cursorAllowed()) target_->cursorColumn += columns;
}

void CEA608BlocksGenerator::copyCell(CaptionBlock& block, int32_t blockRow, int32_t blockColumn,
                                     const CEA608Memory& memory, int32_t row, int32_t column) const {
  const CEA608Style style = memory.styles[row][column];
  block.setText(blockRow, blockColumn, memory.rows[row][column]);
  block.setUnderline(blockRow, blockColumn, (style & kUnderline) != 0);
  block.setItalic(blockRow, blockColumn, (style & kItalic) != 0);
  block.setForeground(blockRow, blockColumn, argb((style >> 8) & 0x0F));
  block.setBackground(blockRow, blockColumn, argb((style >> 4) & 0x0F));
}

void CEA608BlocksGenerator::closeBlock(bool final) {
  const CEA608Memory& screen = *displayed_;
  if (!blocks_.empty() && blocks_.back().isRollUp()) {
    const int32_t row = screen.cursorRow;
    // A carriage return left the cursor on an empty row: the line above
    // keeps its text, and an erase (or the end) still ends it, else it
    // would stay on the screen to the end of the programme.
    if (!screen.rowUsed[row]) {
      if (!final) return;
      if (blocks_.back().duration() == 0)
        blocks_.back().setDuration(static_cast<uint32_t>(frame_) - blocks_.back().startFrame());
      startNewBlock_ = true;
      return;
    }
    int32_t first = 0, last = 0;
    if (screen.span(row, 0, kCea608Columns - 1, &first, &last)) {
      CaptionBlock& line = blocks_.back();
      line.clearText();
      for (int32_t c = first; c <= last; ++c) copyCell(line, 0, c - first, screen, row, c);
      line.setHorizontal(static_cast<uint8_t>(first));
      line.setJustify(kJustifyLeft);
    }
    if (!final) {
      startNewBlock_ = true;
      return;
    }
  } else {
    if (!final) {
      startNewBlock_ = true;
      return;
    }
    if (!blocks_.empty() && blocks_.back().mode() == kPaintOn && blocks_.back().duration() == 0 &&
        !fillFromScreen(blocks_.back())) {
      blocks_.pop_back();
    }
  }
  if (!blocks_.empty() && blocks_.back().duration() == 0) {
    blocks_.back().setDuration(static_cast<uint32_t>(frame_) - blocks_.back().startFrame());
  }
  startNewBlock_ = true;
}

bool CEA608BlocksGenerator::fillFromScreen(CaptionBlock& block) const {
  const CEA608Memory& screen = *displayed_;
  int32_t left = kCea608Columns, right = -1, firstRow = -1;
  for (int32_t r = 0; r < kCea608Rows; ++r) {
    int32_t f = 0, l = 0;
    if (!screen.rowUsed[r]) continue;
    if (firstRow < 0) firstRow = r;
    if (screen.span(r, 0, kCea608Columns - 1, &f, &l)) {
      left = std::min(left, f);
      right = std::max(right, l);
    }
  }
  if (firstRow < 0 || right < left) return false;
  // The pads of each used row against the caption's common span.
  struct Pads {
    int32_t row, left, right;
  };
  std::vector<Pads> pads;
  int32_t sumLeft = 0, sumRight = 0, sumDifference = 0;
  for (int32_t r = firstRow; r < kCea608Rows; ++r) {
    if (!screen.rowUsed[r]) continue;
    int32_t f = 0, l = 0;
    Pads p{r, 0, 0};
    if (screen.span(r, left, right, &f, &l)) p = {r, f - left, right - l};
    sumLeft += p.left;
    sumRight += p.right;
    sumDifference += std::abs(p.left - p.right);
    pads.push_back(p);
  }
  uint8_t justify = kJustifyLeft;
  if (std::min(sumLeft, sumRight) > sumDifference) {
    justify = kJustifyCentre;
  } else if (sumLeft > sumRight) {
    justify = kJustifyRight;
  }
  block.setAnchorPoint(0);
  block.setJustify(justify);
  block.setHorizontal(static_cast<uint8_t>(left));
  block.setVertical(static_cast<uint8_t>(firstRow));
  block.clearText();
  const int32_t width = right - left + 1;
  for (const Pads& p : pads) {
    int32_t start = left, count = width - p.right;
    if (justify == kJustifyRight) {
      start = left + p.left;
      count = width - p.left;
    } else if (justify == kJustifyCentre) {
      const int32_t m = std::min(p.left, p.right);
      start = left + m;
      count = width - 2 * m;
    }
    for (int32_t i = 0; i < count; ++i) copyCell(block, p.row - firstRow, i, screen, p.row, start + i);
  }
  return true;
}

}  // namespace vorlan::enginecaptions
