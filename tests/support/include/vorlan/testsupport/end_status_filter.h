#pragma once
// For writers' tests: a filter put behind a writer that keeps the end
// status the writer tells on (-2 until it is told one).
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

}  // namespace vorlan::test
