#include "xdcam_decoder_old.h"

#include <utility>

#include <trv/glue/sample.h>
#include <trv/identifiers.h>
#include <trv/pixel_format.h>
#include <trv/property.h>

#include "xdcam_decoder/xdcam_decoder.h"

namespace trv::codecs {
namespace {

constexpr const char* kProcess = "TRVXDCAMDecoder_old::process";
constexpr const char* kInit = "TRVXDCAMDecoder_old::init";

std::string frameNumberText(int32_t frameNumber) { return "frame number - " + std::to_string(frameNumber); }

bool hasPicture(TRVSample* sample) {
  TRVDataSample* video = sample->getVideo();
  return video != nullptr && video->getBuffer(0) != nullptr;
}

}  // namespace

// Notified under the lock: once the waiter runs, the worker no longer
// touches the event.
void XdcamDecoderOld::Event::signal() {
  std::lock_guard<std::mutex> guard(mutex);
  set = true;
  changed.notify_one();
}

void XdcamDecoderOld::Event::wait() {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [this] { return set; });
  set = false;
}

XdcamDecoderOld::XdcamDecoderOld()
    : ChainFilter({.missingRecord = kStatusWrongPointer, .setPropertyAnswersNext = true}),
      decoder_(std::make_unique<xdcam_decoder::XDCAMDecoder>()) {
  xdcam_decoder::mpeg2SetSliceCallback(decoder_.get(), this, dispatchSlices);
  for (int32_t i = 0; i < kRanges; ++i) {
    ranges_[i].decoder = decoder_.get();
    ranges_[i].shared = &shared_;
    ranges_[i].index = i;
  }
}

XdcamDecoderOld::~XdcamDecoderOld() {
  dropQueue();
  safeRelease(&logger_);
}

void XdcamDecoderOld::log(const char* function, const std::string& text) const {
  if (logger_ != nullptr) logger_->log(kLogError, text.c_str(), this, function, __LINE__);
}

void XdcamDecoderOld::dropQueue() {
  dropTarget();
  for (TRVSample* s : queue_) s->release();
  queue_.clear();
}

void XdcamDecoderOld::takeProperty(const TRVProperty& record) {
  switch (record.id()) {
    case kPropDecoderReset:
      xdcam_decoder::mpeg2ResetDecoder(decoder_.get());
      dropQueue();
      break;
    case kPropDrain:
      if (record.read<int32_t>(4) != 0 && !queue_.empty() && next() != nullptr) {
        flush();
        xdcam_decoder::mpeg2ResetDecoder(decoder_.get());
      } else {
        dropQueue();
      }
      break;
    case kPropThreadPool:
      pool_ = record.read<TRVThreadPool*>(4);
      break;
    case kPropLogger:
      holdReference(logger_, record.read<TRVLogger*>(4));
      break;
    default:
      break;
  }
}

void XdcamDecoderOld::decodeRange(void* context) {
  auto* r = static_cast<Range*>(context);
  xdcam_decoder::mpeg2DecodeSharedRange(r->decoder, r->shared, r->index);
  r->done.signal();
}

// Four ranges of the slice table, the last taking the remainder, each on a
// worker of the pool (on the calling thread when there is no pool or no
// worker), waited for in order. A worker through with its own range helps
// with what is left of the others, so a picture whose slices differ in cost
// (still and moving parts) ends when its work is done rather than when its
// costliest quarter is.
void XdcamDecoderOld::dispatchSlices(void* owner, xdcam_decoder::XDCAMDecoder* decoder) {
  auto* self = static_cast<XdcamDecoderOld*>(owner);
  xdcam_decoder::mpeg2ShareSlices(decoder, &self->shared_, kRanges);
  for (int32_t i = 0; i < kRanges; ++i) {
    Range& r = self->ranges_[i];
    xdcam_decoder::mpeg2RangeBounds(decoder->sliceCount, kRanges, i, &r.first, &r.end);
    TRVThread* worker = self->pool_ != nullptr ? self->pool_->acquire() : nullptr;
    if (worker != nullptr) {
      worker->run(&r, decodeRange);
    } else {
      decodeRange(&r);
    }
  }
  for (Range& r : self->ranges_) r.done.wait();
}

