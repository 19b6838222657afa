#include "vorlan/enginecaptions/cea708_encoder.h"

#include <algorithm>
#include <iterator>

namespace vorlan::enginecaptions {
namespace {

constexpr uint8_t kWindows = 8;
constexpr uint8_t kMaxPosition = 99, kMaxAnchorPoint = 8;
constexpr uint32_t kPenWhite = 0xFFAAAAAA, kPenBlack = 0xFF000000;
constexpr uint8_t kSolid = 0, kTransparent = 3;
constexpr uint8_t kPopOnWindowStyle = 2, kVisibleWindowStyle = 1, kPenStyle = 1;
constexpr uint8_t kScrollBottomToTop = 3, kScrollTopToBottom = 2;
constexpr uint8_t kRollUpColumns = 32;

// The pen state the text commands change as they go.
struct Pen {
  bool italic = false, underline = false;
  uint32_t foreground = kPenWhite, background = kPenBlack;
};

uint8_t alpha(uint32_t argb) { return static_cast<uint8_t>(argb >> 24); }
uint8_t opacity(uint32_t argb) { return alpha(argb) == 0 ? kTransparent : kSolid; }

CaptionCommand serviceCommand(uint8_t service, uint32_t index, uint32_t frame, uint32_t type) {
  CaptionCommand c;
  c.setStandard(1);
  c.setChannel(service);
  c.setFrame(frame);
  c.setBlockIndex(index);
  c.setType(type);
  return c;
}

CaptionCommand windowsCommand(uint8_t service, uint32_t index, uint32_t frame, uint32_t type, uint8_t flags) {
  CaptionCommand c = serviceCommand(service, index, frame, type);
  for (uint8_t i = 0; i < kWindows; ++i)
    if ((flags >> i & 1) != 0) c.setU8(CaptionCommand::kParams + i, 1);
  return c;
}

class BlockPlanner {
 public:
  BlockPlanner(const CaptionBlock& block, uint32_t index) : block_(block), index_(index) {}

  CaptionCommand command(uint32_t frame, uint32_t type) const {
    return serviceCommand(block_.channel(), index_, frame, type);
  }

  CaptionCommand windows(uint32_t frame, uint32_t type, uint8_t flags) const {
    return windowsCommand(block_.channel(), index_, frame, type, flags);
  }

  CaptionCommand currentWindow(uint32_t frame, uint8_t window) const {
    CaptionCommand c = command(frame, kSetCurrentWindow);
    c.setU8(18, window);
    return c;
  }

  CaptionCommand defineWindow(uint32_t frame, uint8_t window, uint8_t visible, uint8_t style) const {
    CaptionCommand c = command(frame, kDefineWindow);
    c.setU8(18, window);
    c.setU8(20, 1);
    c.setU8(21, 1);
    c.setU8(24, visible);
    c.setU8(25, 1);
    c.setU8(26, block_.anchorPoint());
    c.setU8(27, block_.vertical());
    c.setU8(28, block_.horizontal());
    c.setU8(29, style);
    c.setU8(30, kPenStyle);
    return c;
  }

  CaptionCommand windowAttributes(uint32_t frame, uint8_t scroll) const {
    CaptionCommand c = command(frame, kSetWindowAttributes);
    c.setU8(19, kTransparent);
    c.setU8(22, block_.justify());
    c.setU8(23, scroll);
    c.setU8(26, 1);
    return c;
  }

  // Appends the commands of row r written at penRow; with carriageReturn a
  // carriage return follows the row's first pen location. Answers the row's
  // length in units.
  int32_t text(uint32_t frame, int32_t r, uint8_t penRow, bool carriageReturn, std::vector<CaptionCommand>& out) {
    bool runStart = true;
    int32_t column = 0;
    for (; column < kBlockColumns - 1 && block_.text(r, column) != 0; ++column) {
      const char16_t ch = block_.text(r, column);
      const uint32_t fg = block_.foreground(r, column), bg = block_.background(r, column);
      if (ch == u' ' && alpha(bg) == 0) {
        runStart = true;
        continue;
      }
      if (runStart) {
        CaptionCommand c = command(frame, kSetPenLocation);
        c.setU8(18, static_cast<uint8_t>(column));
        c.setU8(19, penRow);
        out.push_back(c);
        if (carriageReturn) out.push_back(command(frame, kCarriageReturn));
        carriageReturn = false;
        runStart = false;
      }
      const bool italic = block_.italic(r, column), underline = block_.underline(r, column);
      if (italic != pen_.italic || underline != pen_.underline) {
        CaptionCommand c = command(frame, kSetPenAttributes);
        c.setU8(18, 1);
        c.setU8(19, 1);
        c.setU8(23, underline ? 1 : 0);
        c.setU8(24, italic ? 1 : 0);
        out.push_back(c);
        pen_.italic = italic;
        pen_.underline = underline;
      }
      if (fg != pen_.foreground || bg != pen_.background) {
        CaptionCommand c = command(frame, kSetPenColor);
        c.setU32(18, fg);
        c.setU8(22, opacity(fg));
        c.setU32(23, bg);
        c.setU8(27, opacity(bg));
        out.push_back(c);
        pen_.foreground = fg;
        pen_.background = bg;
      }
      CaptionCommand c = command(frame, kCharacters);
      c.setU16(18, ch);
      out.push_back(c);
    }
    return column;
  }

