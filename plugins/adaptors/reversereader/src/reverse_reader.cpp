/*
 * In reverse, read() posts the wanted frame in requested_, sets wake_ and waits on ready_ until
 * the cache covers it. The worker moves the cache window to that frame, then fetches one frame a
 * pass at the low end. sourceMutex_ guards the source and cacheMutex_ the cache with newest_; no
 * code here holds both at once, so cached frames can be handed out during a slow source read.
 */
#include "reverse_reader.h"

#include "trv/property.h"
#include "trv/property_ids.h"

namespace vorlan::adaptors {

namespace {

constexpr uint32_t kReadWaitMs = 10;
constexpr uint32_t kFillingWaitMs = 1;
constexpr uint32_t kIdleWaitMs = 1000;
constexpr int32_t kVideoAndAudio = 3;

}  // namespace

ReverseReader::ReverseReader() : worker_([this] { prefetchLoop(); }) {}

ReverseReader::~ReverseReader() {
  // The flag is set before the wake so that the woken worker sees it. The join comes before the
  // releases because the worker still uses the cache and the source until it ends.
  stop_.store(true);
  wake_.set();
  if (worker_.joinable()) worker_.join();
  trv::safeRelease(&logger_);
  for (TRVSample* s : cache_)
    if (s != nullptr) s->release();
  cache_.clear();
  trv::safeRelease(&source_);
}

TRVStatus ReverseReader::setProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  try {
    switch (record->id()) {
      case kPropSourceReader: {
        std::lock_guard<std::mutex> lock(sourceMutex_);
        trv::holdReference(source_, record->read<TRVReader*>(4));
        break;
      }
      case kPropGopInfo: {
        // Each frame is reported as a group of its own: a query for 33 gets 33 in all three
        // fields.
        const int32_t frame = record->read<int32_t>(4);
        record->write(8, frame);
        record->write(12, frame);
        record->write(16, frame);
        break;
      }
      case kPropDirection: reverse_.store(record->read<int32_t>(4) < 0); break;
      case kPropLogger: trv::holdReference(logger_, record->read<TRVLogger*>(4)); break;
      case kPropStartOffset: lowBound_.store(-record->read<int32_t>(4)); break;
      default: break;
    }
  } catch (...) {
  }
  return kStatusOk;
}

bool ReverseReader::cached(int32_t frame) const {
  // With newest_ at 100 and 20 entries this accepts 81 to 100; an empty cache accepts nothing. The
  // 64-bit subtraction cannot overflow near the lowest frame numbers.
  return int64_t{newest_} - static_cast<int64_t>(cache_.size()) < frame && frame <= newest_;
}

TRVStatus ReverseReader::read(int32_t frame, TRVSample** out, int32_t mask) {
  if (out == nullptr) return kStatusWrongPointer;
  try {
    if (!reverse_.load()) {
      std::lock_guard<std::mutex> lock(sourceMutex_);
      return source_ != nullptr ? source_->read(frame, out, mask) : kStatusNotInitialized;
    }
    *out = nullptr;
    // The worker never fetches below the low bound: such a frame cannot come.
    if (frame < lowBound_.load()) return kStatusReadError;
    requested_.exchange(frame);
    wake_.set();
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(cacheMutex_);
        if (cached(frame)) {
          TRVSample* sample = cache_[static_cast<size_t>(newest_ - frame)];
          if (sample == nullptr) return kStatusReadError;
          // The caller's reference is taken under the lock, since the worker may drop the cache's
          // own as soon as it is free.
          sample->addRef();
          *out = sample;
          return kStatusOk;
        }
      }
      ready_.wait(kReadWaitMs);
    }
  } catch (...) {
    return kStatusReadError;
  }
}

bool ReverseReader::prefetchOnce() {
  const int32_t r = requested_.load();
  int32_t next = 0;
  {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    if (cached(r)) {
      // A request for 95 with newest_ at 100 drops five entries, which leaves 95 at the front.
      for (int32_t i = newest_ - r; i > 0; --i) {
        if (cache_.front() != nullptr) cache_.front()->release();
        cache_.pop_front();
      }
    } else {
      for (TRVSample* s : cache_)
        if (s != nullptr) s->release();
      cache_.clear();
    }
    newest_ = r;
    if (cache_.size() >= kCacheFrames) return false;
    // The next frame down: 95 with 15 entries kept gives 80, and an emptied cache gives the
    // requested frame itself.
    const int64_t wanted = int64_t{newest_} - static_cast<int64_t>(cache_.size());
    if (wanted < lowBound_.load()) return false;
    next = static_cast<int32_t>(wanted);
  }
  TRVSample* sample = nullptr;
  {
    std::lock_guard<std::mutex> lock(sourceMutex_);
    // A failed read leaves a null entry: its frame answers 15.
    if (source_ == nullptr || source_->read(next, &sample, kVideoAndAudio) != kStatusOk) trv::safeRelease(&sample);
  }
  {
    // Only this thread changes the cache, so frame `next` still belongs at its back.
    std::lock_guard<std::mutex> lock(cacheMutex_);
    cache_.push_back(sample);
  }
  ready_.set();
  return true;
}

void ReverseReader::prefetchLoop() {
  while (!stop_.load()) {
    bool filling = false;
    if (reverse_.load()) {
      std::lock_guard<std::mutex> lock(cacheMutex_);
      filling = cache_.size() < kCacheFrames;
    }
    // A new request cuts either wait short.
    wake_.wait(filling ? kFillingWaitMs : kIdleWaitMs);
    if (stop_.load()) break;
    if (!reverse_.load()) continue;
    try {
      prefetchOnce();
    } catch (...) {
    }
  }
}

}  // namespace vorlan::adaptors