void XdcamDecoderOld::initialise(const uint8_t* data, uint32_t size) {
  if (!xdcam_decoder::mpeg2InitDecoder(decoder_.get(), data, size)) {
    log(kInit, "failed to init decoder");
    return;
  }
  initialised_ = true;
  width_ = decoder_->horizontalSize;
  height_ = decoder_->verticalSize;
  TRVProperty geometry;
  geometry.setId(kPropFrameGeometry);
  geometry.write<int32_t>(4, width_);
  geometry.write<int32_t>(8, height_);
  geometry.write<int32_t>(12, 1 - decoder_->progressiveSequence);
  if (next() != nullptr) next()->setProperty(&geometry);
}

// The output sample of a frame at the back of the queue: with a picture
// for ordinary frames and the end marker, without one for pre-roll.
TRVStatus XdcamDecoderOld::queueOutput(TRVSample* sample) {
  const int32_t type = sample->getType();
  TRVDataSample* picture = nullptr;
  if (type == kSampleFrame || type == kSampleEndMarker) {
    const TRVStatus made = createVideoDataSample(&picture, nullptr, width_, height_, kPixelFormatYuv8);
    if (made != kStatusOk || picture == nullptr) {
      log(kProcess, "out of memory");
      return made != kStatusOk ? made : kStatusOutOfMemory;
    }
  }
  TRVSample* out = nullptr;
  const TRVStatus wrapped = createSample(&out, picture, sample->getAudio(), sample->getData(), sample->getExtra(),
                                         type, sample->getValue(), sample->getRateDenominator(),
                                         sample->getFrameNumber(), sample->getTimecode());
  if (picture != nullptr) picture->release();
  if (wrapped != kStatusOk || out == nullptr) {
    log(kProcess, "out of memory");
    return wrapped != kStatusOk ? wrapped : kStatusOutOfMemory;
  }
  queue_.push_back(out);
  return kStatusOk;
}

// The picture of the front sample, which the next output picture goes to:
// the workers pack it there as they decode the slices.
void XdcamDecoderOld::targetFront() {
  TRVSample* front = queue_.front();
  TRVDataSample* video = hasPicture(front) ? front->getVideo() : nullptr;
  auto* buffer = video != nullptr ? static_cast<uint8_t*>(video->getBuffer(0)) : nullptr;
  xdcam_decoder::mpeg2SetOutputTarget(decoder_.get(), buffer, video != nullptr ? video->getStride(0) : 0);
}

// The target's sample leaves the queue (or the queue is dropped).
void XdcamDecoderOld::dropTarget() { xdcam_decoder::mpeg2SetOutputTarget(decoder_.get(), nullptr, 0); }

// The front sample receives the output picture and goes on.
TRVStatus XdcamDecoderOld::sendFront() {
  TRVSample* front = queue_.front();
  queue_.pop_front();
  const bool picture = hasPicture(front);
  if (next() != nullptr && picture && xdcam_decoder::mpeg2HasOutput(decoder_.get())) {
    TRVDataSample* video = front->getVideo();
    xdcam_decoder::mpeg2OutputUYVY(decoder_.get(), static_cast<uint8_t*>(video->getBuffer(0)), video->getStride(0));
    dropTarget();
    const TRVStatus status = next()->process(front);
    front->release();
    return status;
  }
  std::string text;
  if (next() == nullptr) text += "next filter is not set; ";
  if (!picture) text += "decoded sample has no video data; ";
  if (picture && !xdcam_decoder::mpeg2HasOutput(decoder_.get())) text += "no picture decoded yet; ";
  log(kProcess, text + frameNumberText(front->getFrameNumber()));
  dropTarget();
  front->release();
  return kStatusNeedMoreData;
}

