// What one CEA-608 channel or CEA-708 service gives out: its finished
// caption blocks to the block consumers, once each.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "trv/captions.h"
#include "vorlan/enginecaptions/caption_block.h"

namespace vorlan::ccdecoder {

class CaptionOutputs {
 public:
  // blocks: the list its generator appends to. oneScreen: a CEA-608
  // channel, whose every block but the newest is finished and which keeps
  // only the few blocks still on screen.
  CaptionOutputs(enginecaptions::CaptionBlockList& blocks, bool oneScreen) : blocks_(blocks), oneScreen_(oneScreen) {}
  // How blocks handed on and off the screen leave a list that is not one
  // screen: its generator forgets up to that many at the front and answers
  // how many it did.
  void setForget(std::function<size_t(size_t)> forget) { forget_ = std::move(forget); }
  // The list was emptied: what was handed on is forgotten too.
  void listCleared() { emitted_.clear(); }

  void addBlockConsumer(TRVCCBlockConsumer* consumer) { blockConsumers_.push_back(consumer); }

  // Hands on the blocks finished since the last call (everything at the
  // end of decoding), then lets go of those no longer shown at frame.
  void emitFinished(bool endOfDecoding, int32_t frame);

 private:
  void emit(const enginecaptions::CaptionBlock& block);
  bool finished(size_t index) const;
  bool gone(size_t index, uint32_t frame) const;

  enginecaptions::CaptionBlockList& blocks_;
  bool oneScreen_;
  std::function<size_t(size_t)> forget_;
  std::deque<bool> emitted_;  // one flag per block of the list
  std::vector<TRVCCBlockConsumer*> blockConsumers_;
};

}  // namespace vorlan::ccdecoder
