#pragma once
// A reader of decoded frames with random access over a reader of coded
// frames and a decoder chain. Coded frames are read in stream order from a
// key frame on and pushed through the decoder chain; a sink at the end of
// that chain puts every decoded frame into a cache, which keeps the current
// and the previous group of pictures so that short steps need no decoding,
// with no more pictures behind the wanted frame than a memory budget allows.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "trv/file_info.h"
#include "trv/filter.h"
#include "trv/glue/ref_counted.h"
#include "trv/logger.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"

namespace vorlan::adaptors {

class GopReader;

// What the reader and the sink at the end of its decoder chain share: the
// sink may outlive the reader when someone else holds the decoder chain.
struct GopReaderLink {
  std::mutex mutex;
  GopReader* reader = nullptr;
};

class GopReader final : public trv::RefCounted<TRVReader> {
 public:
  GopReader();
  const char* getName() override { return "marloway gop reader"; }
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus open(const wchar_t*) override { return kStatusOk; }
  TRVStatus seek(uint32_t*) override { return kStatusOk; }
  TRVStatus read(int32_t frame, TRVSample** out, int32_t mask) override;

  // A decoded frame from the decoder chain, on any thread.
  void appendDecoded(TRVSample* sample);

 private:
  ~GopReader() override;
  void takeProperty(TRVProperty* record);
  trv::prop::GopInfo askGop(int32_t frame);
  void flushDecoder();
  void clearCache();
  void dropFront(int32_t n);
  TRVStatus restartAt(int32_t frame);
  TRVStatus decodeUntil(int32_t frame, int32_t mask);
  void trimCache(int32_t frame);
  // The sample with a black picture in place of the missing one (a frame of
  // a lead-in); the sample itself when it has a picture or none is wanted.
  TRVSample* withPicture(TRVSample* sample, int32_t mask);

  TRVReader* source_ = nullptr;
  TRVFilter* decoder_ = nullptr;
  TRVFileInfo* fileInfo_ = nullptr;
  TRVLogger* logger_ = nullptr;
  int32_t nextRead_ = 0;
  int32_t gopEnd_ = 0;
  int32_t gopAfter_ = 0;
  int32_t gopStart_ = 0;
  int32_t previousGopStart_ = 0;
  bool restart_ = true;
  bool decoderFlushed_ = false;  // after a source read that failed, until the next restart
  uint64_t cacheLimit_ = 0;
  int32_t readMask_ = 0;
  int32_t firstCached_ = 0;
  std::atomic<int32_t> cachedCount_{0};
  std::atomic<uint64_t> largestPicture_{0};  // bytes of the largest cached picture
  std::mutex cacheMutex_;
  std::deque<TRVSample*> cache_;  // element i is frame firstCached_ + i
  std::shared_ptr<GopReaderLink> link_;
  int32_t pictureFormat_ = -1;  // of the decoded pictures, for black ones
  TRVDataSample* black_ = nullptr;
};

// The sink appended to the decoder chain.
class GopReaderCallback final : public trv::RefCounted<TRVFilter> {
 public:
  explicit GopReaderCallback(std::shared_ptr<GopReaderLink> link) : link_(std::move(link)) {}
  const char* getName() override { return "marloway gop reader callback"; }
  TRVStatus setProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus append(TRVFilter*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t, int32_t) override { return kStatusOk; }

 private:
  std::shared_ptr<GopReaderLink> link_;
};

}  // namespace vorlan::adaptors
