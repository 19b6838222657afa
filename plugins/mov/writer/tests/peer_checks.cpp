/*
 * Runs ffprobe, ffmpeg and mediainfo on a movie and turns their text output into maps, lists and
 * strings that tests can compare. Each query starts a program through run and hands its output to
 * a parser: flatGroups for ffprobe, framemd5 for hash listings, and a line splitter for
 * MediaInfo's box walk. Nothing is kept between calls, so the queries may come in any order once
 * the movie exists.
 */
#include "peer_checks.h"

#include <sstream>

#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace movwritertest {

namespace {

// Returns standard output alone. The exit status is not passed on, so a failed program shows only
// as empty or short output, or in err when the caller asks for it.
std::string run(const char* program, const std::vector<std::string>& args, std::string* err = nullptr) {
  const auto r = vorlan::test::runProgram(program, args);
  if (err != nullptr) *err = r.err;
  return r.out;
}

// "prefix.N.key=value" lines of ffprobe's flat output, grouped by N.
std::vector<Fields> flatGroups(const std::string& out, const std::string& prefix) {
  // Keyed by number so that group 10 follows group 9, which sorting as text would not give.
  std::map<int, Fields> groups;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (line.rfind(prefix, 0) != 0 || eq == std::string::npos) continue;
    // For streams.stream.0.tags.language="eng" the key becomes 0.tags.language, stored in group 0
    // as tags.language with the value eng. Only the first dot and the first equals sign split, so
    // later ones stay in the name or value.
    const std::string key = line.substr(prefix.size(), eq - prefix.size());
    const auto dot = key.find('.');
    std::string value = line.substr(eq + 1);
    // Removes the outer quotes only; escapes inside the text stay as ffprobe wrote them.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    groups[std::stoi(key.substr(0, dot))][key.substr(dot + 1)] = value;
  }
  std::vector<Fields> list;
  for (auto& [i, g] : groups) list.push_back(std::move(g));
  return list;
}

}  // namespace

std::vector<Fields> probeStreams(const std::filesystem::path& file) {
  return flatGroups(run("/usr/bin/ffprobe", {"-v", "error", "-show_streams", "-of", "flat", file.string()}),
                    "streams.stream.");
}

std::vector<Fields> probePackets(const std::filesystem::path& file, const std::string& stream) {
  return flatGroups(run("/usr/bin/ffprobe", {"-v", "error", "-select_streams", stream, "-show_packets", "-of", "flat",
                                             file.string()}),
                    "packets.packet.");
}

namespace {

// Declared ahead because the two callers below come before the definition; the unnamed namespace
// blocks of one source file are the same namespace.
std::vector<std::string> framemd5(const std::string& out);

}  // namespace

// With -c copy the hashes cover the coded packets as stored, so they can be compared with the
// encoder's own bytes.
std::vector<std::string> copiedPacketHashes(const std::filesystem::path& file, const std::string& stream) {
  return framemd5(run("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:" + stream, "-c", "copy",
                                          "-f", "framemd5", "-"}));
}

std::vector<std::string> decodedFrameHashes(const std::filesystem::path& file, const std::string& stream) {
  return framemd5(run("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:" + stream, "-f", "framemd5",
                                          "-"}));
}

namespace {

std::vector<std::string> framemd5(const std::string& out) {
  std::vector<std::string> hashes;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // stream, dts, pts, duration, size, hash[, side data]
    std::vector<std::string> fields;
    std::istringstream columns(line);
    for (std::string field; std::getline(columns, field, ',');) fields.push_back(field);
    // The hash is the sixth column, so shorter lines are passed over. Columns are padded after the
    // comma, hence the search for the first character that is not a space.
    if (fields.size() < 6) continue;
    const auto first = fields[5].find_first_not_of(' ');
    hashes.push_back(first == std::string::npos ? std::string() : fields[5].substr(first));
  }
  return hashes;
}

}  // namespace

std::string copiedStream(const std::filesystem::path& file, const std::string& stream) {
  return run("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:" + stream, "-c", "copy", "-f", "data", "-"});
}

// Decodes into a temporary file and reads it back. If ffmpeg leaves no file the result is empty,
// the same as for a stream with no samples.
std::string decodedAudio(const std::filesystem::path& file, const std::string& stream, const std::string& format) {
  vorlan::test::TempDir dir;
  const auto out = dir / "audio.raw";
  run("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:" + stream, "-f", format, out.string()});
  return std::filesystem::exists(out) ? vorlan::test::readFile(out) : std::string();
}

std::string strictDecodeErrors(const std::filesystem::path& file) {
  std::string err;
  // The question marks make both maps optional, so a movie without sound or without pictures is
  // not an error in itself. -xerror stops at the first error.
  run("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", file.string(), "-map", "0:v?", "-map", "0:a?", "-f", "null", "-"}, &err);
  return err;
}

std::string mediainfo(const std::filesystem::path& file, const std::string& inform) {
  std::string out = run("/usr/bin/mediainfo", {"--Inform=" + inform, file.string()});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

BoxFields mediainfoBoxFields(const std::filesystem::path& file) {
  BoxFields fields;
  std::istringstream lines(run("/usr/bin/mediainfo", {"--Details=1", file.string()}));
  auto trim = [](std::string s) {
    // On a string of spaces the first erase clears everything; in the second, npos + 1 wraps to 0,
    // which is valid on an empty string.
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(" \r") + 1);
    return s;
  };
  for (std::string line; std::getline(lines, line);) {
    const size_t start = line.find(' ');  // after the offset column
    const size_t colon = line.find(':');
    // Lines need a column, a space and then a colon. The name ends at the first colon, so a value
    // with colons of its own, such as a time, stays whole.
    if (start == std::string::npos || colon == std::string::npos || colon < start) continue;
    fields.emplace_back(trim(line.substr(start, colon - start)), trim(line.substr(colon + 1)));
  }
  return fields;
}

// Repeated fields each give an entry, and an absent field gives an empty list.
std::vector<std::string> valuesOf(const BoxFields& fields, const std::string& name) {
  std::vector<std::string> values;
  for (const auto& [field, value] : fields) {
    if (field == name) values.push_back(value);
  }
  return values;
}

}  // namespace movwritertest
