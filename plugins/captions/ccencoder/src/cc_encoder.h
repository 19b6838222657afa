// The closed-caption encoder filter: every frame leaves with a caption
// packet (a padding packet when the frame had no ancillary data) into which
// the CEA-708 captions of the services given, the field-2 XDS rules and a
// one-time erase of field 1 are written; the frame's other captions stay.
#pragma once

#include <cstdint>
#include <optional>

#include "cea708_stream.h"
#include "trv/file_info.h"
#include "trv/glue/cdp_sample_pool.h"
#include "trv/glue/chain_filter.h"
#include "trv/logger.h"
#include "xds_rewrite.h"

namespace vorlan::ccencoder {

class TRVCCEncoder final : public trv::ChainFilter {
 public:
  TRVCCEncoder();
  ~TRVCCEncoder() override;

  const char* getName() override { return "marloway closed captions encoder filter"; }
  TRVStatus process(TRVSample* sample) override;

  // The rewrite of one caption packet (cdp: its payload, length its DC
  // bytes present) for frame; 0 or 9.
  TRVStatus rewriteCaptionPacket(uint8_t* cdp, int32_t length, uint32_t frame);

 private:
  void takeProperty(const TRVProperty& record) override;
  void takeInput(const TRVProperty& record);
  // The sample to work on: the sample itself (the caller's reference lasts
  // the call), or a copy with a padding packet as its data part (padded
  // set, a reference held); null with the status.
  TRVSample* withCaptionData(TRVSample* sample, TRVStatus* status, bool& padded);
  // True when the rewrite would leave a padding packet made here as it is:
  // no CEA-708 service, no erase of field 1 due, field 2 passing untouched.
  bool paddingPassesUnchanged() const;
  // What the rewrite of such a packet still does: the one-time work of the
  // first packet.
  void passPadding(const uint8_t* cdp, int32_t length);
  TRVStatus buildStream(int32_t dtvccTriplets);
  // A CEA-608 triplet (field 1 or field 2) of frame's packet.
  void rewriteFieldTriplet(uint8_t* triplet, uint32_t frame);
  void warn(const char* text);

  TRVFileInfo* fileInfo_ = nullptr;
  TRVLogger* logger_ = nullptr;
  Cea708Stream stream_;
  XdsRewrite xds_;
  // Frames that come without any part (an edit that reads nothing) get
  // their padding packet from here, without heap work per frame.
  trv::CdpSamplePool padding_;
  std::optional<uint16_t> line_;
  bool firstFrame_ = true, field1Source_ = false, erasePending_ = true, failed_ = false;
};

}  // namespace vorlan::ccencoder
