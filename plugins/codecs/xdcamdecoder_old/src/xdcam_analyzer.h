// The XDCAM frames analyzer: MPEG-2 long-GOP frames passed through without
// re-encoding get their coded-frame record (key 0 of the video part) and
// leave, in arrival order, as soon as the MXF temporal offset of their index
// entry is known; an open-GOP I picture waits for the leading B picture
// displayed at its position.
#pragma once

#include <deque>

#include <trv/glue/chain_filter.h>
#include <trv/sample.h>
#include <vorlan/bitstream/mpeg2_picture_analysis.h>

namespace trv::codecs {

class XdcamAnalyzer final : public ChainFilter {
 public:
  XdcamAnalyzer();

  const char* getName() override { return "xdcam frames analyzer"; }
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

  // Held samples beyond this are sent on unresolved: a damaged stream whose
  // offsets never resolve must not hold the whole file.
  static constexpr size_t kMaxHeld = 300;

 private:
  struct Held {
    TRVSample* sample;
    bool ready;
  };

  ~XdcamAnalyzer() override;

  CodedFrameInfo analyse(TRVDataSample* video);
  void resolveEarlier(int64_t codedPosition);
  // Sends the ready samples at the front (all of them when everything is
  // true); stops after a status other than 0 and 12.
  TRVStatus sendHeld(bool everything);

  vorlan::bitstream::Mpeg2IndexState index_{};
  std::deque<Held> held_;
  int64_t sent_ = 0;
  bool lastIClosed_ = true;
};

}  // namespace trv::codecs
