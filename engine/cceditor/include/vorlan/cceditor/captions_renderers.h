// The caption renderers: what a file's captions show at one frame as a
// caption XML document. The real-time renderer decodes the file's
// ancillary data through a decoder chain on a pool thread and keeps what
// the chain's consumers receive per frame; the insert-preview renderer
// answers an insert window from one renderer and the rest from another.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "trv/captions.h"
#include "trv/filter.h"
#include "trv/threads.h"
#include "vorlan/enginecaptions/xds_records.h"

namespace vorlan::cceditor {

class RealTimeRenderer final : public TRVCaptionsRenderer {
 public:
  // 2 for a null argument, 1 when it cannot be made; otherwise 0 with the
  // renderer (one reference), already decoding frames [first, end).
  static TRVStatus create(TRVCaptionsRenderer** out, TRVThreadPool* pool, TRVFilter* chain, TRVReader* reader,
                          uint32_t firstFrame, uint32_t endFrame);

  void addRef() override { refCount_.fetch_add(1, std::memory_order_relaxed); }
  int32_t release() override;
  const char* getName() override { return "marloway closed captions renderer"; }
  const wchar_t* getFrameXml(uint32_t frame) override;
  uint32_t getVChipSegmentCount(int32_t future) override { return segments_.segmentCount(future != 0); }
  int32_t getVChipSegmentStart(uint32_t index, int32_t future) override {
    return static_cast<int32_t>(segments_.segmentFirstFrame(index, future != 0));
  }
  int32_t getVChipSegmentEnd(uint32_t index, int32_t future) override {
    return static_cast<int32_t>(segments_.segmentLastFrame(index, future != 0));
  }
  int32_t getVChipSegmentSystem(uint32_t index, int32_t future) override {
    return segments_.segmentSystem(index, future != 0);
  }
  int32_t getVChipSegmentRating(uint32_t index, int32_t future) override {
    return segments_.segmentRating(index, future != 0);
  }
  int32_t getVChipSegmentFlags(uint32_t index, int32_t future) override {
    return segments_.segmentFlags(index, future != 0);
  }
  TRVStatus getXDSContainer(TRVXDSContainer** out) override;
  TRVStatus getRDD6Info(TRVRDD6Info** out) override;
  int32_t getCaptionLine() override;
  // A last release has asked the loop to stop.
  bool stopRequested() const { return stop_.load(); }

 private:
  RealTimeRenderer(TRVFilter* chain, TRVReader* reader, uint32_t firstFrame, uint32_t endFrame);
  ~RealTimeRenderer();
  void registerConsumers();
  void decodeLoop();
  void finish(TRVStatus status);

  std::atomic<int32_t> refCount_{1};
  TRVReader* reader_;
  TRVFilter* chain_;
  enginecaptions::XDSContainerImpl* xdsContainer_ = nullptr;
  std::mutex xmlLock_;
  std::wstring lastXml_;
  uint32_t firstFrame_;
  std::atomic<uint32_t> nextFrame_;
  uint32_t endFrame_;
  enginecaptions::TextHolder xdsText_{L"<xds></xds>"};
  enginecaptions::VChipSegmentsConsumer segments_;
  std::array<enginecaptions::TextHolder, 4> channelTexts_{enginecaptions::TextHolder(L""), enginecaptions::TextHolder(L""),
                                                          enginecaptions::TextHolder(L""), enginecaptions::TextHolder(L"")};
  std::array<enginecaptions::TextHolder, 8> serviceTexts_{
      enginecaptions::TextHolder(L""), enginecaptions::TextHolder(L""), enginecaptions::TextHolder(L""),
      enginecaptions::TextHolder(L""), enginecaptions::TextHolder(L""), enginecaptions::TextHolder(L""),
      enginecaptions::TextHolder(L""), enginecaptions::TextHolder(L"")};
  // The loop checks the stop at every frame; the last release waits for
  // the loop's end.
  std::atomic<bool> stop_{false};
  std::mutex doneLock_;
  std::condition_variable doneChanged_;
  bool done_ = false;
};

class InsertPreviewRenderer final : public TRVCaptionsRenderer {
 public:
  static TRVStatus create(TRVCaptionsRenderer** out, TRVCaptionsRenderer* insertRenderer,
                          TRVCaptionsRenderer* baseRenderer, int32_t insertSourceStart, int32_t insertPosition,
                          int32_t insertSpan);
  void addRef() override { refCount_.fetch_add(1, std::memory_order_relaxed); }
  int32_t release() override;
  const char* getName() override { return "marloway insert preview cc renderer"; }
  const wchar_t* getFrameXml(uint32_t frame) override;
  uint32_t getVChipSegmentCount(int32_t future) override { return base_->getVChipSegmentCount(future); }
  int32_t getVChipSegmentStart(uint32_t i, int32_t future) override { return base_->getVChipSegmentStart(i, future); }
  int32_t getVChipSegmentEnd(uint32_t i, int32_t future) override { return base_->getVChipSegmentEnd(i, future); }
  int32_t getVChipSegmentSystem(uint32_t i, int32_t future) override { return base_->getVChipSegmentSystem(i, future); }
  int32_t getVChipSegmentRating(uint32_t i, int32_t future) override { return base_->getVChipSegmentRating(i, future); }
  int32_t getVChipSegmentFlags(uint32_t i, int32_t future) override { return base_->getVChipSegmentFlags(i, future); }
  TRVStatus getXDSContainer(TRVXDSContainer** out) override { return base_->getXDSContainer(out); }
  TRVStatus getRDD6Info(TRVRDD6Info**) override { return kStatusNoData; }
  int32_t getCaptionLine() override { return base_->getCaptionLine(); }

 private:
  InsertPreviewRenderer(TRVCaptionsRenderer* insertRenderer, TRVCaptionsRenderer* baseRenderer, uint32_t sourceStart,
                        uint32_t position, uint32_t span);
  ~InsertPreviewRenderer();
  std::atomic<int32_t> refCount_{1};
  TRVCaptionsRenderer* insert_;
  TRVCaptionsRenderer* base_;
  uint32_t sourceStart_, position_, span_;
};

}  // namespace vorlan::cceditor
