#pragma once
// Overwrites the pictures of an existing DPX sequence in place, one file a
// frame from the insert position on; headers stay as they are.
#include <cstdint>
#include <string>
#include <vector>

#include "trv/filter.h"
#include "trv/glue/chain_filter.h"
#include "trv/logger.h"
#include "vorlan/dpx/dpx_header.h"

namespace vorlan::dpxinsert {

class DpxInsertWriter final : public trv::ChainFilter {
 public:
  DpxInsertWriter();
  bool open(const wchar_t* folder);
  const char* getName() override { return "dpx insert writer"; }
  TRVStatus process(TRVSample* sample) override;

 private:
  ~DpxInsertWriter() override;
  void takeProperty(const TRVProperty& record) override;

  TRVStatus overwrite(TRVSample* sample);
  void log(const char* function, const std::string& text);

  std::wstring folder_;
  std::vector<std::wstring> files_;
  dpx::Header headerTemplate_{};
  int32_t position_ = 0;
  TRVLogger* logger_ = nullptr;
};

}  // namespace vorlan::dpxinsert
