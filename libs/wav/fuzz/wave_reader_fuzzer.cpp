// Any bytes as a WAV, RF64 or BW64 file: opened, then read at the start, in
// the window, across its end, past the end of the data and far beyond it.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vorlan/wav/wave_reader.h"

namespace {

const std::wstring& scratchPath() {
  static const std::wstring path = L"/tmp/wave_reader_fuzzer_" + std::to_wstring(getpid()) + L".wav";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path(scratchPath().begin(), scratchPath().end());
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  vorlan::wav::WaveReader reader;
  if (!reader.open(scratchPath().c_str())) return 0;
  const uint64_t frames = reader.sampleFrameCount();
  const uint16_t align = reader.blockAlignment();
  // Up to one 64 KiB window and a bit: every read path, in a buffer of the
  // exact size so a write past it is caught.
  const int32_t most = std::max<int32_t>(1, (vorlan::wav::WaveReader::kWindowBytes + 4096) / align);
  const int64_t firsts[] = {0, 1, static_cast<int64_t>(frames / 2), static_cast<int64_t>(frames) - 1,
                            static_cast<int64_t>(frames), static_cast<int64_t>(frames) + most, 0};
  const int32_t counts[] = {1, most, most / 2 + 1, 3, 1, most, most};
  for (size_t i = 0; i < sizeof firsts / sizeof firsts[0]; ++i) {
    if (firsts[i] < 0) continue;
    std::vector<uint8_t> buffer(static_cast<size_t>(counts[i]) * align);
    reader.read(buffer.data(), counts[i], firsts[i]);
  }
  return 0;
}
