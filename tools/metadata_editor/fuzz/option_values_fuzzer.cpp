// Any text as the value of any metadata editor option: checked and stored
// without fault.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "editor_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kOptions[] = {
      "preset",        "tapeId", "afd",        "ccLine",         "colorRange",    "timecodeTrack", "frameRate",
      "fieldDominance", "colorPrimaries", "gamma", "screenPadding", "apertureDimensions", "cropLength", "name",
      "HDRColor",      "HDRLightLevel", "startTimecode", "trackName", "trackIndex", "audioLabels", "audioLanguage"};
  if (size == 0) return 0;
  vorlan::metadata::MetadataEditorSettings settings;
  // Several occurrences, each naming its option by its first byte.
  std::string rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const char* option = kOptions[static_cast<unsigned char>(rest[0]) % std::size(kOptions)];
    const size_t end = rest.find('\n');
    vorlan::metadata::takeOption(settings, option, rest.substr(1, end == std::string::npos ? end : end - 1));
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
  }
  for (const auto& [track, labels] : settings.audioLabelLists)
    if (labels.size() > vorlan::metadata::kMaxLabelsPerTrack) __builtin_trap();
  return 0;
}
