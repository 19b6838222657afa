// What one CEA-608 channel or CEA-708 service gives out: its finished
// caption blocks to the block consumers, once each, and what it shows at
// each frame as caption XML to the text consumers.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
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
  void listCleared() {
    emitted_.clear();
    haveLast_ = false;
  }

  void addBlockConsumer(TRVCCBlockConsumer* consumer) { blockConsumers_.push_back(consumer); }
  void addTextConsumer(TRVCCTextConsumer* consumer) { textConsumers_.push_back(consumer); }

  // Hands on the blocks finished since the last call (everything at the
  // end of decoding), then lets go of those no longer shown at frame.
  void emitFinished(bool endOfDecoding, int32_t frame);
  // The cc element of what the list shows at frame, to every text consumer.
  void sendXml(int32_t frame, bool cea708);

 private:
  void emit(const enginecaptions::CaptionBlock& block);
  bool finished(size_t index) const;
  bool gone(size_t index, uint32_t frame) const;

  enginecaptions::CaptionBlockList& blocks_;
  bool oneScreen_;
  std::function<size_t(size_t)> forget_;
  std::deque<bool> emitted_;  // one flag per block of the list
  std::vector<TRVCCBlockConsumer*> blockConsumers_;
  std::vector<TRVCCTextConsumer*> textConsumers_;
  // The last text sent and what it was made of: the list's size and first
  // block, and per block shown its index, duration and characters
  // revealed. While they are the same the text is sent again as it was.
  std::wstring lastText_;
  std::vector<uint64_t> lastShown_, shown_;
  bool haveLast_ = false;
};

}  // namespace vorlan::ccdecoder
