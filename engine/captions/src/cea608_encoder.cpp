#include "vorlan/enginecaptions/cea608_encoder.h"

#include <algorithm>
#include <memory_resource>

#include "trv/glue/captions.h"

namespace vorlan::enginecaptions {
namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF, kOpaqueBlack = 0xFF000000;
constexpr int32_t kScreenRows = 15, kScreenColumns = 32;
constexpr uint8_t kMaxRollUpRows = 4;

int64_t leadIn(const CaptionBlock& b) { return b.isRollUp() ? 4 : b.mode() == kPaintOn ? 3 : 1; }

struct Entry {
  char16_t character;
  int32_t column;
};

struct Attributes {
  bool italic, underline;
  uint32_t foreground;
  bool operator==(const Attributes&) const = default;
};

Attributes cellAttributes(const CaptionBlock& b, int32_t row, int32_t column) {
  return {b.italic(row, column), b.underline(row, column), b.foreground(row, column)};
}

}  // namespace

bool CEA608Encoder::timingFailure(uint32_t blockIndex, const CaptionBlock& block, int64_t frame, int32_t amount,
                                  uint32_t reason, const CaptionBlock* other) {
  std::fill(report_.bytes().begin(), report_.bytes().end(), 0);
  uint8_t* r = report_.bytes().data();
  storeField<uint32_t>(r, 0, kReportTiming);
  storeField<uint32_t>(r, 4, blockIndex);
  storeField<int64_t>(r, 8, frame);
  storeField<int32_t>(r, 16, amount);
  storeField<uint32_t>(r, 20, reason);
  std::memcpy(r + 24, block.bytes(), CaptionBlock::kSize);
  if (other != nullptr && reason == kOverlap) std::memcpy(r + 8139, other->bytes(), CaptionBlock::kSize);
  if (other != nullptr && reason == kFrameOccupied) std::memcpy(r + 16254, other->bytes(), CaptionBlock::kSize);
  return false;
}

bool CEA608Encoder::rollUpFailure(uint32_t blockIndex, const CaptionBlock& block) {
  std::fill(report_.bytes().begin(), report_.bytes().end(), 0);
  uint8_t* r = report_.bytes().data();
  storeField<uint32_t>(r, 0, kReportNotOnScreen);
  storeField<uint32_t>(r, 4, blockIndex);
  // The rows past the window's most.
  storeField<uint32_t>(r, 12, static_cast<uint32_t>(block.mode() - kMaxRollUpRows));
  std::memcpy(r + 25, block.bytes(), CaptionBlock::kSize);
  return false;
}

bool CEA608Encoder::cellFailure(uint32_t code, uint32_t blockIndex, const CaptionBlock& block, int32_t row,
                                int32_t column, char16_t character) {
  std::fill(report_.bytes().begin(), report_.bytes().end(), 0);
  uint8_t* r = report_.bytes().data();
  storeField<uint32_t>(r, 0, code);
  storeField<uint32_t>(r, 4, blockIndex);
  storeField<uint32_t>(r, 8, static_cast<uint32_t>(row));
  storeField<uint32_t>(r, 12, static_cast<uint32_t>(column));
  storeField<uint16_t>(r, 16, character);
  std::memcpy(r + 18, block.bytes(), CaptionBlock::kSize);
  return false;
}

