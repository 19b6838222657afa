// The JPEG 2000 decoder filter: the ISO/IEC 15444-1 codestream in buffer 0 of each
// sample's video part (two back to back for an interlaced frame, field 1
// first) decoded by OpenJPEG into a new picture of the chain's pixel format
// and frame size.
//
// Frames are decoded side by side on decode workers of the filter's own; a
// few stay in flight, and the chain's thread passes the finished ones on in
// the order they came: process hands on the oldest when the window is full
// and returns that frame's status, and anything else that goes down the
// chain (a sample without video, a property record, the end of the stream)
// first waits for every frame in flight and passes it on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include <trv/glue/chain_filter.h>
#include <trv/logger.h>

#include "codecworkers/worker_threads.h"
#include "frame_decode.h"

namespace trv::codecs {

class J2KDecoder final : public ChainFilter {
 public:
  J2KDecoder();
  const char* getName() override { return "marloway j2k decoder filter"; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

 protected:
  ~J2KDecoder() override;

 private:
  struct Frame;

  void takeProperty(const TRVProperty& record) override;
  void startWorkers();
  void submit(TRVSample* sample);
  // Waits for the oldest frame in flight and passes it on: its status.
  TRVStatus handOnOldest();
  // Every frame in flight passed on: the first failure among them, or one
  // left by an earlier drain.
  TRVStatus drain();
  void log(const LogLine& line) const;

  int32_t pixelFormat_ = 0;
  int32_t width_ = 0, height_ = 0, interlaced_ = 0;
  TRVLogger* logger_ = nullptr;

  std::unique_ptr<WorkerThreads> workers_;  // from the first sample to the end of the stream
  std::deque<std::unique_ptr<Frame>> inFlight_;  // input order; the chain's thread only
  std::atomic<size_t> decoding_{0};        // frames on the workers now
  std::mutex lock_;                        // guards each frame's done flag
  std::condition_variable finished_;
  TRVStatus carried_ = kStatusOk;  // of frames a property record passed on
};

}  // namespace trv::codecs
