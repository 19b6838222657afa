// The closed-caption decoder filter: passes every sample on unchanged and,
// on the side, decodes the caption packet of each frame (CEA-608 channels
// CC1-CC4 with XDS and V-chip ratings, CEA-708 services 1-7) into caption
// blocks and per-frame caption XML for the consumers attached to it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "caption_outputs.h"
#include "cea608_channel.h"
#include "cea608_fanout.h"
#include "cea708_service.h"
#include "screen_text.h"
#include "trv/glue/chain_filter.h"
#include "trv/logger.h"
#include "vorlan/captions/caption_consumers.h"
#include "vorlan/captions/cea608_pair_decoder.h"
#include "vorlan/captions/dtvcc_packets.h"
#include "vorlan/captions/xds_parser.h"
#include "vorlan/enginecaptions/cea608_blocks_generator.h"
#include "vorlan/enginecaptions/cea708_services.h"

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
  // The block outputs and texts of channel (kind 0) or service (kind 1)
  // index; null out of range.
  CaptionOutputs* outputs(int32_t kind, int32_t index);
  ScreenText* texts(int32_t kind, int32_t index);
  void decodeFrame(TRVSample* sample);
  void finishFrame(int32_t frame);
  // Makes the CEA-708 side afresh for a picture of this aspect ratio.
  void makeServices();

  // Service blocks of services 1-7 go on to their generators.
  void serviceBlock(uint8_t service, const uint8_t* data, int32_t size) override;
  // Current ratings: the next filter hears of every change.
  void startFrame(uint32_t) override {}
  void rating(const captions::cea608::VChipRating* rating, bool future) override;
  void endOfFrame() override {}

  std::array<enginecaptions::CaptionBlockList, kCea608Channels> cea608Lists_;
  std::array<std::unique_ptr<enginecaptions::CEA608BlocksGenerator>, kCea608Channels> cea608_;
  std::array<std::unique_ptr<CaptionOutputs>, kCea608Channels> cea608Outputs_;
  // What each channel and service shows, for its caption XML.
  std::array<Cea608Channel, kCea608Channels> cea608Screens_;
  std::array<std::unique_ptr<Cea608Fanout>, kCea608Channels> cea608Fanouts_;
  std::array<ScreenText, kCea608Channels> cea608Texts_;
  std::array<Cea708Service, kCea708Services> cea708Screens_;
  std::array<ScreenText, kCea708Services> cea708Texts_;
  captions::cea608::CEA608PairDecoder field1_, field2_;
  captions::cea608::XDSParser xds_;
  captions::cea608::VChipDecoder vchip_;
  captions::cea608::VChipXMLGenerator vchipXml_;

  enginecaptions::CEA708BlockLists cea708Lists_;
  std::unique_ptr<enginecaptions::CEA708Services> cea708_;
  std::array<std::unique_ptr<CaptionOutputs>, kCea708Services> cea708Outputs_;
  captions::cea708::DtvccPacketAssembler dtvcc_{this};

  bool ratingSeen_ = false;
  captions::cea608::VChipRating rating_{};
  float frameSeconds_ = 0.0f;
  float aspectRatio_ = 16.0f / 9.0f;
  int32_t captionLine_ = -1;
  TRVLogger* logger_ = nullptr;
};

}  // namespace vorlan::ccdecoder
