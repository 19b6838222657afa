// XDCAM HD422 long-GOP files made by FFmpeg (open and closed GOP, two
// B pictures, MOV and OP1a MXF) rewrapped by vorlan_rewrap into MOV and OP1a
// MXF: the packets unchanged, FFmpeg's time stamps and key flags, a silent
// strict decode, the same pictures after a seek, and for MXF targets the
// index entries FFmpeg's own muxer writes for the same packets, for MOV
// targets the sync and partial sync samples it lists.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "vorlan/mxf/file.h"
#include "vorlan/mxf/index_table.h"
#include "vorlan/mxf/partition.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vorlan::test::FixtureRecipe;

FixtureRecipe xdcamHd422(bool closedGop, const std::string& extension) {
  std::vector<std::string> args = {
      "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i", "sine=f=440:r=48000",
      "-t", "0.6", "-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-profile:v", "0", "-level:v", "2",
      "-b:v", "50M", "-minrate", "50M", "-maxrate", "50M", "-bufsize", "17825792", "-top", "1",
      "-g", "12", "-bf", "2", "-flags", closedGop ? "+ilme+ildct+cgop" : "+ilme+ildct",
      "-c:a", "pcm_s24le"};
  if (closedGop) args.insert(args.end(), {"-sc_threshold", "1000000000"});
  return {std::string("xdcam_hd422_") + (closedGop ? "closed" : "open") + "." + extension, args};
}

std::string run(const std::string& program, const std::vector<std::string>& args) {
  const auto result = vorlan::test::runProgram(program, args);
  return result.out + result.err;
}

std::string ffmpeg(const std::vector<std::string>& args) { return run("/usr/bin/ffmpeg", args); }

// The last field of each line that is not a comment.
std::string lastFields(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') out += line.substr(line.rfind(',') + 1) + "\n";
  return out;
}

std::string packetHashes(const fs::path& file) {
  return lastFields(ffmpeg({"-v", "error", "-i", file.string(), "-map", "0:v", "-c", "copy", "-f", "framemd5", "-"}));
}

std::string packetTimes(const fs::path& file) {
  return run("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                                  "packet=pts_time,dts_time,flags", "-of", "csv", file.string()});
}

std::string picturesAfterSeek(const fs::path& file, const std::string& at) {
  return lastFields(
      ffmpeg({"-v", "error", "-ss", at, "-i", file.string(), "-map", "0:v", "-frames:v", "3", "-f", "framemd5", "-"}));
}

// Each edit unit's (temporal offset, key-frame offset, flags), from every
// index segment of the file; a later copy of an entry must agree.
std::string indexEntries(const fs::path& path) {
  using namespace vorlan::mxf;
  File file(path);
  std::map<int64_t, IndexEntry> byPosition;
  std::string disagreements;
  for (const PartitionAt& partition : readAllPartitions(file)) {
    if (partition.pack.indexByteCount == 0) continue;
    const PartitionLayout layout = partitionLayout(file, partition);
    for (const IndexTableSegment& segment : readIndexSegments(file, layout.indexOffset, partition.pack.indexByteCount))
      for (size_t i = 0; i < segment.entries.size(); ++i) {
        const auto [it, added] = byPosition.emplace(segment.startPosition + int64_t(i), segment.entries[i]);
        if (!added && !(it->second == segment.entries[i])) disagreements += "copy differs at " + std::to_string(it->first) + "\n";
      }
  }
  std::string out = disagreements;
  for (const auto& [position, e] : byPosition)
    out += std::to_string(position) + ": " + std::to_string(e.temporalOffset) + " " +
           std::to_string(e.keyFrameOffset) + " " + std::to_string(e.flags) + "\n";
  return out;
}

uint32_t bigEndian32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint32_t(uint8_t(b[at + 3]));
}

