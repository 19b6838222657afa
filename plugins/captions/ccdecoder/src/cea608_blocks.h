// The caption blocks of one CEA-608 channel: when a caption starts and
// ends, and what it showed, read from the channel's displayed memory.
#pragma once

#include <cstdint>
#include <optional>

#include "cc_block.h"
#include "cea608_channel.h"

namespace vorlan::ccdecoder {

class CEA608BlocksGenerator final : public Cea608Events {
 public:
  explicit CEA608BlocksGenerator(const Cea608Channel& channel) : channel_(channel) {}
  ~CEA608BlocksGenerator();
  CEA608BlocksGenerator(const CEA608BlocksGenerator&) = delete;
  CEA608BlocksGenerator& operator=(const CEA608BlocksGenerator&) = delete;

  void addConsumer(TRVCCBlockConsumer* consumer) { consumers_.add(consumer); }
  void setFrame(int32_t frame) { now_ = frame; }

  void onEraseDisplayed() override;
  void onCarriageReturn() override;
  void onBeforeEdit() override;
  void onAfterEdit() override;
  void onChar() override;
  void onBeforeFlip() override;
  void onAfterFlip() override;

 private:
  struct Pending {
    int32_t start, style;
  };
  // The rows flagged in the displayed memory as one block; null when they
  // hold nothing but spaces.
  CCBlockImpl* screenBlock(int32_t duration) const;
  // The cursor row as a roll-up line; null when it is blank.
  CCBlockImpl* rollUpBlock(int32_t duration) const;

  const Cea608Channel& channel_;
  BlockConsumers consumers_;
  int32_t now_ = 0;
  std::optional<Pending> pending_;
  CCBlockImpl* open_ = nullptr;  // a roll-up line waiting for the next
};

}  // namespace vorlan::ccdecoder
