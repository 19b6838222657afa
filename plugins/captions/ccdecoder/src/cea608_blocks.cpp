#include "cea608_blocks.h"

#include "trv/glue/captions.h"

namespace vorlan::ccdecoder {

namespace {

constexpr int32_t kTransparentBackground = 8;
constexpr uint32_t kOpaque = 0xFF000000;
// A roll-up line stands at the bottom left of its window.
constexpr int32_t kRollUpAnchorPoint = 6;

uint32_t colour(int32_t index) {
  uint32_t rgb = 0xFFFFFF;
  trv::cea608Colour(index, &rgb);
  return kOpaque | rgb;
}

// First and last non-space column of a row; first > last when it is blank.
void extent(const Cea608Memory& memory, int32_t row, int32_t* first, int32_t* last) {
  *first = kCea608MemoryColumns;
  *last = -1;
  for (int32_t c = 0; c < kCea608MemoryColumns; ++c) {
    if (memory.text[row][c] == u' ') continue;
    if (*first > c) *first = c;
    *last = c;
  }
}

// Characters from..to (inclusive) of a row as the builder's last line.
void addRow(CCBlockBuilder& builder, const Cea608Memory& memory, int32_t row, int32_t from, int32_t to) {
  std::wstring text;
  for (int32_t c = from; c <= to; ++c) text.push_back(static_cast<wchar_t>(memory.text[row][c]));
  if (!builder.addLine(text.c_str(), text.size())) return;
  for (int32_t c = from; c <= to; ++c) {
    const Cea608Attribute a = memory.cells[row][c];
    const int32_t background = backgroundIndex(a);
    builder.setCharacter(static_cast<size_t>(c - from), (a & kUnderlineBit) ? 1 : 0, (a & kItalicBit) ? 1 : 0,
                         colour(foregroundIndex(a)), background == kTransparentBackground ? 0 : colour(background));
  }
}

// Whether a flagged row holds anything but spaces.
bool holdsText(const Cea608Memory& memory) {
  for (int32_t row = 0; row < kCea608MemoryRows; ++row) {
    if (!memory.rowUsed[row]) continue;
    int32_t first = 0, last = 0;
    extent(memory, row, &first, &last);
    if (first <= last) return true;
  }
  return false;
}

}  // namespace

CEA608BlocksGenerator::~CEA608BlocksGenerator() {
  if (open_ != nullptr) open_->release();
}

CCBlockImpl* CEA608BlocksGenerator::screenBlock(int32_t duration) const {
  const Cea608Memory& memory = channel_.displayed();
  int32_t a = kCea608MemoryColumns - 1, z = 0, top = -1;
  for (int32_t row = 0; row < kCea608MemoryRows; ++row) {
    if (!memory.rowUsed[row]) continue;
    if (top < 0) top = row;
    int32_t first = 0, last = 0;
    extent(memory, row, &first, &last);
    if (first > last) continue;
    if (first < a) a = first;
    if (last > z) z = last;
  }
  if (top < 0 || z < a) return nullptr;
  CCBlockBuilder builder;
  builder.set(kStyle, pending_->style);
  builder.set(kWindowId, -1);
  builder.set(kAnchorPoint, 0);
  builder.set(kColumn, a);
  builder.set(kRow, top);
  builder.set(kStartFrame, pending_->start);
  builder.set(kDuration, duration);
  builder.set(kJustify, 0);
  for (int32_t row = top; row < kCea608MemoryRows; ++row) {
    if (!memory.rowUsed[row]) continue;
    int32_t end = -1;
    for (int32_t c = a; c <= z; ++c) {
      if (memory.text[row][c] != u' ') end = c;
    }
    if (end >= 0) {
      addRow(builder, memory, row, a, end);
    } else {
      // A flagged row of spaces: the rest of the row, plain.
      const std::wstring rest(static_cast<size_t>(kCea608MemoryColumns - a), L' ');
      builder.addLine(rest.c_str(), rest.size());
    }
  }
  return builder.build();
}

CCBlockImpl* CEA608BlocksGenerator::rollUpBlock(int32_t duration) const {
  const Cea608Memory& memory = channel_.displayed();
  const int32_t row = memory.cursorRow;
  if (row < 0 || row >= kCea608MemoryRows || !memory.rowUsed[row]) return nullptr;
  int32_t a = 0, z = 0;
  extent(memory, row, &a, &z);
  if (a > z) return nullptr;
  CCBlockBuilder builder;
  builder.set(kStyle, pending_->style);
  builder.set(kWindowId, 0);
  builder.set(kAnchorPoint, kRollUpAnchorPoint);
  builder.set(kColumn, a);
  builder.set(kRow, channel_.rollUpBaseRow());
  builder.set(kStartFrame, pending_->start);
  builder.set(kDuration, duration);
  builder.set(kJustify, 0);
  addRow(builder, memory, row, a, z);
  return builder.build();
}

void CEA608BlocksGenerator::onBeforeEdit() {
  // Painting over a caption that popped on ends that caption as it stood;
  // the painted screen is a caption of its own from its first character.
  if (consumers_.empty() || !pending_ || pending_->style != 0 || channel_.mode() != Cea608Channel::kPaintOn) return;
  CCBlockImpl* shown = screenBlock(now_ - pending_->start);
  consumers_.emitAndDrop(shown);
  pending_.reset();
}

void CEA608BlocksGenerator::onAfterEdit() {
  // What an edit that is not a character leaves of that caption stays on
  // the screen: it is the painted caption from here, not a screen without
  // a block until the next character.
  if (consumers_.empty() || pending_ || channel_.mode() != Cea608Channel::kPaintOn) return;
  if (holdsText(channel_.displayed())) pending_ = Pending{now_, Cea608Channel::kPaintOn};
}

void CEA608BlocksGenerator::onChar() {
  if (consumers_.empty() || pending_) return;
  const int32_t mode = channel_.mode();
  if (mode >= 1 && mode <= 4) pending_ = Pending{now_, mode};
}

void CEA608BlocksGenerator::onAfterFlip() {
  if (consumers_.empty()) return;
  for (bool used : channel_.displayed().rowUsed) {
    if (!used) continue;
    pending_ = Pending{now_, channel_.mode()};
    return;
  }
}

void CEA608BlocksGenerator::onBeforeFlip() {
  // A paint-on screen or roll-up lines leave the screen here as on an
  // erase: they end with their text instead of being lost to the caption
  // that pops on over them.
  if ((pending_ && pending_->style != 0) || (!pending_ && open_ != nullptr)) {
    onEraseDisplayed();
    return;
  }
  consumers_.emitAndDrop(open_);
  if (!pending_) return;
  CCBlockImpl* block = screenBlock(now_ - pending_->start);
  if (block == nullptr) return;
  consumers_.emitAndDrop(block);
  pending_.reset();
}

void CEA608BlocksGenerator::onCarriageReturn() {
  consumers_.emitAndDrop(open_);
  if (!pending_ || pending_->style < 2) return;
  CCBlockImpl* block = rollUpBlock(-1);
  if (block == nullptr) return;
  open_ = block;
  pending_.reset();
}

void CEA608BlocksGenerator::onEraseDisplayed() {
  if (pending_) {
    consumers_.emitAndDrop(open_);
    const int32_t duration = now_ - pending_->start;
    CCBlockImpl* block = pending_->style <= 1 ? screenBlock(duration) : rollUpBlock(duration);
    consumers_.emitAndDrop(block);
  } else if (open_ != nullptr) {
    if (open_->getDuration() == -1) {
      CCBlockBuilder builder = CCBlockBuilder::fromBlock(*open_);
      builder.set(kDuration, now_ - open_->getStartFrame());
      if (CCBlockImpl* rebuilt = builder.build()) {
        open_->release();
        open_ = rebuilt;
      }
    }
    consumers_.emitAndDrop(open_);
  }
  pending_.reset();
}

}  // namespace vorlan::ccdecoder