bool CEA608Encoder::encodeRow(int32_t row, const CaptionBlock& block, uint32_t blockIndex,
                              std::vector<CaptionCommand>& commands) {
  const std::u16string s = block.rowText(row);
  const auto n = static_cast<int32_t>(s.size());
  auto visible = [&](int32_t c) { return s[c] != u' ' || (block.background(row, c) >> 24) != 0; };
  int32_t l = 0, p = n - 1;
  while (l < n && !visible(l)) ++l;
  if (l == n) l = 0;
  else
    while (p > l && !visible(p)) --p;

  const int32_t t = block.isRollUp() ? block.mode() : block.lastRowShown() + 1;
  int32_t o = 0;
  for (int32_t r = 0; r < kBlockRows; ++r) o = std::max(o, static_cast<int32_t>(block.rowText(r).size()));
  const uint8_t anchor = block.anchorPoint();
  int32_t v = block.vertical(), h = block.horizontal();
  if (anchor >= 3 && anchor <= 5) v -= t / 2;
  if (anchor >= 6 && anchor <= 8) v += 1 - t;
  if (anchor <= 8 && anchor % 3 == 1) h -= (o - 1) / 2;
  if (anchor <= 8 && anchor % 3 == 2) h -= o - 1;
  int32_t w = l + h;
  if (block.justify() == kJustifyRight) w += o - n;
  if (block.justify() == kJustifyCentre) w += (o - n) / 2;
  const int32_t screenRow = v + (block.isRollUp() ? t - 1 : row);

  if (v < 0 || v + t - 1 >= kScreenRows || screenRow >= kScreenRows || h < 0 || h + p >= kScreenColumns) {
    std::fill(report_.bytes().begin(), report_.bytes().end(), 0);
    uint8_t* r = report_.bytes().data();
    storeField<uint32_t>(r, 0, kReportNotOnScreen);
    storeField<uint32_t>(r, 4, blockIndex);
    storeField<uint32_t>(r, 8, static_cast<uint32_t>(v < 0 ? -v : 0));
    storeField<uint32_t>(r, 12, static_cast<uint32_t>(std::max({t + v - kScreenRows, screenRow - 14, 0})));
    storeField<uint32_t>(r, 16, static_cast<uint32_t>(h < 0 ? -h : 0));
    storeField<uint32_t>(r, 20, static_cast<uint32_t>(h + p >= kScreenColumns ? h + p - 31 : 0));
    std::memcpy(r + 25, block.bytes(), CaptionBlock::kSize);
    return false;
  }

  std::vector<Entry> entries;
  for (int32_t c = l; c <= p; ++c) {
    if (const char16_t fallback = trv::cea608FallbackChar(s[c]); fallback != 0) entries.push_back({fallback, c});
    entries.push_back({s[c], c});
  }

  auto make = [&](uint32_t type) {
    CaptionCommand c;
    c.setChannel(channel_);
    c.setBlockIndex(blockIndex);
    c.setType(type);
    return c;
  };
  const auto R = static_cast<uint8_t>(screenRow);
  size_t next = 0;
  bool skippedFirst = false;
  Attributes current{};
  int32_t used = w;
  const Attributes first = entries.empty() ? Attributes{false, false, kWhite}
                                           : cellAttributes(block, row, entries[0].column);
  // A colour preamble has no black: black text takes the mid-row code.
  if (w >= 4 || entries.empty() || (!first.italic && (first.foreground == kWhite || first.foreground == kOpaqueBlack))) {
    if (w > 0 && !entries.empty() && entries[0].character == u' ' &&
        (first.italic || first.underline || first.foreground != kWhite)) {
      skippedFirst = true;
      next = 1;
      used = w - 1;
    }
    CaptionCommand pac = make(kIndentPreamble);
    pac.setU8(18, R);
    pac.setU8(19, static_cast<uint8_t>(4 * (used / 4)));
    pac.setU8(20, first.underline ? 1 : 0);
    commands.push_back(pac);
    current = {false, first.underline, kWhite};
  } else {
    CaptionCommand pac = make(kColourPreamble);
    pac.setU8(18, R);
    pac.setU8(19, first.italic ? 1 : 0);
    pac.setU8(20, first.underline ? 1 : 0);
    pac.setU32(21, first.foreground);
    commands.push_back(pac);
    current = first;
  }
  uint32_t background = kOpaqueBlack;
  if (used % 4 != 0) {
    CaptionCommand tab = make(kTabOffset);
    tab.setU8(18, static_cast<uint8_t>(used % 4));
    commands.push_back(tab);
  }

  char16_t lastSpecial = 0;
  for (size_t i = next; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const Attributes cell = cellAttributes(block, row, e.column);
    if (!(cell == current)) {
      if (cell.italic && cell.foreground != kWhite) {
        return cellFailure(kReportItalicColour, blockIndex, block, row, e.column, e.character);
      }
      CaptionCommand mid = make(kMidRowCode);
      mid.setU8(18, cell.italic ? 1 : 0);
      mid.setU8(19, cell.underline ? 1 : 0);
      mid.setU32(20, cell.foreground);
      commands.push_back(mid);
      current = cell;
      lastSpecial = 0;
      if (!(skippedFirst && i == next)) commands.push_back(make(kBackspace));
    }
    if (block.background(row, e.column) != background) {
      background = block.background(row, e.column);
      CaptionCommand attribute = make(kBackgroundAttribute);
      attribute.setU32(18, background);
      commands.push_back(attribute);
      commands.push_back(make(kBackspace));
      lastSpecial = 0;
    }
    if (!trv::findCea608Code(e.character)) return cellFailure(kReportNoCode, blockIndex, block, row, e.column, e.character);
    CaptionCommand text = make(kCharacters);
    text.setU16(18, e.character);
    const bool basic = trv::isCea608BasicChar(e.character);
    if (i + 1 < entries.size() && basic && trv::isCea608BasicChar(entries[i + 1].character) &&
        cellAttributes(block, row, entries[i + 1].column) == current &&
        block.background(row, entries[i + 1].column) == background) {
      text.setU16(20, entries[++i].character);
    } else if (!basic && e.character == lastSpecial) {
      commands.push_back(text);
    }
    if (!basic) lastSpecial = e.character;
    commands.push_back(text);
  }
  return true;
}