TRVStatus XdcamDecoderOld::process(TRVSample* sample) {
  try {
    TRVDataSample* video = sample != nullptr ? sample->getVideo() : nullptr;
    if (video == nullptr) return next() != nullptr ? next()->process(sample) : kStatusWrongPointer;
    const auto* data = static_cast<const uint8_t*>(video->getBufferCount() == 1 ? video->getBuffer(0) : nullptr);
    const int32_t size = video->getBufferCount() == 1 ? video->getSize(0) : 0;
    if (data == nullptr || size <= 0) {
      log(kProcess, "sample has no video data, " + frameNumberText(sample->getFrameNumber()));
      return kStatusWrongData;
    }
    if (!initialised_) initialise(data, uint32_t(size));
    // A frame before the stream's first sequence header has no picture to
    // come: it is dropped rather than queued with an empty picture.
    if (!initialised_) {
      log(kProcess, "frame dropped before the first sequence header, " + frameNumberText(sample->getFrameNumber()));
      return kStatusNeedMoreData;
    }
    const TRVStatus queued = queueOutput(sample);
    if (queued != kStatusOk) return queued;
    targetFront();
    const bool skipB = sample->getType() == kSampleDecodeOnly;
    const bool nothingHeld = decoder_->outputState == 1;
    switch (xdcam_decoder::mpeg2DecodeFrame(decoder_.get(), data, uint32_t(size), skipB)) {
      case -1:
        // The failed frame's sample leaves the queue, so later pictures
        // stay with their own sound and time code.
        dropTarget();
        queue_.back()->release();
        queue_.pop_back();
        log(kProcess, "failed to decode frame: " + frameNumberText(sample->getFrameNumber()) + ", frame size - " +
                          std::to_string(size));
        return kStatusDecodeFailed;
      case 1:
        // Only the first I picture is held for a later frame's turn. A frame
        // that leaves no picture to come (none in it, or one before the first
        // I picture) owes none: its sample leaves the queue, as a failed
        // frame's does, so later pictures stay with their own frames.
        if (!(nothingHeld && decoder_->outputState == 2)) {
          dropTarget();
          queue_.back()->release();
          queue_.pop_back();
        }
        log(kProcess, "failed to decode frame: need more data");
        return kStatusNeedMoreData;
      default:
        return sendFront();
    }
  } catch (...) {
    return kStatusDecodeFailed;
  }
}

void XdcamDecoderOld::flush() {
  xdcam_decoder::mpeg2DecodeFrame(decoder_.get(), nullptr, 0, false);
  while (!queue_.empty()) {
    TRVSample* front = queue_.front();
    queue_.pop_front();
    if (hasPicture(front) && next() != nullptr && xdcam_decoder::mpeg2HasOutput(decoder_.get())) {
      TRVDataSample* video = front->getVideo();
      xdcam_decoder::mpeg2OutputUYVY(decoder_.get(), static_cast<uint8_t*>(video->getBuffer(0)),
                                     video->getStride(0));
      const TRVStatus passed = passSample(front, kStatusDecodeFailed);
      if (flushFailure_ == kStatusOk && passed != kStatusOk && passed != kStatusNeedMoreData) flushFailure_ = passed;
    }
    front->release();
  }
}

TRVStatus XdcamDecoderOld::endOfStream(int32_t flag, int32_t status) {
  try {
    if (flag != 0 && !queue_.empty() && next() != nullptr) {
      flush();
    } else if (flag == 0) {
      dropQueue();
    }
  } catch (...) {
    if (flushFailure_ == kStatusOk) flushFailure_ = kStatusDecodeFailed;
  }
  const TRVStatus failure = std::exchange(flushFailure_, kStatusOk);
  const TRVStatus passed = passEndOfStreamAfter(flag, status, failure);
  return failure != kStatusOk ? failure : passed;
}

}  // namespace trv::codecs
