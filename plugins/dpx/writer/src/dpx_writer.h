#pragma once
// The end of a chain that writes a DPX sequence: one file per frame, named
// after the frame's time code.
#include <cstdint>
#include <set>
#include <source_location>
#include <string>
#include <vector>

#include "trv/filter.h"
#include "trv/glue/chain_filter.h"
#include "trv/logger.h"

namespace vorlan::dpxwriter {

// The folder text (ending in "/") and the base name of a target path.
struct Target {
  std::wstring folder;
  std::wstring baseName;
};
Target targetFromPath(const std::wstring& path);
// folder + base name + "." + at least 8 digits + ".dpx"; empty when the
// name does not fit in 255 characters.
std::wstring frameFileName(const Target& target, uint32_t timecode);

class DpxWriter final : public trv::ChainFilter {
 public:
  DpxWriter();
  void setTarget(const wchar_t* path) { target_ = targetFromPath(path); }
  const char* getName() override { return "dpx writer"; }
  TRVStatus process(TRVSample* sample) override;

 private:
  ~DpxWriter() override;
  void takeProperty(const TRVProperty& record) override;

  TRVStatus writeFrame(TRVSample* sample);
  // The number in a frame's file name for its time code at the nominal rate.
  uint32_t nameCount(uint32_t timecode, int32_t nominal);
  // Logs with the caller's source line.
  void log(const std::string& text,
           std::source_location where = std::source_location::current());

  Target target_;
  int32_t rateNumerator_ = 0, rateDenominator_ = 0;
  int32_t width_ = 0, height_ = 0;
  int32_t pixelFormat_ = 0;
  int32_t dropFlag_ = 0;
  int64_t lastTimecode_ = -1;       // the time code of the frame before, none yet
  int64_t daysPassed_ = 0;          // frames of the days the time code started again
  std::set<std::wstring> written_;  // names written by this chain
  std::vector<uint8_t> rows_;       // the picture at the file's row length
  TRVLogger* logger_ = nullptr;
};

}  // namespace vorlan::dpxwriter
