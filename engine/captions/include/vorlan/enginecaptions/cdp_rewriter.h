// The write pass's rewrite of one frame's caption packet: the CEA-608 pair
// of each field (or a scheduled XDS pair on field 2) and the frame's DTVCC
// packets, one per service, replace the packet's triplets, and the
// checksum is made again. Allocates nothing.
#pragma once

#include <cstdint>
#include <map>

#include "vorlan/captions/cea708_commands.h"
#include "vorlan/captions/xds_packet_store.h"
#include "vorlan/enginecaptions/caption_command.h"
#include "vorlan/enginecaptions/dtvcc_schedule.h"

namespace vorlan::enginecaptions {

using FieldCommands = std::map<uint32_t, CaptionCommand>;

// Writes a frame's scheduled CEA-708 bytes into DTVCC triplets, one DTVCC
// packet per service, triplet by triplet; once they are written every
// further triplet is the empty one.
class DtvccTripletWriter {
 public:
  // services may be null (nothing to write).
  explicit DtvccTripletWriter(const ServiceBytes* services);
  // count services' bytes in ascending service order, as the scheduler
  // keeps them (services may be null when count is 0).
  DtvccTripletWriter(const ServiceFrameBytes* services, size_t count);
  // The triplets the packets take; INT32_MAX when a service's bytes do not
  // fit one service block.
  int32_t triplets() const;
  // Writes the next triplet at triplet (3 bytes).
  void next(uint8_t* triplet);

 private:
  void nextBlock();

  const ServiceBytes* map_ = nullptr;
  ServiceBytes::const_iterator mapAt_;
  const ServiceFrameBytes* list_ = nullptr;
  size_t count_ = 0, service_ = 0;  // the list's length, and its next service
  uint8_t block_[captions::cea708::kMaxServiceBlockSize];
  int32_t blockLength_ = 0, position_ = 0;
};

class CdpRewriter {
 public:
  // Every source outlives the rewriter; xds may be null.
  CdpRewriter(const FieldCommands& field1, const FieldCommands& field2, const DtvccSchedule& dtvcc,
              const captions::cea608::XDSPacketStore* xds)
      : field1_(field1), field2_(field2), dtvcc_(dtvcc), xds_(xds), next1_(field1.begin()), next2_(field2.begin()) {}

  // Rewrites the triplets of frame's packet (length bytes, the last being
  // the checksum). A packet without a cc_data section only gets its
  // checksum. False, with the packet untouched, when its DTVCC triplets
  // cannot hold the frame's scheduled bytes.
  bool rewrite(uint8_t* cdp, int32_t length, uint32_t frame);

 private:
  // The field's command at frame, or null. Frames in ascending order, as a
  // write pass gives them, step on from the last one found.
  const CaptionCommand* commandAt(const FieldCommands& commands, FieldCommands::const_iterator& next,
                                  uint32_t frame) const;

  const FieldCommands& field1_;
  const FieldCommands& field2_;
  const DtvccSchedule& dtvcc_;
  const captions::cea608::XDSPacketStore* xds_;
  FieldCommands::const_iterator next1_, next2_;
  int64_t lastFrame_ = -1;
};

}  // namespace vorlan::enginecaptions
