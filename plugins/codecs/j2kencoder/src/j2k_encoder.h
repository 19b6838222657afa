// The JPEG 2000 encoder filter: each picture (each field, first field
// first, of an interlaced one) copied into an image of the encoder kit and
// submitted; an output loop hands the finished codestreams on in the order
// the frames came, as one video buffer per frame. A drain (property 25 with
// its field at 8 set) returns once every frame held has been passed on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

#include <trv/glue/chain_filter.h>
#include <trv/logger.h>
#include <trv/threads.h>

#include "cmptoj2k/cmpto_j2k_enc.h"

namespace trv::codecs {

// The kit's encoder context the live encoders share: made for the first
// (null when the kit has no device) and destroyed, its workers joined, with
// the last, so that no thread runs the library's code once the encoders are
// gone and the library may be unloaded. Each acquire is paired with a
// release.
cmpto_j2k_enc_ctx* acquireEncoderContext();
void releaseEncoderContext();
// Whether the kit can make a context at all.
bool encoderAvailable();

class J2KEncoder final : public ChainFilter {
 public:
  J2KEncoder();
  const char* getName() override { return "marloway j2k encoder filter"; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

  // The kit's finished-image callback.
  static void onImage(void* user, cmpto_j2k_enc_img* image, int status);

 protected:
  ~J2KEncoder() override;

 private:
  struct Frame {
    TRVSample* sample = nullptr;
    int fields = 1;
    bool done[2] = {false, false};
    bool failed = false;
    cmpto_j2k_enc_img* image[2] = {nullptr, nullptr};
  };
  struct Custom {  // the 24 bytes kept in each image
    J2KEncoder* encoder;
    Frame* frame;
    uint8_t field;
  };

  void takeProperty(const TRVProperty& record) override;
  bool setUp();
  TRVStatus submit(TRVSample* sample);
  // Fills and submits one image of the frame; false when the kit refuses it.
  bool submitField(Frame* frame, const uint8_t* picture, int32_t stride, int field);
  void finishField(Frame* frame, int field, cmpto_j2k_enc_img* image, bool ok);
  // Waits until every frame submitted has been passed on (or has failed).
  void handOut();
  void startLoop();
  static void runLoop(void* self);
  void outputLoop();
  // What OpenJPEG said while coding the frame's images, to the engine log.
  void logMessages(const Frame& frame) const;
  void sendFrame(Frame& frame);
  void fail(TRVStatus status, const char* text);

  cmpto_j2k_enc_ctx* context_;
  cmpto_j2k_enc_cfg* configuration_ = nullptr;
  bool configured_ = false, needsSetUp_ = true;
  int32_t pixelFormat_ = -1, quality_ = 0;
  uint32_t frameBudget_ = 0, rateNumerator_ = 30000, rateDenominator_ = 1000;
  int32_t interlaced_ = 0, width_ = 0, height_ = 0, rowBytes_ = 0;
  TRVLogger* logger_ = nullptr;

  std::mutex lock_;  // guards everything below and the frames' fields
  std::condition_variable changed_;
  std::list<Frame> pending_;
  bool stop_ = false, loopRunning_ = false;
  int32_t inFlight_ = 0;
  TRVStatus failure_ = kStatusOk;  // of a frame that could not be passed on
  std::thread ownLoop_;            // without the engine's pool
};

}  // namespace trv::codecs
