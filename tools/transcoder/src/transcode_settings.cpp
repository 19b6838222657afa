#include "transcode_settings.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "trv/file_info.h"
#include "trv/jobs.h"
#include "trv/sample.h"
#include "trv/identifiers.h"
#include "edit_job_support.h"
#include "vorlan/tools/codec_models.h"
#include "vorlan/tools/container_models.h"
#include "vorlan/tools/source_tracks.h"
#include "vorlan/tools/timecode.h"

namespace vorlan::transcoder {

namespace {

// The quality codes of the codecs whose quality names are not their own:
// DNxHR's share "HQ" with ProRes.
struct CodecQualities {
  int32_t codec;
  int32_t first, last;
};
constexpr CodecQualities kCodecQualities[] = {
    {kCodecDnxhr, 200, 204},
};

constexpr int32_t kRouteSilence = 64;
constexpr int32_t kTrackBits = 24;
constexpr int32_t kCompressedKbps = 288;

struct NamedColor {
  const char* name;
  uint32_t value;
};
constexpr NamedColor kColors[] = {
    {"white", 0xFFFFFFFF}, {"black", 0xFF000000},   {"red", 0xFFFF0000},  {"green", 0xFF00FF00},
    {"blue", 0xFF0000FF},  {"yellow", 0xFFFFFF00},  {"magenta", 0xFFFF00FF}, {"cyan", 0xFF00FFFF},
    {"transparent", 0x00000000},
};

struct NamedPosition {
  const char* name;
  int32_t code;
};
constexpr NamedPosition kPositions[] = {
    {"top-left", 0}, {"top", 1}, {"top-right", 2}, {"center", 4}, {"bottom-left", 6}, {"bottom", 7}, {"bottom-right", 8},
};
constexpr int32_t kCenter = 4;

std::string burnInMode = "frame";

int32_t toInteger(const Poco::Dynamic::Var& value) {
  return value.isString() ? parseDecimal(value.toString()) : value.convert<int32_t>();
}

}  // namespace

int32_t qualityForCodec(int32_t codec, const std::string& name) {
  for (const CodecQualities& family : kCodecQualities) {
    if (family.codec != codec) continue;
    for (int32_t code = family.first; code <= family.last; ++code)
      if (Orn::createQuality(code)->getName() == name) return code;
  }
  return Orn::qualityFromName(name)->getId();
}

int32_t parseDecimal(const std::string& text) {
  const char* start = text.c_str();
  while (std::isspace(static_cast<unsigned char>(*start))) ++start;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(start, &end, 10);
  if (end == start) throw std::invalid_argument("invalid stoi argument");
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) throw std::out_of_range("stoi argument out of range");
  return static_cast<int32_t>(value);
}

uint32_t burnInColorFromName(const std::string& name) {
  for (const NamedColor& c : kColors)
    if (name == c.name) return c.value;
  return 0xFFFFFFFF;
}

int32_t burnInPositionFromName(const std::string& name) {
  for (const NamedPosition& p : kPositions)
    if (name == p.name) return p.code;
  return kCenter;
}

int32_t defaultFontSize(int32_t height) {
  if (height == 720) return 12;
  if (height < 720) return 10;
  return height <= 1080 ? 14 : 28;
}

std::string burnInText(const std::string& mode, int32_t frameNumber, int32_t sampleTimecode,
                       const SourceTimecode& source) {
  if (mode == "frame") return std::to_string(frameNumber);
  const int64_t frames = int64_t(sampleTimecode) + (mode == "clip" ? int64_t(source.start) : 0);
  const int32_t clamped = static_cast<int32_t>(std::clamp<int64_t>(frames, 0, INT32_MAX));
  return tools::timecodeToString(tools::framesToTimecode(clamped, source.dropFrame, source.rate));
}

void setBurnInMode(const std::string& mode) { burnInMode = mode; }

void burnInTimecodeText(TRVSample* sample, void* context, char* buffer, int32_t capacity) {
  if (!sample || !context || !buffer || capacity <= 0) return;
  TRVFileInfo& info = *static_cast<TRVFileInfo*>(context);
  // Time codes count video frames, also beside a slower time-code track.
  const std::string text = burnInText(burnInMode, sample->getFrameNumber(), sample->getTimecode(),
                                      {info.getTimecode(), info.getTimebase(), info.getDropFlag() != 0});
  // Appended to what the buffer holds, always terminated within its capacity.
  const size_t used = strnlen(buffer, static_cast<size_t>(capacity));
  if (used >= static_cast<size_t>(capacity)) return;
  const size_t room = static_cast<size_t>(capacity) - used - 1;
  const size_t length = std::min(room, text.size());
  std::memcpy(buffer + used, text.data(), length);
  buffer[used + length] = '\0';
}

std::string targetFolder(const std::string& targetDirectory, const std::string& sourceFolder,
                         const std::string& root, bool rebuild) {
  if (!rebuild) return targetDirectory;
  // The root is compared by whole path components, so that a folder beside
  // it whose name merely begins with the root's ("/inbox" for "/in") is not
  // taken for one below it and cannot put the target outside the target
  // directory.
  const std::string mirrored = tools::mirroredFolder(targetDirectory, sourceFolder, root);
  return mirrored == (targetDirectory.empty() ? "." : targetDirectory) ? targetDirectory : mirrored;
}

int32_t routeSource(int32_t channel, const std::optional<std::string>& route, int32_t sourceChannels) {
  if (!route) return channel < sourceChannels ? channel : kRouteSilence;
  if (*route == "silence") return kRouteSilence;
  const int32_t source = parseDecimal(*route);
  return static_cast<uint32_t>(source) < static_cast<uint32_t>(std::max(sourceChannels, 0)) ? source : kRouteSilence;
}

