#include "vorlan/enginecaptions/cea708_encoder.h"

#include <algorithm>

#include "vorlan/captions/cea708_commands.h"

namespace vorlan::enginecaptions {
namespace {

constexpr uint8_t kWindows = 8;
constexpr uint8_t kMaxPosition = 99, kMaxAnchorPoint = 8;
constexpr uint32_t kPenWhite = 0xFFAAAAAA, kPenBlack = 0xFF000000;
constexpr uint8_t kSolid = 0, kTransparent = 3;
constexpr uint8_t kPopOnWindowStyle = 2, kVisibleWindowStyle = 1, kPenStyle = 1;
constexpr uint8_t kScrollBottomToTop = 3, kScrollTopToBottom = 2;
constexpr uint8_t kRollUpColumns = 32;
// The widest window a CEA-708 decoder shows: a 16:9 screen's columns.
constexpr size_t kMostColumns = 42;

// The pen state the text commands change as they go.
struct Pen {
  bool italic = false, underline = false;
  uint32_t foreground = kPenWhite, background = kPenBlack;
};

uint8_t alpha(uint32_t argb) { return static_cast<uint8_t>(argb >> 24); }
uint8_t opacity(uint32_t argb) { return alpha(argb) == 0 ? kTransparent : kSolid; }

CaptionCommand serviceCommand(uint8_t service, uint32_t index, uint32_t type) {
  CaptionCommand c;
  c.setStandard(1);
  c.setChannel(service);
  c.setBlockIndex(index);
  c.setType(type);
  return c;
}

PlannedCommand windowsCommand(uint8_t service, uint32_t index, uint32_t type, uint8_t flags) {
  CaptionCommand c = serviceCommand(service, index, type);
  for (uint8_t i = 0; i < kWindows; ++i)
    if ((flags >> i & 1) != 0) c.setU8(CaptionCommand::kParams + i, 1);
  return planCommand(c);
}

// The rows and columns a window needs for the text planned into it.
struct WindowSize {
  uint8_t rows = 1, columns = 1;
};

class BlockPlanner {
 public:
  BlockPlanner(const CaptionBlock& block, uint32_t index) : block_(block), index_(index) {}

  CaptionCommand command(uint32_t type) const { return serviceCommand(block_.channel(), index_, type); }
  PlannedCommand planned(uint32_t type) const { return planCommand(command(type)); }

  PlannedCommand windows(uint32_t type, uint8_t flags) const {
    return windowsCommand(block_.channel(), index_, type, flags);
  }

  PlannedCommand currentWindow(uint8_t window) const {
    CaptionCommand c = command(kSetCurrentWindow);
    c.setU8(18, window);
    return planCommand(c);
  }

  PlannedCommand defineWindow(uint8_t window, uint8_t visible, uint8_t style, WindowSize size) const {
    CaptionCommand c = command(kDefineWindow);
    c.setU8(18, window);
    c.setU8(20, 1);
    c.setU8(21, 1);
    c.setU8(22, size.rows);
    c.setU8(23, size.columns);
    c.setU8(24, visible);
    c.setU8(25, 1);
    c.setU8(26, block_.anchorPoint());
    c.setU8(27, block_.vertical());
    c.setU8(28, block_.horizontal());
    c.setU8(29, style);
    c.setU8(30, kPenStyle);
    return planCommand(c);
  }

  PlannedCommand windowAttributes(uint8_t scroll) const {
    CaptionCommand c = command(kSetWindowAttributes);
    c.setU8(19, kTransparent);
    c.setU8(22, block_.justify());
    c.setU8(23, scroll);
    c.setU8(26, 1);
    return planCommand(c);
  }

  // Characters are most of the commands: their bytes are written at once,
  // in place (a copy of a record just written byte by byte would wait for
  // the bytes).
  void character(char16_t ch, FrameCommands::List& out) const {
    PlannedCommand& c = out.emplace_back();
    c.size = static_cast<uint8_t>(captions::cea708::writeCharacter(ch, c.bytes));
    c.service = block_.channel();
    c.type = kCharacters;
    c.blockIndex = index_;
  }

  // Appends the commands of row r written at penRow; with carriageReturn a
  // carriage return follows the row's first pen location. Answers the row's
  // length in units.
  int32_t text(int32_t r, uint8_t penRow, bool carriageReturn, FrameCommands::List& out) {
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
        CaptionCommand c = command(kSetPenLocation);
        c.setU8(18, static_cast<uint8_t>(column));
        c.setU8(19, penRow);
        out.push_back(planCommand(c));
        if (carriageReturn) out.push_back(planned(kCarriageReturn));
        carriageReturn = false;
        runStart = false;
      }
      const bool italic = block_.italic(r, column), underline = block_.underline(r, column);
      if (italic != pen_.italic || underline != pen_.underline) {
        CaptionCommand c = command(kSetPenAttributes);
        c.setU8(18, 1);
        c.setU8(19, 1);
        c.setU8(23, underline ? 1 : 0);
        c.setU8(24, italic ? 1 : 0);
        out.push_back(planCommand(c));
        pen_.italic = italic;
        pen_.underline = underline;
      }
      if (fg != pen_.foreground || bg != pen_.background) {
        CaptionCommand c = command(kSetPenColor);
        c.setU32(18, fg);
        c.setU8(22, opacity(fg));
        c.setU32(23, bg);
        c.setU8(27, opacity(bg));
        out.push_back(planCommand(c));
        pen_.foreground = fg;
        pen_.background = bg;
      }
      character(ch, out);
    }
    return column;
  }

