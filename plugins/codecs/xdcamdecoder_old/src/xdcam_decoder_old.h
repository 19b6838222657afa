// The old XDCAM decoder filter: MPEG-2 long-GOP frames in coded order,
// decoded with the system's own MPEG-2 library (each picture's slices in
// four ranges on workers of the engine's pool) into 2vuy pictures that leave
// in display order, each with the metadata of the frame at its position.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <trv/glue/chain_filter.h>
#include <trv/logger.h>
#include <trv/sample.h>
#include <trv/threads.h>

#include "xdcam_decoder/xdcam_decoder.h"

namespace trv::codecs {

class XdcamDecoderOld final : public ChainFilter {
 public:
  XdcamDecoderOld();
  const char* getName() override { return "marloway xdcam decoder filter"; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

  static constexpr int32_t kRanges = 4;

 protected:
  ~XdcamDecoderOld() override;

 private:
  // An auto-reset event.
  struct Event {
    std::mutex mutex;
    std::condition_variable changed;
    bool set = false;
    void signal();
    void wait();
  };
  // One of the four shared ranges of a picture's slices, on a worker of the pool.
  struct Range {
    int32_t first = 0, end = 0;  // the range's own slices
    xdcam_decoder::XDCAMDecoder* decoder = nullptr;
    xdcam_decoder::SharedSliceRanges* shared = nullptr;
    int32_t index = 0;
    Event done;
  };

  void takeProperty(const TRVProperty& record) override;
  void initialise(const uint8_t* data, uint32_t size);
  TRVStatus queueOutput(TRVSample* sample);
  void targetFront();
  void dropTarget();
  TRVStatus sendFront();
  // Hands every queued sample its picture; the first refusal of the filter
  // behind, kept for the end of the stream.
  void flush();
  void dropQueue();
  void log(const char* function, const std::string& text) const;
  static void dispatchSlices(void* owner, xdcam_decoder::XDCAMDecoder* decoder);
  static void decodeRange(void* range);

  std::unique_ptr<xdcam_decoder::XDCAMDecoder> decoder_;
  int32_t width_ = 0, height_ = 0;
  bool initialised_ = false;
  std::deque<TRVSample*> queue_;
  TRVThreadPool* pool_ = nullptr;
  xdcam_decoder::SharedSliceRanges shared_;
  Range ranges_[kRanges];
  TRVLogger* logger_ = nullptr;
  // What the filter behind answered to a picture flushed at a drain or at
  // the end: the stream ends failed with it.
  TRVStatus flushFailure_ = kStatusOk;
};

}  // namespace trv::codecs
