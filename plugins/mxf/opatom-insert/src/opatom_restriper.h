#pragma once
// The restriper of Avid OP-Atom clips: every time-code component of every
// file of the clip (its track files and its AAF) gets the new start, in
// place in each file's header metadata. Every file is measured before any
// is written; a file that cannot be opened or whose header does not fit is
// reported and nothing is written, and a file whose write fails puts the
// files written before it back.
#include <cstdint>
#include <filesystem>
#include <string>

#include "trv/logger.h"
#include "trv/glue/chain_filter.h"

namespace vorlan::opatom {

class OpAtomRestriper final : public trv::ChainFilter {
 public:
  OpAtomRestriper();

  const char* getName() override { return "op1a restriper"; }
  TRVStatus process(TRVSample* sample) override;

  void setPath(const wchar_t* path);

 private:
  ~OpAtomRestriper() override;
  void takeProperty(const TRVProperty& record) override;
  TRVStatus restripe(uint32_t start);
  void log(const std::string& text);

  std::filesystem::path path_;
  int32_t dropFlag_ = -1;  // -1: each file keeps its own
  TRVLogger* logger_ = nullptr;
  bool disabled_ = false;
  bool pending_ = true;
};

}  // namespace vorlan::opatom
