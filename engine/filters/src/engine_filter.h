// What every engine filter shares beyond the chain plumbing: the logger of
// property 47, and passing on a frame whose picture or audio it rebuilt.
#pragma once

#include <trv/glue/chain_filter.h>
#include <trv/logger.h>
#include <trv/property.h>
#include <trv/sample.h>

namespace vorlan::filters {

inline constexpr trv::ChainAnswers kEngineFilterAnswers{
    .missingRecord = kStatusWrongPointer,
    .setPropertyAnswersNext = true,
    .appendAnswersNext = false,
    .endOfStreamAnswersNext = true,
    .caught = kStatusOk};

class EngineFilter : public trv::ChainFilter {
 protected:
  EngineFilter() : ChainFilter(kEngineFilterAnswers) {}
  explicit EngineFilter(const trv::ChainAnswers& answers) : ChainFilter(answers) {}
  ~EngineFilter() override;

  // Keeps the logger of property 47; filters that take more records call it.
  void takeProperty(const TRVProperty& record) override;
  // The record to the next filter; 0 without one.
  TRVStatus forward(TRVProperty* record);
  // The sample to the next filter, or `withoutNext` when there is none.
  TRVStatus pass(TRVSample* sample, TRVStatus withoutNext);
  // A new sample with the incoming one's parts except the picture (video
  // non-null) or the audio (audio non-null), passed to the next filter.
  TRVStatus passRebuilt(TRVSample* in, TRVDataSample* video, TRVDataSample* audio);

 private:
  TRVLogger* logger_ = nullptr;
};

// Turns exceptions of a filter operation into a status.
template <typename F>
TRVStatus guarded(F&& f, TRVStatus onException = kStatusOutOfMemory) {
  try {
    return f();
  } catch (...) {
    return onException;
  }
}

// A new filter into *out: 2 for a null out, 1 when memory runs out.
template <class Filter, class... Args>
TRVStatus makeFilter(TRVFilter** out, Args... args) {
  if (out == nullptr) return kStatusWrongPointer;
  try {
    *out = new Filter(args...);
    return kStatusOk;
  } catch (...) {
    *out = nullptr;
    return kStatusOutOfMemory;
  }
}

}  // namespace vorlan::filters
