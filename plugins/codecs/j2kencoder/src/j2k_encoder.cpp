/*
 * Codes video pictures to JPEG 2000 through one kit context shared by all encoders and passes them
 * on in arrival order. The first picture fixes the configuration; submit then queues a Frame in
 * pending_ and hands the kit one image per frame or per field. The kit answers through onImage,
 * which marks the field done, and outputLoop takes finished frames from the front of the queue for
 * sendFrame to pass on. lock_ guards the queue, its count and failure_. Coding ends after process
 * has returned, so a failure surfaces in a later process call or in endOfStream.
 */
#include "j2k_encoder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include <trv/glue/sample.h>
#include <trv/identifiers.h>
#include <trv/pixel_format.h>
#include <trv/property.h>
#include <trv/sample.h>

#include "frame_budget.h"

namespace trv::codecs {
namespace {

constexpr const char* kProcess = "TRVJ2KEncoder::process";
constexpr int kImageLimit = 1024;
// The longest a waiting thread sleeps before it tests its condition again, so a change that nobody
// signals through changed_ is still noticed.
constexpr auto kPoll = std::chrono::milliseconds(5);

// Answers null when any step fails. The callback is set on the context, not per encoder, so
// onImage serves every encoder and finds the right one through the image's custom data.
cmpto_j2k_enc_ctx* makeContext() {
  cmpto_j2k_enc_ctx_cfg* cfg = nullptr;
  if (cmpto_j2k_enc_ctx_cfg_create(&cfg) != CMPTO_OK) return nullptr;
  // The kit reports no GPU; the processor is always added.
  int devices = 0, platforms = 0;
  const bool cuda = cmpto_j2k_enc_cuda_get_info(&devices) == CMPTO_OK && devices > 0;
  const bool opencl = cmpto_j2k_enc_opencl_get_platform_count(&platforms) == CMPTO_OK && platforms > 0;
  cmpto_j2k_enc_ctx* ctx = nullptr;
  const bool cpu = cmpto_j2k_enc_ctx_cfg_add_cpu(cfg, 0, 0, 0) == CMPTO_OK;
  if ((cpu || cuda || opencl) && cmpto_j2k_enc_ctx_cfg_set_img_limit(cfg, kImageLimit) == CMPTO_OK &&
      cmpto_j2k_enc_ctx_cfg_set_encoded_img_callback(cfg, J2KEncoder::onImage, nullptr) == CMPTO_OK &&
      cmpto_j2k_enc_ctx_create(cfg, &ctx) != CMPTO_OK)
    ctx = nullptr;
  // The configuration is given back whether or not a context came of it.
  cmpto_j2k_enc_ctx_cfg_destroy(cfg);
  return ctx;
}

}  // namespace

namespace {

std::mutex gContextLock;
cmpto_j2k_enc_ctx* gContext = nullptr;
// Counts the successful acquireEncoderContext calls not yet released; gContextLock guards it
// together with gContext.
int gContextUsers = 0;

}  // namespace

// The first caller creates the context and later ones share it. A failed creation is not counted,
// so a null answer must not be paired with a release, and the next call tries again.
cmpto_j2k_enc_ctx* acquireEncoderContext() {
  std::lock_guard<std::mutex> held(gContextLock);
  if (gContext == nullptr) gContext = makeContext();
  if (gContext != nullptr) ++gContextUsers;
  return gContext;
}

void releaseEncoderContext() {
  std::lock_guard<std::mutex> held(gContextLock);
  // With two users the first release takes the count from 2 to 1 and returns; the second reaches 0
  // and destroys the context. A count already at 0 is left alone.
  if (gContextUsers == 0 || --gContextUsers > 0) return;
  // The encoders have taken back every image, so the workers are idle.
  cmpto_j2k_enc_ctx_destroy(gContext);
  gContext = nullptr;
}

// Tests by really acquiring the context: if no encoder holds one, it is built and destroyed again
// within this call.
bool encoderAvailable() {
  const bool available = acquireEncoderContext() != nullptr;
  if (available) releaseEncoderContext();
  return available;
}

J2KEncoder::J2KEncoder()
    : ChainFilter({.missingRecord = kStatusWrongPointer, .setPropertyAnswersNext = true, .caught = kStatusEncodeFailed}),
      context_(acquireEncoderContext()) {}

// The order matters: the output loop ends first, then the images still out come back, then images
// and configuration go, and the context they were created from is released last.
J2KEncoder::~J2KEncoder() {
  {
    std::unique_lock<std::mutex> held(lock_);
    stop_ = true;
    changed_.notify_all();
    // The loop drains every frame in flight before it ends.
    changed_.wait(held, [this] { return !loopRunning_; });
  }
  // Only a thread made by startLoop is joined; for a pooled thread the wait on loopRunning_ above
  // has to do.
  if (ownLoop_.joinable()) ownLoop_.join();
  // Frames whose images never came back cannot be left to the kit.
  {
    std::unique_lock<std::mutex> held(lock_);
    // onImage writes into these frames through the pointer stored in each image, so they must
    // outlive the last answer.
    changed_.wait(held, [this] {
      for (const Frame& f : pending_)
        for (int i = 0; i < f.fields; ++i)
          if (!f.done[i]) return false;
      return true;
    });
  }
  for (Frame& f : pending_) {
    for (cmpto_j2k_enc_img* image : f.image)
      if (image != nullptr) cmpto_j2k_enc_img_destroy(image);
    if (f.sample != nullptr) f.sample->release();
  }
  if (configuration_ != nullptr) cmpto_j2k_enc_cfg_destroy(configuration_);
  if (context_ != nullptr) releaseEncoderContext();
  safeRelease(&logger_);
}

void J2KEncoder::takeProperty(const TRVProperty& record) {
  switch (record.id()) {
    case kPropPixelFormat:
      // The first format to arrive is kept; later records do not replace it.
      if (pixelFormat_ == -1) pixelFormat_ = record.read<int32_t>(4);
      break;
    case kPropFrameGeometry:
      // The images are set up once, at the first picture: a record after
      // that changes neither their size nor their fields.
      if (!needsSetUp_) break;
      width_ = record.read<int32_t>(4);
      height_ = record.read<int32_t>(8);
      // Reduced to 0 or 1 because the value also serves as a shift: 1080 rows become 1080 >> 1 =
      // 540 per field.
      interlaced_ = record.read<int32_t>(12) != 0 ? 1 : 0;
      break;
    case kPropCodecQuality:
      quality_ = record.read<int32_t>(4);
      break;
    case kPropFrameRate:
      rateNumerator_ = record.read<uint32_t>(4);
      rateDenominator_ = record.read<uint32_t>(8);
      break;
    case kPropThreadPool: {
      auto* pool = record.read<TRVThreadPool*>(4);
      TRVThread* thread = pool != nullptr ? pool->acquire() : nullptr;
      if (thread == nullptr) break;
      {
        std::lock_guard<std::mutex> held(lock_);
        if (loopRunning_) break;
        // Claimed under the lock before the thread starts, so that startLoop cannot add a second
        // loop working on the same queue front. If the pool gives no thread, the first picture
        // starts one of the encoder's own.
        loopRunning_ = true;
      }
      thread->run(this, runLoop);
      break;
    }
    case kPropLogger:
      holdReference(logger_, record.read<TRVLogger*>(4));
      break;
    case kPropDrain:
      // What follows the drain downstream comes after every frame held here.
      if (record.read<int32_t>(8) != 0) handOut();
      break;
    default:
      break;
  }
}

// Logs the text and keeps the first failure only. Passing kStatusOk logs without marking the
// stream as failed. It takes lock_ itself, so the caller must not hold it.
void J2KEncoder::fail(TRVStatus status, const char* text) {
  if (logger_ != nullptr) logger_->log(kLogError, text, this, kProcess, __LINE__);
  std::lock_guard<std::mutex> held(lock_);
  if (failure_ == kStatusOk) failure_ = status;
}

bool J2KEncoder::setUp() {
  // A single interlaced row gives 1 >> 1 = 0 rows per field and is refused.
  if (context_ == nullptr || width_ <= 0 || height_ >> interlaced_ <= 0) return false;
  const int format = pixelFormat_ == kPixelFormatYuv8 ? CMPTO_422_U8_P1020
                     : pixelFormat_ == kPixelFormatYuv10 ? CMPTO_422_U10_V210 : -1;
  if (format < 0) return false;
  // From here the destructor owns the configuration, even if a later setting is refused.
  if (cmpto_j2k_enc_cfg_create(context_, &configuration_) != CMPTO_OK) return false;
  cmpto_j2k_enc_cfg* c = configuration_;
  bool ok = cmpto_j2k_enc_cfg_set_resolutions(c, 5) == CMPTO_OK &&
            cmpto_j2k_enc_cfg_set_codeblock_size(c, 32, 32) == CMPTO_OK &&
            cmpto_j2k_enc_cfg_set_precinct_size(c, 256, 256) == CMPTO_OK && cmpto_j2k_enc_cfg_set_mct(c, 0) == CMPTO_OK &&
            cmpto_j2k_enc_cfg_set_size(c, width_, height_ >> interlaced_) == CMPTO_OK &&
            cmpto_j2k_enc_cfg_set_samples_format_type(c, format) == CMPTO_OK;
  if (ok && quality_ == kQualityLossless) {
    ok = cmpto_j2k_enc_cfg_set_progression(c, CMPTO_LRCP) == CMPTO_OK && cmpto_j2k_enc_cfg_set_lossless(c, 1) == CMPTO_OK &&
         cmpto_j2k_enc_cfg_set_rate_limit(c, 0, 0, 0) == CMPTO_OK && cmpto_j2k_enc_cfg_set_tile_size(c, 0, 0) == CMPTO_OK;
  } else if (ok) {
    // A rate that is no number of frames, or a budget that leaves an image
    // no room past the reserve, cannot be coded to.
    frameBudget_ = frameBudget(quality_, rateNumerator_, rateDenominator_, interlaced_);
    // For example, a budget of 1,000,000 bytes split evenly over two fields leaves each 500,000 -
    // 10,240 = 489,760 bytes.
    const uint32_t limit = imageLimit(frameBudget_, interlaced_);
    ok = limit > 0 && cmpto_j2k_enc_cfg_set_rate_limit(c, 0, 0, limit) == CMPTO_OK &&
         cmpto_j2k_enc_cfg_set_progression(c, CMPTO_CPRL) == CMPTO_OK && cmpto_j2k_enc_cfg_set_tile_size(c, 0, 0) == CMPTO_OK;
  }
  rowBytes_ = rowBytes(width_, pixelFormat_);
  return ok && rowBytes_ > 0;
}

TRVStatus J2KEncoder::process(TRVSample* sample) {
  TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
  // A sample without video is not queued: it goes straight to the next filter on the caller's
  // thread.
  if (video == nullptr) return next() != nullptr ? next()->process(sample) : kStatusWrongPointer;
  try {
    if (needsSetUp_) {
      // Cleared before the attempt, so set-up is tried once; if it fails, every later video sample
      // is answered with kStatusNotInitialized.
      needsSetUp_ = false;
      configured_ = setUp();
      if (!configured_) fail(kStatusOk, "Encode failed: the stream cannot be configured");
    }
    if (!configured_) return kStatusNotInitialized;
    {
      std::lock_guard<std::mutex> held(lock_);
      if (failure_ != kStatusOk) return failure_;
    }
    return submit(sample);
  } catch (...) {
    return kStatusEncodeFailed;
  }
}

TRVStatus J2KEncoder::submit(TRVSample* sample) {
  TRVDataSample* video = sample->getVideo();
  const auto* picture = static_cast<const uint8_t*>(video->getBuffer(0));
  const int32_t stride = video->getStride(0) > 0 ? video->getStride(0) : rowBytes_;
  // The last row needs no padding after it: 4 rows of 90 bytes at a stride of 100 need 3 * 100 +
  // 90 = 390 bytes. The 64-bit product keeps large pictures from overflowing.
  const int64_t needed = int64_t(height_ - 1) * stride + rowBytes_;
  if (picture == nullptr || stride < rowBytes_ || int64_t(video->getSize(0)) < needed) {
    fail(kStatusOk, ("Encode failed: the picture is shorter than its rows, frame number - " +
                     std::to_string(sample->getFrameNumber())).c_str());
    // Only this picture is refused; failure_ stays unset, so the next one is still accepted.
    return kStatusWrongData;
  }
  startLoop();
  // A busy kit is waited for, so no frame is dropped for want of room.
  while (cmpto_j2k_enc_ctx_is_saturated(context_, 3, 0) != 0) {
    std::unique_lock<std::mutex> held(lock_);
    changed_.wait_for(held, kPoll);
  }
  Frame* frame = nullptr;
  // The frame may be passed on and gone as soon as its last field is coded.
  const int fields = interlaced_ != 0 ? 2 : 1;
  {
    std::lock_guard<std::mutex> held(lock_);
    pending_.emplace_back();
    frame = &pending_.back();
    frame->fields = fields;
    frame->sample = sample;
    // Keeps the source sample alive after process returns, since sendFrame still reads its audio,
    // timecode and other values; outputLoop releases it.
    sample->addRef();
    ++inFlight_;
  }
  // Fields are interleaved rows: field 0 starts at row 0, field 1 at row 1, and both advance by
  // two strides.
  const int32_t step = interlaced_ != 0 ? 2 * stride : stride;
  for (int field = 0; field < fields; ++field) {
    // If the second field is refused, the first is already with the kit; the loop waits for its
    // image before it drops the frame.
    if (!submitField(frame, picture + size_t(field) * size_t(stride), step, field)) {
      // This field and any after it end the frame as failed.
      for (int f = field; f < fields; ++f) finishField(frame, f, nullptr, false);
      fail(kStatusEncodeFailed, ("Encode failed: the image was refused, frame number - " +
                                 std::to_string(sample->getFrameNumber())).c_str());
      return kStatusEncodeFailed;
    }
  }
  return kStatusOk;
}

// Copies one field into an image and starts coding it. On success the image belongs to the kit
// until onImage receives it; on failure it is destroyed here.
bool J2KEncoder::submitField(Frame* frame, const uint8_t* picture, int32_t step, int field) {
  const int32_t rows = height_ >> interlaced_;
  cmpto_j2k_enc_img* image = nullptr;
  if (cmpto_j2k_enc_img_create(context_, &image) != CMPTO_OK) return false;
  void* samples = nullptr;
  void* custom = nullptr;
  bool ok = cmpto_j2k_enc_img_get_samples_buffer(image, size_t(rows) * size_t(rowBytes_), &samples) == CMPTO_OK &&
            cmpto_j2k_enc_img_allocate_custom_data(image, sizeof(Custom), &custom) == CMPTO_OK;
  if (ok) {
    // Rows are packed without stride padding, as the buffer was sized for rows * rowBytes_.
    for (int32_t r = 0; r < rows; ++r)
      std::memcpy(static_cast<uint8_t*>(samples) + size_t(r) * size_t(rowBytes_), picture + size_t(r) * size_t(step),
                  size_t(rowBytes_));
    const Custom data{this, frame, uint8_t(field)};
    std::memcpy(custom, &data, sizeof(data));
    // Must come last: the callback may run on another thread before this call returns, and it
    // needs the custom data in place.
    ok = cmpto_j2k_enc_img_encode(image, configuration_) == CMPTO_OK;
  }
  if (!ok) cmpto_j2k_enc_img_destroy(image);
  return ok;
}

// Called by the kit with a finished image, and finds the encoder, frame and field from the data
// submitField attached.
void J2KEncoder::onImage(void*, cmpto_j2k_enc_img* image, int status) {
  if (image == nullptr) return;
  void* custom = nullptr;
  size_t size = 0;
  if (cmpto_j2k_enc_img_get_custom_data(image, &custom, &size) != CMPTO_OK || custom == nullptr ||
      size != sizeof(Custom)) {
    cmpto_j2k_enc_img_destroy(image);
    return;
  }
  Custom data;
  std::memcpy(&data, custom, sizeof(data));
  data.encoder->finishField(data.frame, data.field, image, status == CMPTO_OK);
}

// Hands the image to the frame, which owns it from now on. One failed field fails the whole frame,
// and a good second field does not clear that.
void J2KEncoder::finishField(Frame* frame, int field, cmpto_j2k_enc_img* image, bool ok) {
  std::lock_guard<std::mutex> held(lock_);
  frame->image[field] = image;
  frame->done[field] = true;
  if (!ok) frame->failed = true;
  changed_.notify_all();
}

// Called for every picture, but does nothing while a loop, own or pooled, is running.
void J2KEncoder::startLoop() {
  std::lock_guard<std::mutex> held(lock_);
  if (loopRunning_) return;
  loopRunning_ = true;
  ownLoop_ = std::thread([this] { outputLoop(); });
}

void J2KEncoder::runLoop(void* self) { static_cast<J2KEncoder*>(self)->outputLoop(); }

void J2KEncoder::outputLoop() {
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    if (inFlight_ == 0) {
      // stop_ is looked at only when nothing is in flight, so frames already submitted are still
      // sent on.
      if (stop_) break;
      changed_.wait_for(held, kPoll);
      continue;
    }
    Frame& frame = pending_.front();
    // Only the front is examined: if the second frame finishes before the first, it waits, which
    // keeps the output in order.
    if (!frame.done[0] || (frame.fields == 2 && !frame.done[1])) {
      changed_.wait_for(held, kPoll);
      continue;
    }
    // The lock is dropped so that callbacks and submit can go on, and because sendFrame may take
    // it to record a failure. The reference stays good since this loop alone removes frames while
    // it runs.
    held.unlock();
    sendFrame(frame);
    held.lock();
    for (cmpto_j2k_enc_img* image : frame.image)
      if (image != nullptr) cmpto_j2k_enc_img_destroy(image);
    frame.sample->release();
    pending_.pop_front();
    // Lowered only after the frame has been passed on and freed, so handOut seeing 0 means that
    // nothing is left here.
    --inFlight_;
    changed_.notify_all();
  }
  loopRunning_ = false;
  changed_.notify_all();
}

