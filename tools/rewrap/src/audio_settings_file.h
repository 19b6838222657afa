#pragma once
// The audio settings file a workflow job hands to the rewrap and trim tools:
// a JSON object whose "audio" member says which output tracks the job writes
// (channels and labels each) and which source channel feeds each output
// channel. The two tools read it in their own order and with their own
// fallbacks. Failures are exceptions whose text is what the tool prints.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vorlan::tools {

// Where a reader puts what it reads: the job's track and route setters.
struct AudioJobSetters {
  // (track, channels, 32 label slots, byte order, bits per sample, last value)
  std::function<void(int32_t, int32_t, const int32_t*, int32_t, int32_t, int32_t)> setTrack;
  // (output channel, source channel)
  std::function<void(int32_t, int32_t)> setRoute;
};

// The setters of a rewrap or trim job.
template <typename Job>
AudioJobSetters settersOf(Job& job) {
  return {[&job](int32_t t, int32_t n, const int32_t* labels, int32_t order, int32_t bits, int32_t last) {
            job.setAudioTrack(t, n, labels, order, bits, last);
          },
          [&job](int32_t output, int32_t source) { job.setAudioRoute(output, source); }};
}

struct SourceAudio {
  int32_t channels = 0;
  int32_t byteOrder = 0;
  int32_t bitsPerSample = 0;
};

// The file's content; a file that cannot be read is empty text.
std::string readSettingsText(const std::string& path);

// True when the file's name without its last extension is "mixed5.1".
bool isMixedFiveOneSettings(const std::string& path);

// The rewrap tool's first pass: throws on what the second pass could not
// read of the routing.
void checkRewrapAudioSettings(const std::string& text);

// The rewrap tool's second pass: tracks, then routes. Returns the failure
// text when reading stopped early (what was set before stays set). When
// given, `trackLeftOut` learns whether the walk over the tracks stopped at
// one the source has too few channels for.
std::optional<std::string> applyRewrapAudioSettings(const AudioJobSetters& job, const std::string& text, bool mixed,
                                                    const SourceAudio& source, bool* trackLeftOut = nullptr);

// The trim tool's pass: routes, then tracks at 24 bits. When given,
// `trackLeftOut` learns whether the walk over the tracks stopped at one the
// source has too few channels for.
std::optional<std::string> applyTrimAudioSettings(const AudioJobSetters& job, const std::string& text,
                                                  const SourceAudio& source, bool* trackLeftOut = nullptr);

// Whether the file asks the trim for sound tracks and the source can fill
// none of them: the target would have no sound at all.
bool trimAudioSettingsFitNoTrack(const std::string& text, const SourceAudio& source);

// The same for the rewrap's second pass (a "mixed5.1" file fits always).
bool rewrapAudioSettingsFitNoTrack(const std::string& text, bool mixed, const SourceAudio& source);

// The line an editing tool prints on standard output when it refuses such a
// settings file.
std::string settingsFitNoTrackText(const std::string& settingsPath, int32_t sourceChannels);

}  // namespace vorlan::tools
