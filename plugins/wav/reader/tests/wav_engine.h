#pragma once
// The engine loaded from the WAV test tree, the plug-ins' exports, and WAV
// fixtures with their PCM as FFmpeg decodes it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "trv/glue/ref_counted.h"
#include "trv/logger.h"
#include "trv/sdk.h"
#include "vorlan/testsupport/capturing_logger.h"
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
// A PCM WAV written byte by byte, for layouts FFmpeg does not make: the
// fmt fields as given, then frames x block alignment bytes of a ramp.
void writeHandBuiltWav(const std::filesystem::path& file, uint16_t channels, uint16_t bits, uint16_t blockAlignment,
                       uint32_t rate, uint32_t frames);
// One ffprobe stream entry of the first audio stream.
std::string probeAudio(const std::filesystem::path& file, const std::string& entry);

using vorlan::test::CapturingLogger;

}  // namespace wavtest
