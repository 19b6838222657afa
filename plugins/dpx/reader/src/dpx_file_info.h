#pragma once
// The file info of a DPX sequence, from the header of its first file.
#include <cstdint>

#include "trv/glue/file_info_base.h"
#include "trv/identifiers.h"

namespace vorlan::dpxreader {

class DPXFileInfo final : public trv::FileInfoBase {
 public:
  DPXFileInfo() { v_.wrapper = kWriterDpxSequence; }

  const char* getName() override { return "trvdpxreader: file info class"; }
  bool open(const wchar_t* path) override;

 private:
  ~DPXFileInfo() override = default;
};

}  // namespace vorlan::dpxreader
