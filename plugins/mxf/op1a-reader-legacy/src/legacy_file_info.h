#pragma once
// The legacy file info of MXF OP1a files: opens only JPEG 2000 files in the
// frame-wrapped JPEG 2000 container, with answers taken from the legacy
// frame reader at open.
#include <cstdint>

#include "trv/glue/file_info_base.h"

namespace vorlan::op1a::legacy {

struct MXFReader;

class LegacyFileInfo final : public trv::FileInfoBase {
 public:
  LegacyFileInfo();

  const char* getName() override { return "trvop1areader: file info class"; }
  bool open(const wchar_t* path) override;
  const char* getStreamName(int32_t type, int32_t index) override { return type == 2 && index >= 0 ? "" : nullptr; }
  TRVStatus getDPPInfo(TRVDPPInfo**) override;

 private:
  ~LegacyFileInfo() override = default;
  bool analyse(MXFReader* reader);
};

}  // namespace vorlan::op1a::legacy
