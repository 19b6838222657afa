#pragma once
// The engine loaded from the WAV test tree, the plug-ins' exports, and WAV
// fixtures with their PCM as FFmpeg decodes it.
#include <filesystem>
#include <string>
#include <vector>

#include "trv/glue/ref_counted.h"
#include "trv/logger.h"
#include "trv/sdk.h"
#include "vorlan/testsupport/fixtures.h"

namespace wavtest {

namespace fx = vorlan::test;

TRVCore* core();
TRVFileInfo* fileInfo(const std::filesystem::path& path);
TRVReader* reader(const std::filesystem::path& path);
// CreateWriter of trvwavwriter; null on failure.
TRVFilter* writer(const std::filesystem::path& path);

// A sine WAV made by ffmpeg: codec such as "pcm_s24le", extra muxer options.
std::filesystem::path wavFixture(const std::string& codec, int channels, double seconds,
                                 const std::vector<std::string>& muxerArgs = {}, int rate = 48000);
// The interleaved samples ffmpeg decodes from a file, in a raw format such
// as "s24le".
std::string decodedPcm(const std::filesystem::path& file, const std::string& rawFormat);
// One ffprobe stream entry of the first audio stream.
std::string probeAudio(const std::filesystem::path& file, const std::string& entry);

// Keeps every line logged to it.
class CapturingLogger final : public trv::RefCounted<TRVLogger> {
 public:
  struct Line {
    int32_t level;
    std::string text, function;
    int32_t line;
  };
  std::vector<Line> lines;
  const char* getName() override { return "capturing logger"; }
  void log(int32_t level, const char* text, const void*, const char* function, int32_t line) override {
    lines.push_back({level, text != nullptr ? text : "", function != nullptr ? function : "", line});
  }
  void setLevel(int32_t) override {}
  // The first line that holds the text; null when none does.
  const Line* find(const std::string& text) const {
    for (const Line& l : lines)
      if (l.text.find(text) != std::string::npos) return &l;
    return nullptr;
  }
};

}  // namespace wavtest