bool setupAudioTracks(TRVTranscoder& job, const std::string& trackType, TRVFileInfo& info, bool aac,
                      int32_t channelCount) {
  const auto declare = [&](int32_t track, const std::vector<int32_t>& codes) {
    job.setAudioTrack(track, static_cast<int32_t>(codes.size()), codes.data(), info.getEndianness(),
                      info.getAudioBitsPerSample(), aac ? 1 : 0, kCompressedKbps);
  };
  if (trackType == "asSource") {
    for (int32_t t = 0; t < tools::deliveredAudioTracks(info); ++t) {
      std::vector<int32_t> codes;
      for (int32_t c = 0; c < info.getChannelsInTrack(t); ++c) codes.push_back(info.getChannelType(c));
      declare(t, codes);
    }
    return true;
  }
  const int32_t layout = audioTrackTypeFromName(trackType);
  if (layout == Orn::kAudioLayout5_1) {
    declare(0, std::vector<int32_t>(6, Orn::kAudioLayoutMono));
    for (int32_t t = 6; t < info.getAudioChannels(); ++t) declare(t, {Orn::kAudioLayoutMono});
    return true;
  }
  const int32_t perTrack = audioChannelsPerTrack(layout);
  if (perTrack <= 0) return false;
  for (int32_t t = 0; t < channelCount / perTrack; ++t) declare(t, std::vector<int32_t>(size_t(perTrack), layout));
  return true;
}

namespace {

// Where the settings file's reader puts what it reads: routes (target
// channel, source channel) and tracks (track, channels, labels, byte order,
// compressed or not).
struct SettingsTarget {
  std::function<void(int32_t, int32_t)> setRoute;
  std::function<void(int32_t, int32_t, const int32_t*, int32_t, int32_t)> setTrack;
};

// Routes, then tracks. When given, `trackLeftOut` learns whether the walk
// over the tracks stopped at one the source has too few channels for.
std::optional<std::string> applyAudioSettingsFile(const SettingsTarget& job, const std::string& path,
                                                  int32_t sourceChannels, bool* trackLeftOut) {
  if (trackLeftOut != nullptr) *trackLeftOut = false;
  try {
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Poco::JSON::Parser parser;
    const auto root = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
    if (!root || !root->has("audio")) return std::nullopt;
    const auto audio = root->getObject("audio");
    if (!audio || !audio->has("audioRouting")) return std::nullopt;
    const auto routing = audio->getObject("audioRouting");
    if (!routing || !routing->has("channels")) return std::nullopt;

    const auto channels = routing->getArray("channels");
    int32_t target = 0;
    for (size_t i = 0; channels && i < channels->size(); ++i) {
      const auto entry = channels->getObject(static_cast<unsigned>(i));
      if (!entry || !entry->has("routed")) continue;
      job.setRoute(target, toInteger(entry->get("routed")) - 1);
      if (++target >= sourceChannels) break;
    }

    const int32_t byteOrder = audio->getValue<std::string>("endianness") == "Little" ? 0 : 1;
    const int32_t compressed = audio->getValue<std::string>("audioCodec") == "Uncompressed PCM" ? 0 : 1;
    const auto labelArray = audio->getArray("labels");
    if (!labelArray) throw std::runtime_error("no labels");
    std::vector<int32_t> labels;
    for (size_t i = 0; i < labelArray->size(); ++i) labels.push_back(parseDecimal(labelArray->get(unsigned(i)).toString()));

    const auto tracks = audio->getArray("tracks");
    if (!tracks) throw std::runtime_error("no tracks");
    int32_t track = 0, used = 0;
    for (size_t i = 0; i < tracks->size(); ++i) {
      const auto entry = tracks->getObject(static_cast<unsigned>(i));
      if (!entry || !entry->has("channelCount")) continue;
      const int32_t count = std::max(1, toInteger(entry->get("channelCount")));
      if (int64_t{used} + count > sourceChannels) {
        if (trackLeftOut != nullptr) *trackLeftOut = true;
        break;
      }
      // Each channel of the track takes the next label; a list that runs
      // out gives the rest of the track no label.
      if (size_t(used + count) > labels.size()) throw std::runtime_error("fewer labels than track channels");
      job.setTrack(track, count, labels.data() + used, byteOrder, compressed);
      ++track;
      used += count;
    }
  } catch (const Poco::Exception& e) {
    return e.displayText();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> readAudioSettings(TRVTranscoder& job, const std::string& path, TRVFileInfo& info) {
  const SettingsTarget onJob{
      [&job](int32_t target, int32_t source) { job.setAudioRoute(target, source); },
      [&job](int32_t track, int32_t count, const int32_t* labels, int32_t byteOrder, int32_t compressed) {
        job.setAudioTrack(track, count, labels, byteOrder, kTrackBits, compressed, kCompressedKbps);
      }};
  return applyAudioSettingsFile(onJob, path, info.getAudioChannels(), nullptr);
}

bool audioSettingsFitNoTrack(const std::string& path, int32_t sourceChannels) {
  // A source without sound (a picture sequence) is no refusal: the settings
  // are given to every job, and its target never had sound to lose.
  if (sourceChannels <= 0) return false;
  int32_t tracks = 0;
  bool leftOut = false;
  const SettingsTarget count{[](int32_t, int32_t) {},
                             [&](int32_t, int32_t, const int32_t*, int32_t, int32_t) { ++tracks; }};
  applyAudioSettingsFile(count, path, sourceChannels, &leftOut);
  return leftOut && tracks == 0;
}

}  // namespace vorlan::transcoder
