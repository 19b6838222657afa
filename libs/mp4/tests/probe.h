#pragma once
// What ffprobe says about a file: streams (with extradata bytes), packets,
// format tags and the atom trace of its demuxer.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vorlan::mp4::test {

using Fields = std::map<std::string, std::string>;

struct TraceAtom {
  std::string type;
  std::string parent;
  int64_t size;    // as printed: the declared size (a large size less 8; 0 for "to the end")
  int64_t offset;  // as printed: offset in the parent's region plus the header read so far
};

struct Probe {
  std::vector<Fields> streams;  // with "extradata" as bytes
  std::vector<Fields> packets;
  Fields formatTags;
  std::vector<TraceAtom> trace;
};

// One ffprobe run: sections on its standard output, the trace on its standard error.
Probe probe(const std::filesystem::path& file);
bool ffmpegHasEncoder(const std::string& name);

}  // namespace vorlan::mp4::test
