#pragma once
// What FFmpeg and MediaInfo read from a written movie.
#include <filesystem>
#include <map>
#include <utility>
#include <string>
#include <vector>

namespace movwritertest {

using Fields = std::map<std::string, std::string>;

// ffprobe's streams (values and "tags." entries) in stream order.
std::vector<Fields> probeStreams(const std::filesystem::path& file);
// The md5 of every packet of a stream ("v:0", "a:1") as -c copy -f framemd5 gives them.
std::vector<std::string> copiedPacketHashes(const std::filesystem::path& file, const std::string& stream);
// The md5 of every decoded frame of a stream.
std::vector<std::string> decodedFrameHashes(const std::filesystem::path& file, const std::string& stream);
// A stream's packets as -c copy -f data gives them, end to end.
std::string copiedStream(const std::filesystem::path& file, const std::string& stream);
// A stream decoded to raw samples of a format such as "s24le".
std::string decodedAudio(const std::filesystem::path& file, const std::string& stream, const std::string& format);
// stderr of a strict decode of every video and audio stream; empty when FFmpeg had nothing to say.
std::string strictDecodeErrors(const std::filesystem::path& file);
// One MediaInfo field ("Video;%Format_Profile%").
std::string mediainfo(const std::filesystem::path& file, const std::string& inform);
// MediaInfo's walk over the boxes (--Details=1): each "Field: value" line
// as a pair, in file order.
using BoxFields = std::vector<std::pair<std::string, std::string>>;
BoxFields mediainfoBoxFields(const std::filesystem::path& file);
// The values of one field of that walk, in file order.
std::vector<std::string> valuesOf(const BoxFields& fields, const std::string& name);

// Packet fields of a stream, one map per packet in file order.
std::vector<Fields> probePackets(const std::filesystem::path& file, const std::string& stream);

}  // namespace movwritertest
