// What one CEA-608 channel or CEA-708 service gives out: its finished
// caption blocks to the block consumers, once each, and what it shows at
// each frame as caption XML to the text consumers.
#pragma once

#include <cstdint>
#include <deque>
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

  void addBlockConsumer(TRVCCBlockConsumer* consumer) { blockConsumers_.push_back(consumer); }
  void addTextConsumer(TRVCCTextConsumer* consumer) { textConsumers_.push_back(consumer); }

  // Hands on the blocks finished since the last call; everything at the
  // end of decoding.
  void emitFinished(bool endOfDecoding);
  // The cc element of what the list shows at frame, to every text consumer.
  void sendXml(int32_t frame, bool cea708);

 private:
  void emit(const enginecaptions::CaptionBlock& block);
  bool finished(size_t index) const;

  enginecaptions::CaptionBlockList& blocks_;
  bool oneScreen_;
  std::deque<bool> emitted_;  // one flag per block of the list
  std::vector<TRVCCBlockConsumer*> blockConsumers_;
  std::vector<TRVCCTextConsumer*> textConsumers_;
};

}  // namespace vorlan::ccdecoder
