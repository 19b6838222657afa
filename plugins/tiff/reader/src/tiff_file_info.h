#pragma once
// The file info of a TIFF sequence: the first file's size, the fixed rate.
#include <cstdint>
#include <string>

#include "trv/glue/sequence_reader.h"
#include "trv/identifiers.h"

namespace vorlan::tiffreader {

class TIFFFileInfo final : public trv::SequenceFileInfoBase {
 public:
  TIFFFileInfo();

  const char* getName() override { return "trvtiffreader: file info class"; }

 private:
  ~TIFFFileInfo() override = default;
  bool describeFirst(const std::wstring& path) override;
};

}  // namespace vorlan::tiffreader
