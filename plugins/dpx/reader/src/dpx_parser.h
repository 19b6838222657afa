#pragma once
// The reader of a DPX sequence: frame i is the picture of the i-th file in
// path order.
#include <cstdint>
#include <source_location>
#include <string>
#include <vector>

#include "trv/filter.h"
#include "trv/glue/ref_counted.h"
#include "trv/logger.h"
#include "vorlan/dpx/dpx_layout.h"

namespace vorlan::dpxreader {

class DPXParser final : public trv::RefCounted<TRVReader> {
 public:
  const char* getName() override { return "dpx reader"; }
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus open(const wchar_t* path) override;
  TRVStatus seek(uint32_t*) override { return kStatusOk; }
  TRVStatus read(int32_t frame, TRVSample** out, int32_t mask) override;

 private:
  ~DPXParser() override;

  TRVStatus openFolder(const wchar_t* path);
  TRVStatus readFrame(int32_t frame, TRVSample** out, int32_t mask);
  // Logs with the caller's source line.
  void log(const char* function, const std::string& text,
           std::source_location where = std::source_location::current());

  std::vector<std::wstring> files_;
  int32_t integerRate_ = 24;
  int32_t rateDenominator_ = 1000;
  int32_t width_ = 0, height_ = 0;
  int32_t pixelFormat_ = -1;
  dpx::ReadLayout layout_;     // the files' rows and the delivered format
  std::vector<uint8_t> rows_;  // one file's rows before they are placed
  TRVLogger* logger_ = nullptr;
};

}  // namespace vorlan::dpxreader
