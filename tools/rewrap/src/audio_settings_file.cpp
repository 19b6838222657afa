/*
 * Turns the JSON text of an audio settings file into calls on a job's track and route setters.
 * Both readers parse the text, stop early when the routing is absent, then walk the track and
 * channel lists, numbering what they use from 0. A running count of channels decides where each
 * track's labels start and whether the source still has room for it. An exception ends the reading
 * and comes back as text, with earlier setter calls left standing. The fit checks run the same
 * readers against setters that merely count.
 */
#include "audio_settings_file.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <array>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vorlan::tools {

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

constexpr int32_t kSilence = 64;
// setTrack gets a bare pointer with no length, so each label array handed to it must have this
// many entries.
constexpr size_t kLabelSlots = 32;

Object::Ptr parseRoot(const std::string& text) {
  Poco::JSON::Parser parser;
  return parser.parse(text).extract<Object::Ptr>();
}

int32_t integerOf(const Object::Ptr& object, const std::string& key) { return object->getValue<int32_t>(key); }

// A label is read as text from its start: digits after an optional sign and
// white space, anything after them ignored.
int32_t labelOf(const Poco::Dynamic::Var& element) {
  const std::string text = element.toString();
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
    throw std::invalid_argument("invalid stoi argument");
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is. One
    // past INT32_MAX is let through because -2147483648 needs it; without the minus sign the check
    // below refuses it.
    if (value > int64_t{INT32_MAX} + 1) throw std::out_of_range("stoi argument out of range");
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) throw std::out_of_range("stoi argument out of range");
  return static_cast<int32_t>(value);
}

std::vector<int32_t> labelsOf(const Object::Ptr& audio) {
  // getArray gives a null pointer when the member is missing or not an array, and using that
  // throws, so a file without labels fails here.
  const Array::Ptr list = audio->getArray("labels");
  std::vector<int32_t> labels;
  for (size_t i = 0; i < list->size(); ++i) {
    const Poco::Dynamic::Var element = list->get(static_cast<unsigned>(i));
    if (element.isEmpty()) throw Poco::InvalidAccessException();
    labels.push_back(labelOf(element));
  }
  return labels;
}

// The 32 label slots of a track whose first channel is the list's entry
// `from`; slots past the list hold 0.
std::array<int32_t, kLabelSlots> labelSlots(const std::vector<int32_t>& labels, size_t from) {
  std::array<int32_t, kLabelSlots> slots{};
  // With four labels and `from` 2, slots 0 and 1 take entries 2 and 3.
  for (size_t i = 0; i < kLabelSlots && from + i < labels.size(); ++i) slots[i] = labels[from + i];
  return slots;
}

Object::Ptr elementObject(const Array::Ptr& list, size_t i) {
  return list->get(static_cast<unsigned>(i)).extract<Object::Ptr>();
}

// A "routed" value names a source channel from 1; one outside the source
// is routed to silence.
int32_t routedSource(const Object::Ptr& element, int32_t sourceChannels) {
  // Widened before the subtraction so that INT32_MIN cannot overflow. With two source channels, 1
  // and 2 become 0 and 1, while 0 and 3 give kSilence.
  const int64_t channel = int64_t{integerOf(element, "routed")} - 1;
  return channel >= 0 && channel < sourceChannels ? static_cast<int32_t>(channel) : kSilence;
}

// A count of zero or less is taken as one, so each track set uses up at least one channel and one
// label.
int32_t trackChannels(const Object::Ptr& track) { return std::max(integerOf(track, "channelCount"), 1); }

