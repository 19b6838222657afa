#pragma once
// The reader of a DPX sequence: frame i is the picture of the i-th file in
// frame order, its time code from its own header.
#include <cstdint>
#include <string>
#include <vector>

#include "dpx_picture.h"
#include "trv/glue/sequence_reader.h"

namespace vorlan::dpxreader {

class DPXParser final : public trv::SequenceReaderBase {
 public:
  DPXParser();
  const char* getName() override { return "dpx reader"; }

 private:
  ~DPXParser() override = default;

  TRVStatus describeFirst(const std::wstring& path) override;
  TRVStatus readFile(int32_t frame, const std::wstring& path, TRVSample** out) override;

  SequencePicture picture_;    // as the first file describes it
  std::vector<uint8_t> rows_;  // one file's rows before they are placed
};

}  // namespace vorlan::dpxreader
