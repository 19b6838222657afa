#include "j2k_decoder.h"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include <trv/glue/sample.h>
#include <trv/identifiers.h>
#include <trv/property.h>
#include <trv/sample.h>

namespace trv::codecs {
namespace {

// One worker a core, a steady stream's frames on one thread each: whole
// frames side by side keep the cores busier than OpenJPEG's threads inside
// a frame, whose steps wait on each other. While fewer frames than workers
// are in flight (a stream's first frames, a stream of a few), each takes
// its share of the workers as OpenJPEG threads. Two frames a worker are in
// flight, so that no worker idles while the oldest frame is waited for.
constexpr int kMaxWorkers = 16;
constexpr size_t kFramesPerWorker = 2;

int workerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(int(cores), 1, kMaxWorkers);
}

TRVStatus firstFailure(TRVStatus so, TRVStatus then) { return so != kStatusOk ? so : then; }

}  // namespace

struct J2KDecoder::Frame {
  TRVSample* sample;  // the reference taken when it came
  FrameSettings settings;
  DecodedFrame decoded;
  bool done = false;  // under the decoder's lock

  Frame(TRVSample* s, const FrameSettings& f) : sample(s), settings(f) { sample->addRef(); }
  ~Frame() { sample->release(); }
};

J2KDecoder::J2KDecoder()
    : ChainFilter({.missingRecord = kStatusWrongPointer, .setPropertyAnswersNext = true,
                   .caught = kStatusDecodeFailed}) {}

J2KDecoder::~J2KDecoder() {
  // Frames still in flight are decoded to the end and dropped.
  workers_.reset();
  inFlight_.clear();
  safeRelease(&logger_);
}

void J2KDecoder::takeProperty(const TRVProperty& record) {
  if (record.id() == kPropPixelFormat) {
    pixelFormat_ = record.read<int32_t>(4);
  } else if (record.id() == kPropFrameGeometry) {
    width_ = record.read<int32_t>(4);
    height_ = record.read<int32_t>(8);
    interlaced_ = record.read<int32_t>(12);
  } else if (record.id() == kPropLogger) {
    holdReference(logger_, record.read<TRVLogger*>(4));
  }
}

TRVStatus J2KDecoder::setProperty(TRVProperty* record) {
  // The frames that came before the record reach the next filter before it.
  if (record != nullptr && !inFlight_.empty()) {
    try {
      carried_ = drain();
    } catch (...) {
      carried_ = firstFailure(carried_, kStatusDecodeFailed);
    }
  }
  return ChainFilter::setProperty(record);
}

void J2KDecoder::log(const LogLine& line) const {
  if (logger_ != nullptr) logger_->log(line.level, line.text.c_str(), this, line.function, line.line);
}

void J2KDecoder::startWorkers() {
  if (workers_ == nullptr) workers_ = std::make_unique<WorkerThreads>(workerCount());
}

TRVStatus J2KDecoder::process(TRVSample* sample) {
  if (sample == nullptr) return kStatusWrongPointer;
  try {
    const int32_t type = sample->getType();
    if (type != kSampleFrame && type != kSampleEndMarker) return kStatusOk;
    startWorkers();
    TRVDataSample* video = sample->getVideo();
    if (video == nullptr || video->getBuffer(0) == nullptr) {
      const TRVStatus before = drain();
      if (next() != nullptr) return firstFailure(before, next()->process(sample));
      log({kLogError, "sample has no video data, frame number - " + std::to_string(sample->getFrameNumber()),
           kDecoderFunction, __LINE__});
      return firstFailure(before, kStatusWrongPointer);
    }
    submit(sample);
    TRVStatus status = std::exchange(carried_, kStatusOk);
    while (inFlight_.size() >= kFramesPerWorker * workers_->size()) status = firstFailure(status, handOnOldest());
    return status;
  } catch (...) {
    return kStatusDecodeFailed;
  }
}

void J2KDecoder::submit(TRVSample* sample) {
  FrameSettings settings{pixelFormat_, width_, height_, interlaced_, 1, logger_ != nullptr};
  inFlight_.push_back(std::make_unique<Frame>(sample, settings));
  Frame* frame = inFlight_.back().get();
  try {
    // The workers by their address: while they are ended (the decoder gone
    // with frames in flight) workers_ is already empty.
    workers_->post([this, frame, workers = workers_.get()] {
      const size_t decoding = decoding_.fetch_add(1, std::memory_order_relaxed) + 1;
      frame->settings.openJpegThreads = threadsPerFrame(workers->size(), decoding + workers->waiting());
      decodeFrame(frame->settings, frame->sample, &frame->decoded);
      decoding_.fetch_sub(1, std::memory_order_relaxed);
      std::lock_guard<std::mutex> held(lock_);
      frame->done = true;
      finished_.notify_all();
    });
  } catch (...) {
    inFlight_.pop_back();
    throw;
  }
}

TRVStatus J2KDecoder::handOnOldest() {
  std::unique_ptr<Frame> frame = std::move(inFlight_.front());
  inFlight_.pop_front();
  {
    std::unique_lock<std::mutex> held(lock_);
    finished_.wait(held, [&] { return frame->done; });
  }
  for (const LogLine& line : frame->decoded.log) log(line);
  if (frame->decoded.status != kStatusOk) return frame->decoded.status;
  if (next() == nullptr) return kStatusOk;
  TRVSample* in = frame->sample;
  TRVSample* out = nullptr;
  const TRVStatus wrapped = createSample(&out, frame->decoded.picture, in->getAudio(), in->getData(),
                                         in->getExtra(), in->getType(), in->getValue(), in->getRateDenominator(),
                                         in->getFrameNumber(), in->getTimecode());
  if (wrapped != kStatusOk || out == nullptr) return wrapped != kStatusOk ? wrapped : kStatusOutOfMemory;
  const TRVStatus status = next()->process(out);
  out->release();
  return status;
}

TRVStatus J2KDecoder::drain() {
  TRVStatus status = std::exchange(carried_, kStatusOk);
  while (!inFlight_.empty()) status = firstFailure(status, handOnOldest());
  return status;
}

TRVStatus J2KDecoder::endOfStream(int32_t flag, int32_t status) {
  TRVStatus frames = kStatusOk;
  try {
    frames = drain();
    workers_.reset();
  } catch (...) {
    frames = kStatusDecodeFailed;
  }
  // Frames that failed on the workers or were refused behind this filter
  // since the last call end the stream as failed.
  return firstFailure(frames, passEndOfStreamAfter(flag, status, frames));
}

}  // namespace trv::codecs
