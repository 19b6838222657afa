#pragma once
// Overwrites the pictures of an existing DPX sequence in place, one file a
// frame from the insert position on, each in its own file's layout and at
// its own picture offset; headers stay as they are.
#include <cstdint>
#include <source_location>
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
  // Logs with the caller's source line.
  void log(const char* function, const std::string& text,
           std::source_location where = std::source_location::current());

  std::wstring folder_;
  std::vector<std::wstring> files_;
  std::vector<uint8_t> rows_;  // a frame at the target file's row length
  std::vector<uint8_t> kept_;  // the target's picture the frame replaces
  int32_t position_ = 0;
  TRVLogger* logger_ = nullptr;
};

}  // namespace vorlan::dpxinsert
