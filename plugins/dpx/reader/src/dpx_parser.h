#pragma once
// The reader of a DPX sequence: frame i is the picture of the i-th file in
// frame order, its time code from its own header.
#include <cstdint>
#include <string>
#include <vector>

#include "trv/glue/sequence_reader.h"
#include "vorlan/dpx/dpx_layout.h"

namespace vorlan::dpxreader {

class DPXParser final : public trv::SequenceReaderBase {
 public:
  DPXParser();
  const char* getName() override { return "dpx reader"; }

 private:
  ~DPXParser() override = default;

  TRVStatus describeFirst(const std::wstring& path) override;
  TRVStatus readFile(int32_t frame, const std::wstring& path, TRVSample** out) override;

  dpx::ReadLayout layout_;     // the files' rows and the delivered format
  std::vector<uint8_t> rows_;  // one file's rows before they are placed
};

}  // namespace vorlan::dpxreader
