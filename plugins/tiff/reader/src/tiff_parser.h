#pragma once
// The reader of a TIFF sequence: frame i is the picture of the i-th file in
// frame order, in 16-bit A R G B rows.
#include <cstdint>
#include <source_location>
#include <string>
#include <vector>

#include "trv/filter.h"
#include "trv/glue/ref_counted.h"
#include "trv/logger.h"

namespace vorlan::tiffreader {

class TIFFParser final : public trv::RefCounted<TRVReader> {
 public:
  const char* getName() override { return "tiff reader"; }
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus open(const wchar_t* path) override;
  TRVStatus seek(uint32_t*) override { return kStatusOk; }
  TRVStatus read(int32_t frame, TRVSample** out, int32_t mask) override;

 private:
  ~TIFFParser() override;

  TRVStatus openFolder(const wchar_t* path);
  TRVStatus readFrame(int32_t frame, TRVSample** out, int32_t mask);
  // Logs at error level with the caller's source line.
  void log(const char* function, const std::string& text,
           std::source_location where = std::source_location::current());

  std::vector<std::wstring> files_;
  static constexpr int32_t kIntegerRate = 24;
  static constexpr int32_t kRateDenominator = 1000;
  int32_t width_ = 0, height_ = 0;
  int32_t bitsPerSample_ = 0;
  TRVLogger* logger_ = nullptr;
};

}  // namespace vorlan::tiffreader
