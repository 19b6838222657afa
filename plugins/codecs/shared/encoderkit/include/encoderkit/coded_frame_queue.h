// The pictures an encoder with reordering codes, paired with the samples
// they came from: the n-th coded picture (coding order) leaves with the
// audio, data and numbers of the n-th sample given, its coded-frame record
// completed with the MXF temporal offset of display position n from a
// 256-entry reorder ring.
#pragma once

#include <cstdint>
#include <deque>

#include <trv/filter.h>
#include <trv/sample.h>

namespace trv::codecs {

class CodedFrameQueue {
 public:
  CodedFrameQueue() = default;
  CodedFrameQueue(const CodedFrameQueue&) = delete;
  CodedFrameQueue& operator=(const CodedFrameQueue&) = delete;
  ~CodedFrameQueue() { clear(); }

  // Releases every queued sample and empties the ring.
  void clear();
  // The sample of the next picture given to the encoder (one new reference).
  void addInput(TRVSample* sample);
  // The next coded picture (its reference is taken over); its record's
  // temporalOffset is the display position minus the coding position.
  void addCoded(TRVDataSample* coded, const CodedFrameInfo& info);

  bool hasCoded() const { return !coded_.empty(); }
  bool hasInputs() const { return !inputs_.empty(); }

  // Sends the oldest coded picture on when its display position has been
  // coded: kStatusNeedMoreData when it cannot go yet, else what next answers
  // (kStatusOk without a next filter).
  TRVStatus sendFront(TRVFilter* next);
  // Sends while pictures can go; the first status other than kStatusOk
  // ends it (kStatusNeedMoreData when everything that could go went).
  TRVStatus sendReady(TRVFilter* next);

 private:
  static constexpr int kRing = 256;
  struct RingEntry {
    int32_t value = 0;
    bool filled = false;
  };
  std::deque<TRVSample*> inputs_;
  std::deque<TRVDataSample*> coded_;
  RingEntry ring_[kRing];
  int64_t ringRead_ = 0, ringWrite_ = 0;
};

}  // namespace trv::codecs