bool CEA608Encoder::encodeBlocks(uint8_t channel, int64_t frameCount, const CaptionBlockList& blocks,
                                 std::map<uint32_t, CaptionCommand>& stream) {
  stream.clear();
  channel_ = channel;
  // The plan's nodes come from one arena, let go of at once.
  std::pmr::monotonic_buffer_resource arena;
  std::pmr::map<int64_t, CaptionCommand> plan(&arena);
  auto make = [&](uint32_t type, size_t index) {
    CaptionCommand c;
    c.setChannel(channel_);
    c.setBlockIndex(static_cast<uint32_t>(index));
    c.setType(type);
    return c;
  };
  if (blocks.empty()) return true;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const CaptionBlock& b = blocks[i];
    // A roll-up window holds 2, 3 or 4 rows: a block of more would go out
    // without its roll-up code, and its lines would not show.
    if (b.mode() > kMaxRollUpRows) return rollUpFailure(static_cast<uint32_t>(i), b);
    if (i > 0) {
      const CaptionBlock& previous = blocks[i - 1];
      const int64_t previousEnd = int64_t{previous.startFrame()} + previous.duration();
      if (previous.duration() != 0 && b.startFrame() < previousEnd) {
        return timingFailure(static_cast<uint32_t>(i), b, b.startFrame(),
                             static_cast<int32_t>(previousEnd - b.startFrame()), kOverlap, &previous);
      }
    }
    if (b.mode() == kPopOn) plan[b.startFrame()] = make(kEndOfCaption, i);
  }
  plan[blocks[0].startFrame() - leadIn(blocks[0])] = make(kEraseDisplayedMemory, 0);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const CaptionBlock& b = blocks[i];
    const bool last = i + 1 == blocks.size();
    if (b.duration() != 0) {
      int64_t end = int64_t{b.startFrame()} + b.duration();
      if (plan.count(end) != 0 && !last) end = blocks[i + 1].startFrame() - leadIn(blocks[i + 1]);
      plan[end] = make(kEraseDisplayedMemory, i);
    } else if (!last && !blocks[i + 1].isRollUp()) {
      plan[blocks[i + 1].startFrame() - leadIn(blocks[i + 1])] = make(kEraseDisplayedMemory, i);
    }
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    const CaptionBlock& b = blocks[i];
    const auto index = static_cast<uint32_t>(i);
    std::vector<CaptionCommand> commands;
    if (b.isRollUp()) {
      CaptionCommand rollUp = make(kRollUp, i);
      rollUp.setU8(18, b.mode());
      commands.push_back(rollUp);
      commands.push_back(make(kCarriageReturn, i));
      if (!encodeRow(0, b, index, commands)) return false;
    } else {
      commands.push_back(make(b.mode() == kPaintOn ? kResumeDirectCaptioning : kResumeCaptionLoading, i));
      for (int32_t r = 0; r < kBlockRows; ++r) {
        if (b.text(r, 0) != 0 && !encodeRow(r, b, index, commands)) return false;
      }
    }
    if (b.mode() == kPopOn) {
      // Backwards from the frame before the start, past erasures; the
      // iterator stays at the first entry at or after frame.
      int64_t frame = int64_t{b.startFrame()} - 1;
      auto at = plan.lower_bound(frame);
      const auto occupied = [&] { return at != plan.end() && at->first == frame; };
      const auto back = [&] {
        --frame;
        if (at != plan.begin() && std::prev(at)->first == frame) --at;
      };
      for (size_t k = commands.size(); k-- > 0; back()) {
        while (occupied() && at->second.type() == kEraseDisplayedMemory) back();
        if (occupied()) {
          return timingFailure(index, b, frame, static_cast<int32_t>(k + 1), kOverlap,
                               &blocks[at->second.blockIndex()]);
        }
        at = plan.emplace_hint(at, frame, commands[k]);
      }
    } else {
      const int64_t base = int64_t{b.startFrame()} - (b.isRollUp() ? 3 : 2);
      auto at = plan.lower_bound(base);
      for (size_t k = 0; k < commands.size(); ++k) {
        const int64_t frame = base + static_cast<int64_t>(k);
        while (at != plan.end() && at->first < frame) ++at;
        if (at != plan.end() && at->first == frame) {
          return timingFailure(index, b, frame, static_cast<int32_t>(commands.size() - k), kFrameOccupied,
                               &blocks[at->second.blockIndex()]);
        }
        at = plan.emplace_hint(at, frame, commands[k]);
      }
    }
  }
  if (plan.count(0) == 0) plan[0] = make(kEraseDisplayedMemory, 0);
  // The plan is in frame order: a command before frame 0 comes first, and
  // the first one past the end follows every one within it.
  const auto ownerOf = [&](const CaptionCommand& c) -> const CaptionBlock& {
    return blocks[std::min<size_t>(c.blockIndex(), blocks.size() - 1)];
  };
  if (const auto& [frame, command] = *plan.begin(); frame < 0)
    return timingFailure(command.blockIndex(), ownerOf(command), frame, static_cast<int32_t>(-frame), kBeforeStart,
                         nullptr);
  if (auto late = plan.upper_bound(frameCount); late != plan.end()) {
    return timingFailure(late->second.blockIndex(), ownerOf(late->second), late->first,
                         static_cast<int32_t>(late->first - frameCount), kAfterEnd, nullptr);
  }
  // In ascending order: each goes in at the stream's end.
  for (auto& [frame, command] : plan) {
    command.setFrame(frame);
    stream.emplace_hint(stream.end(), static_cast<uint32_t>(frame), command);
  }
  return true;
}

}  // namespace vorlan::enginecaptions
