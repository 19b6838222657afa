// A caption as it stood on screen, as the decoder hands it to block
// consumers: its header values and styled lines, and the builder that
// assembles one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "trv/captions.h"
#include "trv/glue/ref_counted.h"

namespace vorlan::ccdecoder {

// Header values in the order the block reads them.
enum BlockField : int32_t { kStyle, kWindowId, kAnchorPoint, kColumn, kRow, kStartFrame, kDuration, kJustify };
using BlockHeader = std::array<int32_t, 8>;

struct BlockLine {
  std::wstring text;
  std::vector<uint32_t> underline, italic, foreground, background;
};

class CCBlockImpl final : public trv::RefCounted<TRVCCBlock> {
 public:
  CCBlockImpl(const BlockHeader& header, std::vector<BlockLine> lines) : header_(header), lines_(std::move(lines)) {}

  const BlockHeader& header() const { return header_; }
  const std::vector<BlockLine>& lines() const { return lines_; }

  const char* getName() override { return "CC block"; }
  int32_t getMode() override { return header_[kStyle]; }
  int32_t getWindow() override { return header_[kWindowId]; }
  int32_t getStyle() override { return header_[kAnchorPoint]; }
  int32_t getColumn() override { return header_[kColumn]; }
  int32_t getRow() override { return header_[kRow]; }
  int32_t getStartFrame() override { return header_[kStartFrame]; }
  int32_t getDuration() override { return header_[kDuration]; }
  int32_t getAnchor() override { return header_[kJustify]; }
  int32_t getRowCount() override { return static_cast<int32_t>(lines_.size()); }
  int32_t getMaxRowLength() override;
  int32_t getRowLength(uint32_t i) override;
  const wchar_t* getRowText(uint32_t i) override { return i < lines_.size() ? lines_[i].text.c_str() : nullptr; }
  const void* getRowAttributes1(uint32_t i) override { return attributes(i, &BlockLine::underline); }
  const void* getRowAttributes2(uint32_t i) override { return attributes(i, &BlockLine::italic); }
  const void* getRowAttributes3(uint32_t i) override { return attributes(i, &BlockLine::foreground); }
  const void* getRowAttributes4(uint32_t i) override { return attributes(i, &BlockLine::background); }

 private:
  const void* attributes(uint32_t i, std::vector<uint32_t> BlockLine::*field) const {
    return i < lines_.size() ? (lines_[i].*field).data() : nullptr;
  }

  BlockHeader header_;
  std::vector<BlockLine> lines_;
};

inline constexpr size_t kMostBlockLines = 15;
inline constexpr uint32_t kDefaultForeground = 0xFFFFFFFF, kDefaultBackground = 0xFF000000;

class CCBlockBuilder {
 public:
  CCBlockBuilder() = default;
  // A builder holding what block holds.
  static CCBlockBuilder fromBlock(const CCBlockImpl& block);

  void set(BlockField field, int32_t value) { header_[field] = value; }
  // A line of length characters of text (0: up to its terminating zero),
  // white on black, plain; refused once the block has 15 lines.
  bool addLine(const wchar_t* text, size_t length);
  // Character i of the last line added, when the line was taken and i is
  // within it.
  void setCharacter(size_t i, uint32_t underline, uint32_t italic, uint32_t foreground, uint32_t background);
  // A new block (one reference), null when memory runs out.
  CCBlockImpl* build() const;

 private:
  BlockHeader header_{-1, -1, 0, 0, 0, 0, -1, 0};
  std::vector<BlockLine> lines_;
  bool lastRefused_ = false;
};

// The block consumers of one channel or service, in the order attached.
class BlockConsumers {
 public:
  void add(TRVCCBlockConsumer* consumer) { consumers_.push_back(consumer); }
  bool empty() const { return consumers_.empty(); }
  // Every consumer gets the block; a consumer keeping it takes a reference.
  void emit(CCBlockImpl* block) const {
    for (TRVCCBlockConsumer* consumer : consumers_) consumer->onBlock(block);
  }
  // Emits the block, if any, and drops the reference held in block.
  void emitAndDrop(CCBlockImpl*& block) const {
    if (block == nullptr) return;
    emit(block);
    block->release();
    block = nullptr;
  }

 private:
  std::vector<TRVCCBlockConsumer*> consumers_;
};

}  // namespace vorlan::ccdecoder
