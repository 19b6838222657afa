#pragma once
// PRBitrateFix: gives coded ProRes frames a constant sample size (the
// profile's frame budget) or their own size.
#include "chain_filter.h"
#include "trv/glue/source_range.h"

namespace trvpr {

class BitrateFixFilter final : public ProResChainFilter {
 public:
  BitrateFixFilter() : ProResChainFilter(false) {}
  const char* getName() override { return "marloway prores cbr <--> vbr convertor"; }
  TRVStatus process(TRVSample* sample) override;

 private:
  ~BitrateFixFilter() override = default;
  TRVStatus processChecked(TRVSample* sample);

  trv::SourceFiles sources_;  // the files of pictures given as ranges
};

}  // namespace trvpr
