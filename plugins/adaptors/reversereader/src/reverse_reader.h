#pragma once
// A reader for backward playback over another reader: forward reads go
// straight to the source; backward reads are served from a cache of up to
// 20 frames that a worker thread of its own keeps filling downwards from
// the frame last asked for.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "trv/filter.h"
#include "trv/glue/auto_reset_event.h"
#include "trv/glue/ref_counted.h"
#include "trv/logger.h"
#include "trv/sample.h"

namespace vorlan::adaptors {

class ReverseReader final : public trv::RefCounted<TRVReader> {
 public:
  static constexpr size_t kCacheFrames = 20;

  ReverseReader();
  const char* getName() override { return "marloway reverse reader"; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus open(const wchar_t*) override { return kStatusOk; }
  TRVStatus seek(uint32_t*) override { return kStatusOk; }
  TRVStatus read(int32_t frame, TRVSample** out, int32_t mask) override;

 private:
  ~ReverseReader() override;
  void prefetchLoop();
  // One pass of the worker: false when there was nothing to fetch.
  bool prefetchOnce();
  bool cached(int32_t frame) const;  // under the cache lock

  std::mutex sourceMutex_;
  TRVReader* source_ = nullptr;
  trv::AutoResetEvent wake_;
  trv::AutoResetEvent ready_;
  std::atomic<int32_t> lowBound_{0};
  std::atomic<bool> reverse_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int32_t> requested_{0};
  std::mutex cacheMutex_;
  std::deque<TRVSample*> cache_;  // element i is frame newest_ - i; null where a read failed
  int32_t newest_ = 0;
  TRVLogger* logger_ = nullptr;
  std::thread worker_;  // last: it starts once everything above is made
};

}  // namespace vorlan::adaptors