// The sample numbers of each "stss" and "stps" box under moov, one line per
// box. An "stps" without entries says what a missing one says (no partial
// sync samples), so it prints nothing.
void syncTablesIn(const std::string& b, size_t at, size_t end, std::string* out) {
  while (at + 8 <= end) {
    const uint64_t size = bigEndian32(b, at);
    const std::string type = b.substr(at + 4, 4);
    if (size < 8 || at + size > end) return;
    if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl") {
      syncTablesIn(b, at + 8, at + size, out);
    } else if ((type == "stss" || type == "stps") && size >= 16) {
      const uint32_t count = bigEndian32(b, at + 12);
      std::string line = type;
      for (uint32_t i = 0; i < count && at + 20 + 4 * uint64_t(i) <= at + size; ++i)
        line += " " + std::to_string(bigEndian32(b, at + 16 + 4 * size_t(i)));
      if (type == "stss" || count > 0) *out += line + "\n";
    }
    at += size;
  }
}

std::string syncTables(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string out;
  syncTablesIn(bytes, 0, bytes.size(), &out);
  return out;
}

using Case = std::tuple<bool, std::string, std::string>;  // closed GOP, source extension, target wrapper

std::string caseName(const Case& c) {
  return std::string(std::get<0>(c) ? "Closed" : "Open") + "Gop" + std::get<1>(c) + "To" +
         (std::get<2>(c) == "MOV" ? "Mov" : "Op1a");
}

class XdcamRewrap : public ::testing::TestWithParam<Case> {
 protected:
  vorlan::test::TempDir dir_{"vorlan-xdcam-rewrap"};
};

TEST_P(XdcamRewrap, KeepsPacketsTimesAndIndex) {
  const auto& [closedGop, extension, wrapper] = GetParam();
  const fs::path source = vorlan::test::fixture(xdcamHd422(closedGop, extension));
  const bool mxfTarget = wrapper != "MOV";
  const fs::path target = dir_ / (std::string("clip_rw.") + (mxfTarget ? "mxf" : "mov"));
  const auto result = vorlan::test::runProgram(
      vorlan::test::distDir() / "plugins" / "vorlan_rewrap",
      {"--source=" + source.string(), "--targetDirectory=" + dir_.str(), "--filenamePattern=clip_rw", "-cbr=0",
       "--dstWrapper=" + wrapper, "--root=" + source.parent_path().string()});
  ASSERT_EQ(result.code, 0) << result.err;
  ASSERT_TRUE(fs::exists(target)) << result.err;

  EXPECT_EQ(packetHashes(target), packetHashes(source));
  EXPECT_EQ(packetTimes(target), packetTimes(source));
  EXPECT_EQ(ffmpeg({"-v", "error", "-xerror", "-i", target.string(), "-f", "null", "-"}), "");
  for (const char* at : {"0.52"}) EXPECT_EQ(picturesAfterSeek(target, at), picturesAfterSeek(source, at)) << at;
  if (mxfTarget) {
    const fs::path peer = dir_ / "ffmpeg_copy.mxf";
    ffmpeg({"-v", "error", "-i", source.string(), "-map", "0", "-c", "copy", "-f", "mxf", peer.string()});
    const std::string expected = indexEntries(peer);
    EXPECT_NE(expected, "");
    EXPECT_EQ(indexEntries(target), expected);
  } else {
    // An open GOP's I pictures with leading B pictures are partial sync
    // samples, as FFmpeg's MOV muxer lists them.
    const fs::path peer = dir_ / "ffmpeg_copy.mov";
    ffmpeg({"-v", "error", "-i", source.string(), "-map", "0:v", "-c", "copy", peer.string()});
    const std::string expected = syncTables(peer);
    EXPECT_NE(expected.find("stss 1"), std::string::npos) << expected;
    EXPECT_EQ(syncTables(target), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Hd422, XdcamRewrap,
                         ::testing::Combine(::testing::Bool(), ::testing::Values("mov", "mxf"),
                                            ::testing::Values("MOV", "op1A MXF")),
                         [](const auto& info) { return caseName(info.param); });

}  // namespace