  // Rows 0 to 14 after define (the define window command in out), whose
  // row and column counts the text then sets.
  void rows(uint32_t frame, std::vector<CaptionCommand>& out, size_t define) {
    int32_t lastRow = 0, longest = 0;
    for (int32_t r = 0; r < kBlockRows; ++r) {
      const int32_t length = text(frame, r, static_cast<uint8_t>(r), false, out);
      if (length > 0) lastRow = r;
      longest = std::max(longest, length);
    }
    out[define].setU8(22, static_cast<uint8_t>(lastRow + 1));
    // A window holds at least one column.
    out[define].setU8(23, static_cast<uint8_t>(std::max(longest, 1)));
  }

 private:
  const CaptionBlock& block_;
  uint32_t index_;
  Pen pen_;
};

bool offScreen(CaptionErrorReport& report, const CaptionBlock& block, uint32_t index) {
  uint8_t* r = report.start(kReportNotOnScreen);
  storeField<uint32_t>(r, 4, index);
  storeField<uint32_t>(r, 12, block.vertical() > kMaxPosition ? block.vertical() - kMaxPosition : 0u);
  storeField<uint32_t>(r, 20, block.horizontal() > kMaxPosition ? block.horizontal() - kMaxPosition : 0u);
  r[24] = block.anchorPoint() > kMaxAnchorPoint ? 1 : 0;
  std::copy(block.bytes(), block.bytes() + CaptionBlock::kSize, r + 25);
  return false;
}

}  // namespace

bool CEA708BlockEncoder::add(CaptionErrorReport& report, const CaptionBlock& block) {
  const uint32_t i = index_++;
  if (i == 0) service_ = block.channel();
  const uint32_t start = block.startFrame();
  FrameCommands& entry = frame(start);
  entry.services.insert(block.channel());
  if (block.vertical() > kMaxPosition || block.horizontal() > kMaxPosition || block.anchorPoint() > kMaxAnchorPoint)
    return offScreen(report, block, i);
  BlockPlanner planner(block, i);
  const uint8_t flag = static_cast<uint8_t>(1 << window_);
  if (block.mode() == kPopOn) {
    // Made aside and moved in whole: the frame's list grows once a block.
    scratch_.clear();
    scratch_.push_back(planner.defineWindow(start, window_, 0, kPopOnWindowStyle));
    scratch_.push_back(planner.windowAttributes(start, kScrollBottomToTop));
    planner.rows(start, scratch_, 0);
    entry.leadCommands.insert(entry.leadCommands.end(), scratch_.begin(), scratch_.end());
    entry.timedCommands.push_back(planner.windows(start, kDisplayWindows, flag));
  } else if (block.mode() == kPaintOn) {
    // The window is the caption's own and still empty: its definition may
    // go ahead, so that the first characters fit into the start frame
    // even where a frame carries few bytes (59.94).
    entry.leadCommands.push_back(planner.defineWindow(start, window_, 1, kVisibleWindowStyle));
    const size_t define = entry.leadCommands.size() - 1;
    entry.leadCommands.push_back(planner.windowAttributes(start, kScrollTopToBottom));
    entry.timedCommands.push_back(planner.windows(start, kClearWindows, flag));
    // The text may follow other windows' definitions: it names its window.
    scratch_.clear();
    scratch_.push_back(entry.leadCommands[define]);
    scratch_.push_back(planner.currentWindow(start, window_));
    planner.rows(start, scratch_, 0);
    entry.leadCommands[define] = scratch_.front();
    entry.trailCommands.insert(entry.trailCommands.end(), scratch_.begin() + 1, scratch_.end());
  } else if (block.mode() <= 4) {
    CaptionCommand define = planner.defineWindow(start, window_, 1, kVisibleWindowStyle);
    define.setU8(22, block.mode());
    define.setU8(23, kRollUpColumns);
    entry.leadCommands.push_back(define);
    entry.leadCommands.push_back(planner.windowAttributes(start, kScrollTopToBottom));
    entry.trailCommands.push_back(planner.currentWindow(start, window_));
    planner.text(start, 0, static_cast<uint8_t>(block.mode() - 1), true, entry.trailCommands);
  }
  if (block.duration() != 0) {
    const uint32_t end = start + block.duration();
    FrameCommands& last = frame(end);
    last.timedCommands.push_back(planner.windows(end, kDeleteWindows, flag));
    last.services.insert(block.channel());
  }
  // A pop-on or paint-on caption keeps its window to itself: the next
  // block's commands, sent ahead of its frame, would otherwise redefine a
  // window still on the screen.
  if (block.mode() == kPopOn || block.mode() == kPaintOn) window_ = static_cast<uint8_t>((window_ + 1) % kWindows);
  return true;
}

FrameCommands& CEA708BlockEncoder::frame(uint32_t frame) {
  // Blocks come in start order, and their frames mostly ascend: the entry
  // after the last one asked for is where the next one lies, as a rule.
  next_ = std::next(plan_.try_emplace(next_, frame));
  return std::prev(next_)->second;
}

void CEA708BlockEncoder::finish() {
  if (index_ == 0) return;
  FrameCommands& first = plan_[0];
  if (first.services.insert(service_).second)
    first.timedCommands.push_back(windowsCommand(service_, 0, 0, kClearWindows, 0xFF));
}

bool CEA708Encoder::encode(CaptionErrorReport& report, const CaptionBlockList& blocks, CaptionPlan& plan) {
  CEA708BlockEncoder encoder(plan);
  for (const CaptionBlock& block : blocks)
    if (!encoder.add(report, block)) return false;
  encoder.finish();
  return true;
}

}  // namespace vorlan::enginecaptions
