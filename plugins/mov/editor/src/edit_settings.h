// What an edit changes in a movie box, as the editor's property records set
// it. An absent value leaves its box as the file has it.
#pragma once
#include <algorithm>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorlan::moveditor {

// A box that a setting either writes anew or removes.
template <typename T>
struct BoxChange {
  bool remove = false;
  T value{};
};

struct Mastering {
  int32_t preset = 0;
  std::array<uint16_t, 6> primaries{};
  std::array<uint16_t, 2> whitePoint{};
  uint32_t maxLuminance = 0, minLuminance = 0;
};

// One metadata item of a place ("mdta" key, QuickTime data type, value).
struct MetaValue {
  uint32_t type = 0;
  std::vector<uint8_t> value;  // empty: the item is removed
};

// A new frame rate: the first video and time-code tracks get the new time
// scale and a duration of the video track's samples at the new rate; the
// movie's time scale becomes the new one, and every other track's header
// and edit durations are carried over into it.
struct Retime {
  uint32_t numerator = 0, denominator = 0;
  uint32_t timeScale = 0;     // the new movie and media time scale
  uint32_t duration = 0;      // in that scale
  uint32_t oldMovieScale = 0;
  // The video track's old media time scale and frame duration, and its
  // leading empty edit in the new scale: a movie whose picture starts late
  // lasts that much longer, and each of its edits keeps its frames.
  uint32_t oldMediaScale = 0, oldFrameTicks = 0;
  uint32_t lead = 0;
  uint32_t presented() const { return uint32_t(std::min<uint64_t>(uint64_t(duration) + lead, 0xFFFFFFFFu)); }
};

struct EditSettings {
  // The first sample entry of the first video track.
  std::optional<BoxChange<std::array<uint16_t, 3>>> colour;  // primaries, transfer, matrix (H.273)
  std::optional<int32_t> colourRange;                          // 'ACLR'
  std::optional<int32_t> fieldLayout;                          // -1 removes 'fiel'
  std::optional<BoxChange<double>> gamma;
  std::optional<int32_t> pixelAspect;                           // 0 removes 'pasp'
  std::optional<BoxChange<std::array<int32_t, 4>>> padding;   // left, right, top, bottom
  std::optional<BoxChange<std::array<uint16_t, 2>>> contentLight;
  std::optional<Mastering> mastering;                           // preset -1 removes 'mdcv'
  // Clean, production and encoded width and height ('tapt' of the video track).
  std::optional<BoxChange<std::array<float, 6>>> aperture;
  int32_t frameWidth = 0, frameHeight = 0;

  std::optional<Retime> retime;

  // The time-code track.
  std::optional<std::string> tapeName;  // empty removes the name
  bool removeTimecodeTracks = false;
  std::vector<uint8_t> addedTrack;  // a whole 'trak' box added behind the movie's children
  uint32_t addedTrackId = 0;        // its track id, 0 without one

  // Sound tracks by their number from 0.
  std::map<int32_t, std::vector<int32_t>> audioLabels;  // empty removes 'chan'
  std::map<int32_t, std::string> audioTrackNames;       // empty removes 'name'
  std::map<int32_t, uint16_t> audioLanguages;
  // Per source sound track its new place among the kept ones, negative to
  // remove it; empty keeps the order.
  std::vector<int32_t> trackOrder;

  // QuickTime metadata of the movie (moov.meta), by key.
  std::map<std::string, MetaValue> movieItems;
  // The same for a track's meta box, by (kind 1 video, 2 sound, 3 captions,
  // 4 time code; the sound track's number, -1 for the others).
  std::map<std::pair<int32_t, int32_t>, std::map<std::string, MetaValue>> trackItems;

  bool any() const {
    return colour || colourRange || aperture || !trackOrder.empty() || fieldLayout || gamma || pixelAspect || padding || contentLight || mastering ||
           tapeName || removeTimecodeTracks || !audioLabels.empty() || !audioTrackNames.empty() ||
           !audioLanguages.empty() || !movieItems.empty() || !addedTrack.empty() || retime.has_value() || !trackItems.empty();
  }
};

// The new movie box built from the old one's bytes (header included).
std::vector<uint8_t> copyMovie(const std::vector<uint8_t>& moov, const EditSettings& settings);

}  // namespace vorlan::moveditor
