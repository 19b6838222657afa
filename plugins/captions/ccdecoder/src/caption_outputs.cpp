#include "caption_outputs.h"

#include <new>

#include "cc_block.h"

namespace vorlan::ccdecoder {

namespace {

// Blocks a CEA-608 channel keeps once handed on: a roll-up window of four
// lines and the lines it scrolled off.
constexpr size_t kKeptScreenBlocks = 8;
// Lines after a roll-up line once it no longer shows: more than a window
// holds.
constexpr size_t kRollUpLinesAfter = 16;

// Two roll-up lines of one CEA-708 window: the same depth and geometry.
bool sameWindow(const enginecaptions::CaptionBlock& a, const enginecaptions::CaptionBlock& b) {
  return b.isRollUp() && a.mode() == b.mode() && a.anchorPoint() == b.anchorPoint() &&
         a.vertical() == b.vertical() && a.horizontal() == b.horizontal();
}

}  // namespace

// A roll-up line is finished, still open, once the next line of its window
// has come.
bool CaptionOutputs::finished(size_t index) const {
  const enginecaptions::CaptionBlock& block = blocks_[index];
  if (block.duration() != 0 || (oneScreen_ && index + 1 < blocks_.size())) return true;
  if (!block.isRollUp()) return false;
  for (size_t later = index + 1; later < blocks_.size(); ++later) {
    if (sameWindow(block, blocks_[later])) return true;
  }
  return false;
}

void CaptionOutputs::emit(const enginecaptions::CaptionBlock& block) {
  if (blockConsumers_.empty()) return;
  auto* made = new (std::nothrow) CCBlockImpl(block);
  if (made == nullptr) return;
  for (TRVCCBlockConsumer* consumer : blockConsumers_) consumer->onBlock(made);
  made->release();
}

// Handed on and shown no more: ended before frame, or a roll-up line with
// more lines after it than a window shows.
bool CaptionOutputs::gone(size_t index, uint32_t frame) const {
  if (!emitted_[index]) return false;
  const enginecaptions::CaptionBlock& block = blocks_[index];
  if (block.duration() != 0) return block.startFrame() + block.duration() <= frame;
  return block.isRollUp() && blocks_.size() - index > kRollUpLinesAfter && finished(index);
}

void CaptionOutputs::emitFinished(bool endOfDecoding, int32_t frame) {
  emitted_.resize(blocks_.size(), false);
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (emitted_[i] || !(endOfDecoding || finished(i))) continue;
    emitted_[i] = true;
    emit(blocks_[i]);
  }
  if (!oneScreen_) {
    size_t count = 0;
    while (count < blocks_.size() && gone(count, static_cast<uint32_t>(frame))) ++count;
    const size_t forgotten = count > 0 && forget_ ? forget_(count) : 0;
    emitted_.erase(emitted_.begin(), emitted_.begin() + static_cast<std::ptrdiff_t>(forgotten));
    return;
  }
  while (blocks_.size() > 1 && emitted_.front() &&
         (blocks_.front().duration() != 0 || blocks_.size() > kKeptScreenBlocks)) {
    blocks_.pop_front();
    emitted_.pop_front();
  }
}

}  // namespace vorlan::ccdecoder
