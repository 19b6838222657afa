#pragma once
// The reader of a DPX sequence: frame i is the picture of the i-th file in
// path order.
#include <cstdint>
#include <string>
#include <vector>

#include "trv/filter.h"
#include "trv/glue/ref_counted.h"
#include "trv/logger.h"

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
  void log(const char* function, const std::string& text);

  std::vector<std::wstring> files_;
  int32_t integerRate_ = 24;
  int32_t rateDenominator_ = 1000;
  int32_t width_ = 0, height_ = 0;
  int32_t pixelFormat_ = -1;
  uint32_t fileRow_ = 0;  // bytes of a picture row in the files
  TRVLogger* logger_ = nullptr;
};

}  // namespace vorlan::dpxreader