template <typename Pass>
std::optional<std::string> guarded(Pass pass) {
  try {
    pass();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace

std::string readSettingsText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  return text.str();
}

bool isMixedFiveOneSettings(const std::string& path) {
  // Only the last extension goes: mixed5.1.json matches, but a bare mixed5.1 has the stem mixed5
  // and does not.
  return std::filesystem::path(path).stem().string() == "mixed5.1";
}

void checkRewrapAudioSettings(const std::string& text) {
  const Object::Ptr root = parseRoot(text);
  if (!root->has("audio")) return;
  const Object::Ptr audio = root->getObject("audio");
  if (!audio->has("audioRouting")) return;
  const Object::Ptr routing = audio->getObject("audioRouting");
  if (!routing->has("channels")) return;
  // Called for its exception alone. Labels, tracks and channel entries are not looked at here;
  // trouble in them shows up as the text the second pass returns.
  integerOf(audio, "channelCount");
}

std::optional<std::string> applyRewrapAudioSettings(const AudioJobSetters& job, const std::string& text, bool mixed,
                                                    const SourceAudio& source, bool* trackLeftOut) {
  if (trackLeftOut != nullptr) *trackLeftOut = false;
  return guarded([&] {
    const Object::Ptr root = parseRoot(text);
    if (!root->has("audio")) return;
    const Object::Ptr audio = root->getObject("audio");
    // Read before the routing is looked for, so a missing count is a failure even in a file
    // without routing.
    const int32_t routed = integerOf(audio, "channelCount");
    if (!audio->has("audioRouting")) return;
    const Object::Ptr routing = audio->getObject("audioRouting");
    if (!routing->has("channels")) return;
    const Array::Ptr channels = routing->getArray("channels");
    // Read in full before the first setTrack, so one bad label leaves the job with no track set.
    const std::vector<int32_t> labels = labelsOf(audio);
    const Array::Ptr tracks = audio->getArray("tracks");
    int32_t used = 0, track = 0;
    for (size_t i = 0; i < tracks->size(); ++i) {
      const Object::Ptr element = elementObject(tracks, i);
      if (!element->has("channelCount")) continue;
      const int32_t n = trackChannels(element);
      // With six source channels and two tracks of four, the second would need eight and ends the
      // walk; a smaller track after it is not tried.
      if (!mixed && int64_t{used} + n > source.channels) {
        if (trackLeftOut != nullptr) *trackLeftOut = true;
        break;
      }
      // The slots are a temporary that ends with this statement, so the setter must not keep the
      // pointer.
      job.setTrack(track++, n, labelSlots(labels, static_cast<size_t>(used)).data(), source.byteOrder,
                   source.bitsPerSample, -1);
      used += n;
    }
    int32_t output = 0;
    for (size_t i = 0; i < channels->size(); ++i) {
      const Object::Ptr element = elementObject(channels, i);
      if (!element->has("routed")) continue;
      if (output < routed) {
        // Outputs past the source's channels get silence without their value being read: with a
        // channelCount of 4 and a stereo source, outputs 2 and 3 are silent whatever they name.
        job.setRoute(output, output < source.channels ? routedSource(element, source.channels) : kSilence);
      }
      ++output;
    }
  });
}

std::optional<std::string> applyTrimAudioSettings(const AudioJobSetters& job, const std::string& text,
                                                  const SourceAudio& source, bool* trackLeftOut) {
  if (trackLeftOut != nullptr) *trackLeftOut = false;
  return guarded([&] {
    const Object::Ptr root = parseRoot(text);
    if (!root->has("audio")) return;
    const Object::Ptr audio = root->getObject("audio");
    if (!audio) throw Poco::NullPointerException();
    if (!audio->has("audioRouting")) return;
    const Object::Ptr routing = audio->getObject("audioRouting");
    if (!routing) throw Poco::NullPointerException();
    if (!routing->has("channels")) return;
    const Array::Ptr channels = routing->getArray("channels");
    if (!channels) throw Poco::NullPointerException();
    int32_t output = 0;
    for (size_t i = 0; i < channels->size(); ++i) {
      const Object::Ptr element = elementObject(channels, i);
      if (!element->has("routed")) continue;
      job.setRoute(output, routedSource(element, source.channels));
      // Tested after the route is set, so a source with no channels still gets output 0 routed to
      // silence. Later entries get no route at all, unlike in the rewrap pass.
      if (++output >= source.channels) break;
    }
    // The exact text Little gives 0 and other text 1; a missing member throws, with the routes
    // above already set.
    const int32_t byteOrder = audio->getValue<std::string>("endianness") == "Little" ? 0 : 1;
    const int32_t kind = audio->getValue<std::string>("audioCodec") == "Uncompressed PCM" ? 0 : 1;
    const std::vector<int32_t> labels = labelsOf(audio);
    const Array::Ptr tracks = audio->getArray("tracks");
    if (!tracks) return;
    int32_t used = 0, track = 0;
    for (size_t i = 0; i < tracks->size(); ++i) {
      const Object::Ptr element = elementObject(tracks, i);
      if (!element->has("channelCount")) continue;
      const int32_t n = trackChannels(element);
      if (int64_t{used} + n > source.channels) {
        if (trackLeftOut != nullptr) *trackLeftOut = true;
        break;
      }
      job.setTrack(track++, n, labelSlots(labels, static_cast<size_t>(used)).data(), byteOrder, 24, kind);
      used += n;
    }
  });
}

namespace {

// Whether a tool's pass over the file stops at a track the source has too
// few channels for before it has set any track: nothing is set on a job.
template <typename Pass>
bool passFitsNoTrack(Pass pass) {
  int32_t tracks = 0;
  bool leftOut = false;
  const AudioJobSetters count{[&](int32_t, int32_t, const int32_t*, int32_t, int32_t, int32_t) { ++tracks; },
                              [](int32_t, int32_t) {}};
  // The readers' failure text is dropped, so a file that breaks off before its track walk leaves
  // `leftOut` false and is not reported as unfitting.
  pass(count, &leftOut);
  // For a stereo source, tracks of 8 and 2 channels give true; 2 and 8 give false, as one track
  // was set.
  return leftOut && tracks == 0;
}

}  // namespace

// A source without sound (a picture sequence) is no refusal: the settings
// are given to every job, and its target never had sound to lose.
bool trimAudioSettingsFitNoTrack(const std::string& text, const SourceAudio& source) {
  if (source.channels <= 0) return false;
  return passFitsNoTrack(
      [&](const AudioJobSetters& count, bool* leftOut) { applyTrimAudioSettings(count, text, source, leftOut); });
}

bool rewrapAudioSettingsFitNoTrack(const std::string& text, bool mixed, const SourceAudio& source) {
  if (source.channels <= 0) return false;
  return passFitsNoTrack([&](const AudioJobSetters& count, bool* leftOut) {
    applyRewrapAudioSettings(count, text, mixed, source, leftOut);
  });
}

std::string settingsFitNoTrackText(const std::string& settingsPath, int32_t sourceChannels) {
  return "can not use file with settings " + settingsPath + ": no track of it fits the source's " +
         std::to_string(sourceChannels) + " sound channels\n";
}

}  // namespace vorlan::tools
