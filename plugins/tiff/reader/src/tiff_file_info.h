#pragma once
// The file info of a TIFF sequence: the first file's size, the fixed rate.
#include <cstdint>

#include "trv/glue/file_info_base.h"
#include "trv/identifiers.h"

namespace vorlan::tiffreader {

class TIFFFileInfo final : public trv::FileInfoBase {
 public:
  TIFFFileInfo();

  const char* getName() override { return "trvtiffreader: file info class"; }
  bool open(const wchar_t* path) override;

 private:
  ~TIFFFileInfo() override = default;
};

}  // namespace vorlan::tiffreader
