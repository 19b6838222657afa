// The closed-caption decoder filter: passes every sample on unchanged and,
// on the side, decodes the caption packet of each frame (CEA-608 channels
// CC1-CC4 with XDS and V-chip ratings, CEA-708 services 1-7) into caption
// blocks and per-frame caption XML for the consumers attached to it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "cea608_blocks.h"
#include "cea608_channel.h"
#include "cea708_blocks.h"
#include "cea708_service.h"
#include "screen_text.h"
#include "trv/glue/chain_filter.h"
#include "trv/logger.h"
#include "vorlan/captions/caption_consumers.h"
#include "vorlan/captions/cea608_pair_decoder.h"
#include "vorlan/captions/dtvcc_packets.h"
#include "vorlan/captions/xds_parser.h"

namespace vorlan::ccdecoder {

inline constexpr int32_t kCea608Channels = 4;
inline constexpr int32_t kCea708Services = 8;  // numbers 0-7; 0 is never routed

class TRVCCDecoder final : public trv::ChainFilter,
                           private captions::cea708::ServiceBlockSink,
                           private captions::cea608::VChipConsumer {
 public:
  TRVCCDecoder();
  ~TRVCCDecoder() override;

  const char* getName() override { return "marloway closed captions decoder filter"; }
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

 private:
  void takeProperty(const TRVProperty& record) override;
  void takeFileInfo(const TRVProperty& record);
  // The block generator and texts of channel (kind 0) or service (kind 1)
  // index; null out of range.
  ScreenText* texts(int32_t kind, int32_t index);
  void decodeFrame(TRVSample* sample);
  void finishFrame(int32_t frame);

  // Service blocks of services 1-7 go on to their generators.
  void serviceBlock(uint8_t service, const uint8_t* data, int32_t size) override;
  // Current ratings: the next filter hears of every change.
  void startFrame(uint32_t) override {}
  void rating(const captions::cea608::VChipRating* rating, bool future) override;
  void endOfFrame() override {}

  // What each channel and service shows, the blocks made of it and its
  // caption XML.
  std::array<Cea608Channel, kCea608Channels> cea608Screens_;
  std::array<std::unique_ptr<CEA608BlocksGenerator>, kCea608Channels> cea608Blocks_;
  std::array<ScreenText, kCea608Channels> cea608Texts_;
  std::array<Cea708Service, kCea708Services> cea708Screens_;
  std::array<std::unique_ptr<CEA708BlocksGenerator>, kCea708Services> cea708Blocks_;
  std::array<ScreenText, kCea708Services> cea708Texts_;
  captions::cea608::CEA608PairDecoder field1_, field2_;
  captions::cea608::XDSParser xds_;
  captions::cea608::VChipDecoder vchip_;
  captions::cea608::VChipXMLGenerator vchipXml_;

  captions::cea708::DtvccPacketAssembler dtvcc_{this};

  bool ratingSeen_ = false;
  captions::cea608::VChipRating rating_{};
  float frameSeconds_ = 0.0f;
  int32_t captionLine_ = -1;
  TRVLogger* logger_ = nullptr;
};

}  // namespace vorlan::ccdecoder
