#include "caption_outputs.h"

#include <new>

#include "cc_block.h"
#include "vorlan/enginecaptions/caption_xml.h"

namespace vorlan::ccdecoder {

namespace {

// Blocks a CEA-608 channel keeps once handed on: a roll-up window of four
// lines and the lines it scrolled off.
constexpr size_t kKeptScreenBlocks = 8;

}  // namespace

bool CaptionOutputs::finished(size_t index) const {
  return blocks_[index].duration() != 0 || (oneScreen_ && index + 1 < blocks_.size());
}

void CaptionOutputs::emit(const enginecaptions::CaptionBlock& block) {
  if (blockConsumers_.empty()) return;
  auto* made = new (std::nothrow) CCBlockImpl(block);
  if (made == nullptr) return;
  for (TRVCCBlockConsumer* consumer : blockConsumers_) consumer->onBlock(made);
  made->release();
}

void CaptionOutputs::emitFinished(bool endOfDecoding) {
  emitted_.resize(blocks_.size(), false);
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (emitted_[i] || !(endOfDecoding || finished(i))) continue;
    emitted_[i] = true;
    emit(blocks_[i]);
  }
  if (!oneScreen_) return;
  while (blocks_.size() > 1 && emitted_.front() &&
         (blocks_.front().duration() != 0 || blocks_.size() > kKeptScreenBlocks)) {
    blocks_.pop_front();
    emitted_.pop_front();
  }
}

void CaptionOutputs::sendXml(int32_t frame, bool cea708) {
  if (textConsumers_.empty()) return;
  const auto at = static_cast<uint32_t>(frame);
  const std::wstring text =
      enginecaptions::ccElement(cea708 ? enginecaptions::cea708WindowXml(blocks_, at)
                                       : enginecaptions::cea608WindowXml(blocks_, at));
  for (TRVCCTextConsumer* consumer : textConsumers_) consumer->text(text.c_str(), frame);
}

}  // namespace vorlan::ccdecoder
