#pragma once
// The reader of a TIFF sequence: frame i is the picture of the i-th file in
// frame order, in 16-bit A R G B rows; its time code is i.
#include <cstdint>
#include <string>

#include "trv/glue/sequence_reader.h"

namespace vorlan::tiffreader {

class TIFFParser final : public trv::SequenceReaderBase {
 public:
  TIFFParser();
  const char* getName() override { return "tiff reader"; }

 private:
  ~TIFFParser() override = default;

  TRVStatus describeFirst(const std::wstring& path) override;
  TRVStatus readFile(int32_t frame, const std::wstring& path, TRVSample** out) override;

  int32_t bitsPerSample_ = 0;
};

}  // namespace vorlan::tiffreader