  // Rows 0 to 14 appended to out; answers the window they need.
  WindowSize rows(FrameCommands::List& out) {
    int32_t lastRow = 0, longest = 0;
    for (int32_t r = 0; r < kBlockRows; ++r) {
      const int32_t length = text(r, static_cast<uint8_t>(r), false, out);
      if (length > 0) lastRow = r;
      longest = std::max(longest, length);
    }
    // A window holds at least one column.
    return {static_cast<uint8_t>(lastRow + 1), static_cast<uint8_t>(std::max(longest, 1))};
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
  FrameCommands& entry = plan_[start];
  entry.services.insert(block.channel());
  if (block.vertical() > kMaxPosition || block.horizontal() > kMaxPosition || block.anchorPoint() > kMaxAnchorPoint)
    return offScreen(report, block, i);
  BlockPlanner planner(block, i);
  const uint8_t flag = static_cast<uint8_t>(1 << window_);
  if (block.mode() == kPopOn) {
    // Made aside and moved in whole: the frame's list grows once a block.
    // The window's definition, first, is made once its text is planned.
    scratch_.assign(2, PlannedCommand{});
    const WindowSize size = planner.rows(scratch_);
    scratch_[0] = planner.defineWindow(window_, 0, kPopOnWindowStyle, size);
    scratch_[1] = planner.windowAttributes(kScrollBottomToTop);
    entry.leadCommands.insert(entry.leadCommands.end(), scratch_.begin(), scratch_.end());
    entry.timedCommands.push_back(planner.windows(kDisplayWindows, flag));
  } else if (block.mode() == kPaintOn) {
    // The window is the caption's own and still empty: its definition may
    // go ahead, so that the first characters fit into the start frame
    // even where a frame carries few bytes (59.94). The text may follow
    // other windows' definitions: it names its window.
    scratch_.clear();
    scratch_.push_back(planner.currentWindow(window_));
    const WindowSize size = planner.rows(scratch_);
    entry.leadCommands.push_back(planner.defineWindow(window_, 1, kVisibleWindowStyle, size));
    entry.leadCommands.push_back(planner.windowAttributes(kScrollTopToBottom));
    entry.timedCommands.push_back(planner.windows(kClearWindows, flag));
    entry.trailCommands.insert(entry.trailCommands.end(), scratch_.begin(), scratch_.end());
  } else if (block.mode() <= 4) {
    // A line longer than the window's 32 columns widens it, to the longest
    // line it has shown (up to a 16:9 screen's 42): the characters past the
    // window's last column would be lost.
    const auto longest = static_cast<uint8_t>(std::min(block.rowText(0).size(), kMostColumns));
    rollUpColumns_ = std::max({rollUpColumns_, kRollUpColumns, longest});
    entry.leadCommands.push_back(planner.defineWindow(window_, 1, kVisibleWindowStyle, {block.mode(), rollUpColumns_}));
    entry.leadCommands.push_back(planner.windowAttributes(kScrollTopToBottom));
    entry.trailCommands.push_back(planner.currentWindow(window_));
    planner.text(0, static_cast<uint8_t>(block.mode() - 1), true, entry.trailCommands);
  }
  if (block.duration() != 0) {
    const uint32_t end = start + block.duration();
    FrameCommands& last = plan_[end];
    last.timedCommands.push_back(planner.windows(kDeleteWindows, flag));
    last.services.insert(block.channel());
  }
  // A pop-on or paint-on caption keeps its window to itself: the next
  // block's commands, sent ahead of its frame, would otherwise redefine a
  // window still on the screen. So does a roll-up line with an end: the
  // deletion of its window at that end would take with it the window of a
  // caption that follows, defined ahead of it, and that caption would never
  // show. Open roll-up lines share one window and scroll in it.
  if (block.mode() == kPopOn || block.mode() == kPaintOn || block.duration() != 0) {
    window_ = static_cast<uint8_t>((window_ + 1) % kWindows);
    rollUpColumns_ = 0;
  }
  return true;
}

void CEA708BlockEncoder::finish() {
  if (index_ == 0) return;
  FrameCommands& first = plan_[0];
  if (first.services.insert(service_)) first.timedCommands.push_back(windowsCommand(service_, 0, kClearWindows, 0xFF));
}

bool CEA708Encoder::encode(CaptionErrorReport& report, const CaptionBlockList& blocks, CaptionPlan& plan) {
  CEA708BlockEncoder encoder(plan);
  for (const CaptionBlock& block : blocks)
    if (!encoder.add(report, block)) return false;
  encoder.finish();
  return true;
}

}  // namespace vorlan::enginecaptions
