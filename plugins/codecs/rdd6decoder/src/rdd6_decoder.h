// The audio metadata decoder filter: watches the ancillary data of every
// passing sample for ST 2020 metadata packets, assembles one complete
// metadata frame, follows each program's description text until it is
// whole, and then publishes the frame as an info object. Samples pass on
// unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "trv/glue/chain_filter.h"
#include "trv/logger.h"
#include "vorlan/rdd6/anc_packets.h"
#include "vorlan/rdd6/rdd6_frame.h"

namespace vorlan::rdd6plugin {

// Frames after which a stream without any sub-frame counts as having none.
inline constexpr uint32_t kFramesWithoutMetadata = 10;

class TRVRDD6Decoder final : public trv::ChainFilter {
 public:
  TRVRDD6Decoder();
  ~TRVRDD6Decoder() override;

  const char* getName() override { return "marloway rdd6 decoder filter"; }
  // 78 (ready) and 83 (the info object) from the state; nothing is forwarded.
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

 private:
  void takeProperty(const TRVProperty& record) override;
  // True when the state the next filter is told of changed.
  bool takeSample(TRVSample* sample);
  // False when the metadata of this sample is unusable.
  bool updateRdd6Xml(const uint8_t* buffer);
  bool followTexts(const rdd6::Frame& target);
  void publish(std::shared_ptr<const rdd6::Frame> frame);
  void sendSettled();
  void warn(const std::string& text);
  bool keptFrameEmpty() const { return !kept_->first && !kept_->second; }

  TRVRDD6Info* info_ = nullptr;
  TRVLogger* logger_ = nullptr;
  bool failed_ = false, complete_ = false, ended_ = false, textsComplete_ = false;
  uint32_t frameCounter_ = 0;
  std::shared_ptr<rdd6::Frame> kept_;
  std::vector<std::string> texts_;
  // Per program: the start mark was seen; the end mark after it; nothing
  // but 0 has come yet.
  std::vector<bool> started_, finished_, silent_;
  std::vector<rdd6::PacketRef> packets_;
  // The state above, asked for from other threads than the chain's (a
  // real-time renderer's).
  std::mutex lock_;
};

}  // namespace vorlan::rdd6plugin
