// The audio metadata encoder filter: writes one metadata frame, advanced by
// its sequence once per output frame, into the ancillary data of every
// passing sample. Generate mode gives each sample new ancillary data with
// the two metadata packets on lines 9 and 572; rewrite mode overwrites the
// metadata packets a sample already carries, in place and length for length.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "trv/glue/chain_filter.h"
#include "trv/logger.h"
#include "vorlan/rdd6/anc_packets.h"
#include "vorlan/rdd6/rdd6_frame.h"
#include "vorlan/rdd6/rdd6_sequence.h"

namespace vorlan::rdd6plugin {

class TRVRDD6Encoder final : public trv::ChainFilter {
 public:
  TRVRDD6Encoder();
  ~TRVRDD6Encoder() override;

  const char* getName() override { return "marloway rdd6 encoder filter"; }
  // 83 with no or an invalid info object gives 5 and goes no further.
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus process(TRVSample* sample) override;

 private:
  // process for the first frame and every frame that gets metadata.
  __attribute__((noinline)) TRVStatus encode(TRVSample* sample);
  void takeProperty(const TRVProperty& record) override;
  void setUp();
  // A new sample with this frame's packets as its ancillary data; null when
  // nothing can be built.
  TRVSample* generate(TRVSample* sample);
  bool rewrite(TRVSample* sample);

  TRVLogger* logger_ = nullptr;
  TRVRDD6Info* info_ = nullptr;
  // updated_: the sequence has written its fields into the frame once.
  bool failed_ = false, setupPending_ = true, rewriteMode_ = true, updated_ = false;
  uint32_t frameCounter_ = 0;
  // The encoder's own copy: the info object's frame never changes.
  std::optional<rdd6::Frame> frame_;
  rdd6::Sequence sequence_;
  std::vector<rdd6::PacketRef> packets_;
  std::vector<uint8_t> first_, second_, data_;
};

}  // namespace vorlan::rdd6plugin
