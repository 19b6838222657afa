// Reads fuzz input as a caption project file: the header, the records, the
// channel masks and the media path, as the core and the editor's merge do.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "vorlan/cceditor/caption_project.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/caption_project_fuzzer." + std::to_string(::getpid()) + ".cce";
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  vorlan::cceditor::CaptionProjectReader reader;
  const std::wstring wide(path.begin(), path.end());
  if (reader.open(wide)) {
    (void)reader.mediaPath();
    if (reader.readBlocks()) {
      for (size_t k = 0; k < reader.recordCount(); ++k) (void)reader.block(k).startFrame();
    }
    for (int32_t n = -1; n < 65; ++n) (void)reader.hasChannel(n % 2, n);
  }
  (void)vorlan::cceditor::resolveProjectMediaPath(wide);
  return 0;
}
