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
  // process for every frame but one that passes as it came or is
  // rewritten by quickRewrite.
  __attribute__((noinline)) TRVStatus encode(TRVSample* sample);
  // The rewrite of a frame's caption packet as nearly every frame after
  // the first has it, in place: the packet first in the data part, whole
  // in its buffer, its CEA-608 triplets before the DTVCC ones that close
  // its cc_data section, the field-2 pairs given only their parity, no
  // erase of field 1 due. The same bytes as encode writes; false, with
  // nothing changed, for every other frame.
  bool quickRewrite(TRVSample& sample, TRVDataSample& data);
  // Where the caption packet of a frame's data part lies: its bytes and the
  // offset and size of its payload (found false without one).
  struct Packet {
    uint8_t* buffer = nullptr;
    int32_t offset = 0, payload = 0;
    bool found = false;
  };

  void takeProperty(const TRVProperty& record) override;
  void takeInput(const TRVProperty& record);
  // The sample to work on and its caption packet: the sample itself (the
  // caller's reference lasts the call), or the kept padding sample, a
  // padding packet as its data part over the sample's other parts (padded
  // set); null with the status.
  TRVSample* withCaptionData(TRVSample* sample, TRVStatus* status, bool& padded, Packet& packet);
  // Done with the sample worked on: the kept padding sample stays, and
  // keeps its frame when a holder further on kept it.
  void drop(TRVSample* work) {
    if (work == keptPadding_) padding_.keepSource();
  }
  // The CDP frame-rate code of the file, or 0 when its rate is unknown;
  // worked out once for each file info given.
  uint8_t fileRateCode() { return rateCode_ != 0 ? rateCode_ : findRateCode(); }
  uint8_t findRateCode();
  // The packet of a padding sample of the pool: every one of a rate code is
  // laid out alike, so it is looked for once. The fields are set one by one
  // (a copy of a whole Packet just stored in parts would wait for the stores).
  void poolPacket(uint8_t* bytes, int32_t size, uint8_t code, Packet& out);
  static void findPacket(TRVDataSample* data, Packet& out);
  // True when the rewrite would leave a padding packet made here as it is:
  // no CEA-708 service, no erase of field 1 due, field 2 passing untouched.
  bool paddingPassesUnchanged() const;
  // What the rewrite of such a packet still does: the one-time work of the
  // first packet, asked for until it is done.
  void passPadding(const uint8_t* cdp, int32_t length);
  TRVStatus buildStream(int32_t dtvccTriplets);
  // A CEA-608 triplet (field 1 or field 2) of frame's packet.
  void rewriteFieldTriplet(uint8_t* triplet, uint32_t frame);
  void warn(const char* text);

  TRVFileInfo* fileInfo_ = nullptr;
  TRVLogger* logger_ = nullptr;
  Cea708Stream stream_;
  XdsRewrite xds_;
  // Frames that come without a data part get their padding packet from
  // here, without heap work per frame.
  trv::CdpSamplePool padding_;
  // The last padding sample of the pool, kept to be renewed for the next
  // frame.
  TRVSample* keptPadding_ = nullptr;
  // The code of the file info's rate (0 until asked for).
  uint8_t rateCode_ = 0;
  // Where the packet of the pool's padding samples of poolCode_ lies.
  int32_t poolCode_ = -1, poolOffset_ = 0, poolPayload_ = 0;
  bool poolFound_ = false;
  std::optional<uint16_t> line_;
  bool firstFrame_ = true, field1Source_ = false, erasePending_ = true, failed_ = false;
  // False once the job has said that no data part is written back (an edit
  // of the header or the time code alone): a frame without one passes on
  // as it came, with no padding packet made for nobody.
  bool dataWritten_ = true;
};

}  // namespace vorlan::ccencoder
