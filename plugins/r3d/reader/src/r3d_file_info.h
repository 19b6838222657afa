#pragma once
// The file info of a RED clip: its size, frame count, rate and start time
// code, read once through the R3D layer; the pictures are described as
// decoded 16-bit RGB without sound.
#include <cstdint>
#include <string>

#include "r3d_layer.h"
#include "trv/glue/file_info_base.h"

namespace vorlan::r3dreader {

// The path as the layer takes it; empty when it cannot be converted.
std::string layerPath(const wchar_t* path);

class R3DFileInfo final : public trv::FileInfoBase {
 public:
  explicit R3DFileInfo(const VorlanR3dApi& api);

  const char* getName() override { return "trvr3dreader: file info class"; }
  bool open(const wchar_t* path) override;

 private:
  ~R3DFileInfo() override = default;
  bool load(const std::string& path);

  const VorlanR3dApi& api_;
};

}  // namespace vorlan::r3dreader
