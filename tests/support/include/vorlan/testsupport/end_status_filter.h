#pragma once
// For writers' and encoders' tests: a filter put behind a writer that keeps
// the end status the writer tells on (-2 until it is told one), and one put
// behind an encoder that stands in for a writer whose file fails.
#include <atomic>

#include "trv/glue/chain_filter.h"

namespace vorlan::test {

class EndStatusFilter final : public trv::ChainFilter {
 public:
  EndStatusFilter() : ChainFilter(trv::ChainAnswers{}) {}
  const char* getName() override { return "end status"; }
  TRVStatus process(TRVSample*) override { return kStatusOk; }
  TRVStatus endOfStream(int32_t, int32_t status) override {
    told = status;
    return kStatusOk;
  }
  int32_t told = -2;
};

// Takes samples until told to refuse them with a write error, as a writer
// whose file fails does, and passes the end of the stream on to the filter
// behind it. Its fields may be read while an encoder's threads hand it
// samples.
class RefusingFilter final : public trv::ChainFilter {
 public:
  RefusingFilter() : ChainFilter(trv::ChainAnswers{}) {}
  const char* getName() override { return "refusing filter"; }
  TRVStatus process(TRVSample*) override {
    offered.fetch_add(1);
    return refusing.load() ? kStatusWriteError : kStatusOk;
  }
  std::atomic<bool> refusing{false};
  std::atomic<int> offered{0};
};

}  // namespace vorlan::test
