#pragma once
// The transcode tool's readings of its settings: decimal texts, the burn-in
// tables, the target folder, and the audio layout it declares on the job
// (track types and routes, or an audio settings file).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class TRVFileInfo;
class TRVSample;
class TRVTranscoder;

namespace vorlan::transcoder {

// A decimal number from the start of the text (leading blanks skipped, an
// optional sign); throws std::invalid_argument("invalid stoi argument") or
// std::out_of_range("stoi argument out of range").
int32_t parseDecimal(const std::string& text);

// The quality code of a display name for the target codec: a quality of the
// codec's own family first (DNxHR's "HQ" is 202), else the first quality of
// that name (ProRes's "HQ" is 3), else -1.
int32_t qualityForCodec(int32_t codec, const std::string& name);

uint32_t burnInColorFromName(const std::string& name);
int32_t burnInPositionFromName(const std::string& name);
int32_t defaultFontSize(int32_t height);

// The frame's burn-in text: its number when the mode is "frame", else its
// time code ("clip": counted from the file's start time code).
struct SourceTimecode {
  int32_t start = 0;  // the file's start time code, in frames
  int32_t rate = 0;   // frames per second the start counts (the video's)
  bool dropFrame = false;
};
std::string burnInText(const std::string& mode, int32_t frameNumber, int32_t sampleTimecode, const SourceTimecode& source);
// The engine's per-frame callback; context is the source file info. The
// mode is set once before the job starts.
void setBurnInMode(const std::string& mode);
void burnInTimecodeText(TRVSample* sample, void* context, char* buffer, int32_t capacity);

// The target folder: the target directory, extended by the source folder's
// part below root when the rebuild flag is set and the source folder lies
// below root (compared by path components).
std::string targetFolder(const std::string& targetDirectory, const std::string& sourceFolder,
                         const std::string& root, bool rebuild);

// The source channel of target channel i: a route text ("silence", or a
// source channel number), or none for the default route.
int32_t routeSource(int32_t channel, const std::optional<std::string>& route, int32_t sourceChannels);

// Declares the target's audio tracks for a track type text ("asSource",
// "mono", "stereo", "discrete", "5:1"). False for a type no layout has.
bool setupAudioTracks(TRVTranscoder& job, const std::string& trackType, TRVFileInfo& info, bool aac,
                      int32_t channelCount);

// Applies an audio settings file (routes, then tracks). Failures stop the
// reading where they happen and are returned as text; what was applied stays.
std::optional<std::string> readAudioSettings(TRVTranscoder& job, const std::string& path, TRVFileInfo& info);

// Whether the file asks for sound tracks and a source of so many channels
// can fill none of them: the target would have no sound at all.
bool audioSettingsFitNoTrack(const std::string& path, int32_t sourceChannels);

}  // namespace vorlan::transcoder
