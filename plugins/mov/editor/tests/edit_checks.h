#pragma once
// What the editor tests check of an edited movie: ffprobe's entries, each
// stream's packets, the top-level boxes, and that only the movie box changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "box_view.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace moveditchecks {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using vorlan::moveditor::code;

inline std::string probe(const fs::path& file, const std::string& entries, const std::string& stream = "") {
  std::vector<std::string> args = {"-v", "error"};
  if (!stream.empty()) args.insert(args.end(), {"-select_streams", stream});
  args.insert(args.end(), {"-show_entries", entries, "-of", "default=nw=1"});
  return fx::ffprobe(file, args);
}

inline std::string framemd5(const fs::path& file) {
  // Read from ffmpeg's output, never from a file beside the movie: the
  // source is a fixture that tests in other processes hash at the same time.
  const fx::RunResult r = fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v", "-map",
                                                             "0:a", "-c", "copy", "-f", "framemd5", "-"});
  if (r.signaled || r.rawStatus != 0) return "ffmpeg failed";
  std::istringstream lines(r.out);
  // Each stream's packets as size and checksum, in order: a retime changes
  // the times and the interleaving, never the media. The header also names
  // the stream's aspect, and the first packet carries side data.
  std::map<std::string, std::string> streams;
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream parts(line.substr(0, line.find(", S=")));
    for (std::string f; std::getline(parts, f, ',');) fields.push_back(f);
    if (fields.size() >= 6) streams[fields[0]] += fields[4] + fields[5] + "\n";
  }
  std::string packets;
  for (const auto& [stream, list] : streams) packets += stream + ":\n" + list;
  return packets;
}

// The first box of a type at the top of a file: offset, size.
inline std::pair<uint64_t, uint64_t> topBox(const std::string& bytes, uint32_t type) {
  uint64_t at = 0;
  while (at + 8 <= bytes.size()) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    uint64_t size = vorlan::moveditor::be32(p);
    if (size == 1) size = vorlan::moveditor::be64(p + 8);
    if (size == 0) size = bytes.size() - at;
    if (vorlan::moveditor::be32(p + 4) == type) return {at, size};
    if (size < 8) break;
    at += size;
  }
  return {UINT64_MAX, 0};
}

// The movie header's next track id, then the id of every track, in order.
inline std::vector<uint32_t> nextAndTrackIds(const fs::path& file) {
  using namespace vorlan::moveditor;
  const std::string text = fx::readFile(file);
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  const auto [at, size] = topBox(text, code("moov"));
  std::vector<uint32_t> ids(1, 0);
  if (at == UINT64_MAX) return ids;
  for (const Box& b : childBoxes(bytes, size_t(at) + 8, size_t(at + size))) {
    const uint8_t* p = bytes.data() + b.body();
    const bool wide = p[0] == 1;
    if (b.type == code("mvhd")) ids[0] = be32(p + (wide ? 108 : 96));
    if (b.type != code("trak")) continue;
    for (const Box& k : childBoxes(bytes, b.body(), b.end()))
      if (k.type == code("tkhd")) ids.push_back(be32(bytes.data() + k.body() + (bytes[k.body()] == 1 ? 20 : 12)));
  }
  return ids;
}

// The file after the edit next to the source: the same bytes up to the old
// movie box, and the same media.
inline void expectOnlyMovieChanged(const fs::path& source, const fs::path& edited) {
  const std::string a = fx::readFile(source), b = fx::readFile(edited);
  const auto [moov, size] = topBox(a, code("moov"));
  ASSERT_NE(moov, UINT64_MAX);
  ASSERT_GE(b.size(), moov);
  size_t first = 0;
  while (first < moov && a[first] == b[first]) ++first;
  EXPECT_EQ(first, moov) << "a byte before the movie box changed";
  EXPECT_EQ(framemd5(source), framemd5(edited));
}

}  // namespace moveditchecks
