// The engine's caption block: one caption screen (a pop-on or paint-on
// window's whole text) or one roll-up line, with its position, timing and
// per-character style. A packed little-endian record of 8115 bytes, stored
// and copied whole; fields are read and written through memcpy accessors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>

#include "vorlan/enginecaptions/packed_field.h"
#include <string>
#include <vector>

namespace vorlan::enginecaptions {

inline constexpr int32_t kBlockRows = 15;
inline constexpr int32_t kBlockColumns = 45;
inline constexpr int32_t kBlockCells = kBlockRows * kBlockColumns;

enum BlockStandard : uint8_t { kCea608 = 0, kCea708 = 1 };
enum BlockMode : uint8_t { kPopOn = 0, kPaintOn = 1, kRollUp2 = 2 };
enum BlockJustify : uint8_t { kJustifyLeft = 0, kJustifyRight = 1, kJustifyCentre = 2, kJustifyFull = 3 };

class CaptionBlock {
 public:
  static constexpr size_t kStandard = 0, kChannel = 1, kMode = 2, kAnchorPoint = 3, kVertical = 4,
                          kHorizontal = 5, kStartFrame = 6, kDuration = 10, kJustify = 14, kText = 15,
                          kUnderline = 1365, kItalic = 2040, kForeground = 2715, kBackground = 5415, kSize = 8115;

  CaptionBlock() { bytes_.fill(0); }

  uint8_t standard() const { return bytes_[kStandard]; }
  void setStandard(uint8_t v) { bytes_[kStandard] = v; }
  uint8_t channel() const { return bytes_[kChannel]; }
  void setChannel(uint8_t v) { bytes_[kChannel] = v; }
  uint8_t mode() const { return bytes_[kMode]; }
  void setMode(uint8_t v) { bytes_[kMode] = v; }
  uint8_t anchorPoint() const { return bytes_[kAnchorPoint]; }
  void setAnchorPoint(uint8_t v) { bytes_[kAnchorPoint] = v; }
  uint8_t vertical() const { return bytes_[kVertical]; }
  void setVertical(uint8_t v) { bytes_[kVertical] = v; }
  uint8_t horizontal() const { return bytes_[kHorizontal]; }
  void setHorizontal(uint8_t v) { bytes_[kHorizontal] = v; }
  uint32_t startFrame() const { return get<uint32_t>(kStartFrame); }
  void setStartFrame(uint32_t v) { put(kStartFrame, v); }
  uint32_t duration() const { return get<uint32_t>(kDuration); }
  void setDuration(uint32_t v) { put(kDuration, v); }
  uint8_t justify() const { return bytes_[kJustify]; }
  void setJustify(uint8_t v) { bytes_[kJustify] = v; }

  // Row r, column c; rows end at their first 0 unit.
  char16_t text(int32_t row, int32_t column) const { return get<char16_t>(kText + 2 * cell(row, column)); }
  void setText(int32_t row, int32_t column, char16_t v) { put(kText + 2 * cell(row, column), v); }
  bool underline(int32_t row, int32_t column) const { return bytes_[kUnderline + cell(row, column)] != 0; }
  void setUnderline(int32_t row, int32_t column, bool v) { bytes_[kUnderline + cell(row, column)] = v ? 1 : 0; }
  bool italic(int32_t row, int32_t column) const { return bytes_[kItalic + cell(row, column)] != 0; }
  void setItalic(int32_t row, int32_t column, bool v) { bytes_[kItalic + cell(row, column)] = v ? 1 : 0; }
  uint32_t foreground(int32_t row, int32_t column) const { return get<uint32_t>(kForeground + 4 * cell(row, column)); }
  void setForeground(int32_t row, int32_t column, uint32_t v) { put(kForeground + 4 * cell(row, column), v); }
  uint32_t background(int32_t row, int32_t column) const { return get<uint32_t>(kBackground + 4 * cell(row, column)); }
  void setBackground(int32_t row, int32_t column, uint32_t v) { put(kBackground + 4 * cell(row, column), v); }

  // The row's text up to its first 0 unit (at most 44 units).
  std::u16string rowText(int32_t row) const;
  // Empties every text row (first unit 0 and the rest cleared).
  void clearText();

  bool isRollUp() const { return mode() >= kRollUp2; }
  // On screen at frame f: started, and open (duration 0) or not yet over.
  bool onScreen(uint32_t frame) const;
  // The highest row shown: 0 for roll-up lines, else the last row whose
  // first unit is not 0 (row 0 at least).
  int32_t lastRowShown() const;
  // Characters a paint-on block or the newest roll-up line shows at frame
  // f: two a frame from the start, two at once.
  uint32_t revealedCharacters(uint32_t frame) const;

  const uint8_t* bytes() const { return bytes_.data(); }
  uint8_t* bytes() { return bytes_.data(); }

 private:
  static size_t cell(int32_t row, int32_t column) { return static_cast<size_t>(row * kBlockColumns + column); }
  template <typename T>
  T get(size_t offset) const {
    return loadField<T>(bytes_.data(), offset);
  }
  template <typename T>
  void put(size_t offset, T value) {
    storeField(bytes_.data(), offset, value);
  }

  std::array<uint8_t, kSize> bytes_;
};

static_assert(sizeof(CaptionBlock) == CaptionBlock::kSize);
static_assert(CaptionBlock::kUnderline == CaptionBlock::kText + 2 * kBlockCells);
static_assert(CaptionBlock::kItalic == CaptionBlock::kUnderline + kBlockCells);
static_assert(CaptionBlock::kForeground == CaptionBlock::kItalic + kBlockCells);
static_assert(CaptionBlock::kBackground == CaptionBlock::kForeground + 4 * kBlockCells);
static_assert(CaptionBlock::kSize == CaptionBlock::kBackground + 4 * kBlockCells);

// A deque: a list grows block by block without moving its 8 KB records.
using CaptionBlockList = std::deque<CaptionBlock>;

// The lines of the roll-up window whose newest on-screen line is block
// newest: it and the open roll-up blocks before it, up to its mode in all,
// oldest first.
std::vector<size_t> rollUpStack(const CaptionBlockList& blocks, size_t newest);

// A row cut into runs: maximal stretches of cells whose italic, underline,
// foreground and background equal those of the stretch's first cell.
struct BlockRun {
  int32_t first, length;
};
std::vector<BlockRun> rowRuns(const CaptionBlock& block, int32_t row);

}  // namespace vorlan::enginecaptions
