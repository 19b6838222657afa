// The CEA-708 services of one decoding pass: each service block goes to
// its service's blocks generator, made at the service's first block and
// appending to that service's list.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "vorlan/captions/dtvcc_packets.h"
#include "vorlan/enginecaptions/cea708_blocks_generator.h"

namespace vorlan::enginecaptions {

using CEA708BlockLists = std::map<uint8_t, CaptionBlockList>;

class CEA708Services final : public captions::cea708::ServiceBlockSink {
 public:
  // The picture's width over its height, told to every generator.
  CEA708Services(CEA708BlockLists& lists, float aspectRatio) : lists_(lists), aspectRatio_(aspectRatio) {}

  // The frame whose caption packet follows, told to every generator.
  void setFrame(int32_t frame);
  // After each frame's caption packet.
  void advanceDelay(float seconds);
  // At the end of decoding: every window of every service is committed.
  void flushAll();

  void serviceBlock(uint8_t service, const uint8_t* data, int32_t size) override;
  // Forgets up to count blocks at the front of the service's list, as its
  // generator allows; how many it forgot.
  size_t forgetFront(uint8_t service, size_t count);

 private:
  CEA708BlockLists& lists_;
  float aspectRatio_;
  int32_t frame_ = 0;
  std::map<uint8_t, std::unique_ptr<CEA708BlocksGenerator>> generators_;
};

}  // namespace vorlan::enginecaptions
