#pragma once
// The file info of a WAV, RF64 or BW64 file: its PCM layout, length and
// bext time reference.
#include <cstdint>

#include "trv/glue/file_info_base.h"

namespace vorlan::wavreader {

class WAVFileInfo final : public trv::FileInfoBase {
 public:
  WAVFileInfo();

  const char* getName() override { return "trvwav: file info class"; }
  bool open(const wchar_t* path) override;
  // One track holds every channel, whichever track is asked for.
  int32_t getChannelsInTrack(int32_t) override { return v_.audioChannels; }

 private:
  ~WAVFileInfo() override = default;
};

}  // namespace vorlan::wavreader
