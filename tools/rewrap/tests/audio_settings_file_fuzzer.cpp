// Both readers of the audio settings file over any text: every failure is a
// reported text, never a crash, and the labels handed on stay in bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "audio_settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlan::tools;
  const std::string text(reinterpret_cast<const char*>(data), size);
  int64_t sum = 0;
  const AudioJobSetters job{[&](int32_t, int32_t, const int32_t* labels, int32_t, int32_t, int32_t) {
                              for (int i = 0; i < 32; ++i) sum += labels[i];
                            },
                            [&](int32_t output, int32_t source) { sum += output + source; }};
  const SourceAudio source{4, 0, 24};
  try {
    checkRewrapAudioSettings(text);
  } catch (const std::exception&) {
  }
  applyRewrapAudioSettings(job, text, size % 2 == 0, source);
  applyTrimAudioSettings(job, text, source);
  return sum == 42 ? 0 : 0;
}
