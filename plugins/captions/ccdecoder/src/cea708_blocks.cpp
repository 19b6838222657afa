#include "cea708_blocks.h"

#include "trv/glue/captions.h"

namespace vorlan::ccdecoder {

namespace {

// Block positions of a window's anchor: 42 columns across, 15 rows down,
// the whole cells of the anchor's fraction of the picture (worked out in
// whole numbers: 70 of 75 rows down is row 14, not 13.99).
constexpr int32_t kBlockColumns = 42, kBlockRows = 15;
constexpr uint32_t kOpaque = 0xFF000000;
constexpr int32_t kTransparent = 3;

bool holdsText(const ServiceWindow& w, int32_t storedRow) {
  const std::u16string& text = w.text[storedRow];
  for (int32_t c = 0; c < w.columns && c < static_cast<int32_t>(text.size()); ++c) {
    if (text[c] != u' ') return true;
  }
  return false;
}

bool anyText(const ServiceWindow& w) {
  for (int32_t row = 0; row < w.rows; ++row) {
    if (holdsText(w, row)) return true;
  }
  return false;
}

// A stored row, all its columns, as the builder's last line.
void addRow(CCBlockBuilder& builder, const ServiceWindow& w, int32_t storedRow) {
  const std::u16string& text = w.text[storedRow];
  const std::wstring line(text.begin(), text.end());
  if (!builder.addLine(line.c_str(), line.size())) return;
  const std::vector<PenAttributes>& cells = w.cells[storedRow];
  for (size_t c = 0; c < cells.size() && c < line.size(); ++c) {
    const PenAttributes& pen = cells[c];
    const uint32_t foreground = kOpaque | static_cast<uint32_t>(trv::cea708ColorToRGB(pen.foreground()));
    const uint32_t background = pen.backgroundOpacity() == kTransparent
                                    ? 0
                                    : kOpaque | static_cast<uint32_t>(trv::cea708ColorToRGB(pen.background()));
    builder.setCharacter(c, pen.underline() ? 1 : 0, pen.italic() ? 1 : 0, foreground, background);
  }
}

}  // namespace

CEA708BlocksGenerator::~CEA708BlocksGenerator() {
  for (WindowState& state : windows_) {
    if (state.open != nullptr) state.open->release();
  }
}

CCBlockImpl* CEA708BlocksGenerator::build(const ServiceWindow& w, int32_t id, bool rollUp, int32_t start,
                                          int32_t duration) const {
  if (w.rows <= 0) return nullptr;
  if (rollUp ? !holdsText(w, w.currentRow()) : !anyText(w)) return nullptr;
  CCBlockBuilder builder;
  builder.set(kAnchorPoint, w.anchorPoint);
  builder.set(kColumn, w.anchorHorizontalValue * kBlockColumns / w.horizontalDivisor);
  builder.set(kRow, w.anchorVerticalValue * kBlockRows / w.verticalDivisor);
  builder.set(kStartFrame, start);
  builder.set(kDuration, duration);
  builder.set(kJustify, w.attributes.justify());
  if (rollUp) {
    builder.set(kStyle, w.rows);
    builder.set(kWindowId, id);
    addRow(builder, w, w.currentRow());
  } else {
    builder.set(kStyle, windows_[id].pending->shown ? 0 : 1);
    builder.set(kWindowId, -1);
    for (int32_t r = 0; r < w.rows; ++r) addRow(builder, w, w.storedRow(r));
  }
  return builder.build();
}

void CEA708BlocksGenerator::onChar() {
  const int32_t id = service_.currentWindowIndex();
  if (consumers_.empty() || id < 0) return;
  const ServiceWindow& w = service_.window(id);
  if (w.defined && w.visible && !windows_[id].pending) windows_[id].pending = Pending{now_, false};
}

void CEA708BlocksGenerator::onWindowShown(int32_t id) {
  const ServiceWindow& w = service_.window(id);
  if (consumers_.empty() || !w.defined || w.visible) return;
  if (anyText(w)) {
    windows_[id].pending = Pending{now_, true};
  } else {
    windows_[id].pending.reset();
  }
}

void CEA708BlocksGenerator::onCarriageReturn() {
  const int32_t id = service_.currentWindowIndex();
  if (consumers_.empty() || id < 0) return;
  const ServiceWindow& w = service_.window(id);
  if (w.penRow + 1 != w.rows) return;
  WindowState& state = windows_[id];
  state.scrolled = true;
  if (w.defined && w.visible && state.pending && holdsText(w, w.currentRow())) {
    CCBlockImpl* line = build(w, id, true, state.pending->start, -1);
    consumers_.emitAndDrop(state.open);
    state.open = line;
  }
  state.pending.reset();
}

void CEA708BlocksGenerator::onWindowRemoved(int32_t id) {
  if (consumers_.empty()) return;
  const ServiceWindow& w = service_.window(id);
  WindowState& state = windows_[id];
  if (w.defined && w.visible && state.pending) {
    consumers_.emitAndDrop(state.open);
    CCBlockImpl* block = build(w, id, state.scrolled, state.pending->start, now_ - state.pending->start);
    consumers_.emitAndDrop(block);
  } else if (state.open != nullptr) {
    CCBlockBuilder builder = CCBlockBuilder::fromBlock(*state.open);
    builder.set(kDuration, now_ - state.open->getStartFrame());
    CCBlockImpl* rebuilt = builder.build();
    consumers_.emitAndDrop(rebuilt);
  }
  state.pending.reset();
  state.scrolled = false;
  if (state.open != nullptr) {
    state.open->release();
    state.open = nullptr;
  }
}

}  // namespace vorlan::ccdecoder
