// The write pass's rewrite of one frame's caption packet: the CEA-608 pair
// of each field (or a scheduled XDS pair on field 2) and the frame's DTVCC
// packets, one per service, replace the packet's triplets, and the
// checksum is made again. Allocates nothing.
#pragma once

#include <cstdint>
#include <map>

#include "vorlan/captions/xds_packet_store.h"
#include "vorlan/enginecaptions/caption_command.h"
#include "vorlan/enginecaptions/dtvcc_schedule.h"

namespace vorlan::enginecaptions {

using FieldCommands = std::map<uint32_t, CaptionCommand>;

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