void J2KEncoder::logMessages(const Frame& frame) const {
  if (logger_ == nullptr) return;
  static constexpr int32_t kLevels[] = {kLogError, kLogWarning, kLogDebug};
  for (int i = 0; i < frame.fields; ++i) {
    int level = 0;
    const char* text = nullptr;
    // Messages are read by rising index until the kit has no more. A level above 2 is clamped and
    // logged as debug; a refused field has no image and is skipped.
    for (int k = 0; frame.image[i] != nullptr &&
                    cmpto_j2k_enc_img_get_message(frame.image[i], k, &level, &text) == CMPTO_OK;
         ++k)
      logger_->log(kLevels[std::clamp(level, 0, 2)], text, this, "OpenJPEG", 0);
  }
}

void J2KEncoder::sendFrame(Frame& frame) {
  logMessages(frame);
  const std::string number = std::to_string(frame.sample->getFrameNumber());
  const uint8_t* streams[2] = {nullptr, nullptr};
  size_t sizes[2] = {0, 0}, total = 0;
  bool ok = !frame.failed;
  for (int i = 0; ok && i < frame.fields; ++i) {
    void* data = nullptr;
    ok = cmpto_j2k_enc_img_get_cstream(frame.image[i], &data, &sizes[i]) == CMPTO_OK && data != nullptr && sizes[i] > 0;
    streams[i] = static_cast<const uint8_t*>(data);
    total += sizes[i];
  }
  // Lossless frames are as long as their codestreams; others are filled up to the budget. With a
  // budget of 1,000,000 and fields of 480,000 and 470,000 bytes, the last 50,000 are zeros.
  const size_t size = quality_ == kQualityLossless ? total : frameBudget_;
  // Also protects the copies below: a total above size would write past the buffer.
  if (!ok || total > size || size > size_t(INT32_MAX)) {
    fail(kStatusEncodeFailed, ("Encode failed: no codestream within the frame's budget, frame number - " + number).c_str());
    return;
  }
  const uint32_t length = uint32_t(size);
  TRVDataSample* buffer = nullptr;
  if (createWritableDataSample(&buffer, nullptr, &length, &length, 1, nullptr, nullptr) != kStatusOk) {
    fail(kStatusOutOfMemory, "Encode failed: no buffer for the codestream");
    return;
  }
  auto* out = static_cast<uint8_t*>(buffer->getBuffer(0));
  std::memcpy(out, streams[0], sizes[0]);
  if (frame.fields == 2) std::memcpy(out + sizes[0], streams[1], sizes[1]);
  // Zero padding holds no end marker for the bit-rate filter to find.
  std::memset(out + total, 0, size - total);
  TRVSample* s = frame.sample;
  TRVSample* sample = nullptr;
  const TRVStatus made = createSample(&sample, buffer, s->getAudio(), s->getData(), s->getExtra(), s->getType(),
                                      s->getValue(), s->getRateDenominator(), s->getFrameNumber(), s->getTimecode());
  // Drops this function's own reference before the result is checked, so both outcomes release it.
  buffer->release();
  if (made != kStatusOk || sample == nullptr) {
    fail(kStatusOutOfMemory, "Encode failed: no sample for the codestream");
    return;
  }
  // Runs on the output loop's thread, so a refusal from the next filter cannot reach the process
  // call that brought the picture; it is stored in failure_ instead.
  const TRVStatus passed = next() != nullptr ? next()->process(sample) : kStatusOk;
  sample->release();
  if (passed != kStatusOk) {
    std::lock_guard<std::mutex> held(lock_);
    if (failure_ == kStatusOk) failure_ = passed;
  }
}

void J2KEncoder::handOut() {
  // The frames still waiting are the last for now: the kit may spread them
  // over the workers that would otherwise wait with nothing to do.
  if (context_ != nullptr) cmpto_j2k_enc_ctx_input_ended(context_);
  std::unique_lock<std::mutex> held(lock_);
  // Must not be called with lock_ held or from the output loop, which is what brings the count to
  // 0.
  changed_.wait(held, [this] { return inFlight_ == 0; });
}

TRVStatus J2KEncoder::endOfStream(int32_t flag, int32_t status) {
  // Comes before failure_ is read, since the last frames can still fail while they are being coded
  // or passed on.
  handOut();
  TRVStatus failure = kStatusOk;
  {
    std::lock_guard<std::mutex> held(lock_);
    failure = failure_;
  }
  // A frame that could not be coded or passed on is lost: the next filter
  // learns of it in place of a status that would count as success.
  const TRVStatus passed = passEndOfStreamAfter(flag, status, failure);
  // This encoder's own failure takes precedence over what the next filter answered.
  return failure != kStatusOk ? failure : passed;
}

}  // namespace trv::codecs
