// The library on files FFmpeg writes (OP1a, OP-Atom, D-10): partitions,
// KLVs and index entries against ffprobe's packet offsets, and a header
// metadata rewrite in place that readers cannot tell from the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "vorlan/mxf/file.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/in_place.h"
#include "vorlan/mxf/index_table.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/partition.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::mxf {
namespace {

namespace fs = std::filesystem;

test::FixtureRecipe d10Recipe() {
  return {"d10.mxf",
          {"-f", "lavfi", "-i", "testsrc2=size=720x608:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000",
           "-frames:v", "4", "-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-g", "1", "-b:v", "50M", "-minrate", "50M",
           "-maxrate", "50M", "-bufsize", "2000000", "-rc_init_occupancy", "2000000", "-flags", "+ildct+ilme",
           "-top", "1", "-dc", "10", "-intra_vlc", "1", "-non_linear_quant", "1", "-qmax", "12", "-ps", "1",
           "-c:a", "pcm_s16le", "-ar", "48000", "-shortest", "-f", "mxf_d10"}};
}

std::vector<test::FixtureRecipe> ffmpegFiles() {
  return {test::recipes::mpeg2Mxf(), test::recipes::dnxhdMxf(), test::recipes::dnxhdOpAtom(), d10Recipe()};
}

struct Packet {
  int stream;
  uint64_t pos;
  uint64_t size;
};

std::vector<Packet> ffprobePackets(const fs::path& file) {
  std::istringstream in(test::ffprobe(file, {"-show_packets", "-show_entries", "packet=stream_index,pos,size", "-of", "csv=p=0"}));
  std::vector<Packet> out;
  std::string line;
  while (std::getline(in, line)) {
    Packet p{};
    if (std::sscanf(line.c_str(), "%d,%lu,%lu", &p.stream, &p.size, &p.pos) == 3) out.push_back(p);
  }
  return out;
}

TEST(FfmpegFiles, PartitionsAlongTheRipAndAlongThePreviousOffsetsAgree) {
  for (const auto& recipe : ffmpegFiles()) {
    const fs::path path = test::fixture(recipe);
    File file(path);
    const auto byRip = readAllPartitions(file);
    const auto byChain = readAllPartitions(file, 0, false);
    // The walk reads each pack by itself, and leaves the file's reads as
    // they were.
    EXPECT_EQ(file.shortRead(), File::kShortRead);
    ASSERT_EQ(byRip.size(), byChain.size()) << recipe.fileName;
    ASSERT_GE(byRip.size(), 2u);
    uint64_t previous = 0;
    for (size_t i = 0; i < byRip.size(); ++i) {
      EXPECT_EQ(byRip[i].klv.keyOffset, byChain[i].klv.keyOffset);
      EXPECT_EQ(byRip[i].pack.thisPartition, byRip[i].klv.keyOffset);
      EXPECT_EQ(byRip[i].pack.previousPartition, previous);
      previous = byRip[i].pack.thisPartition;
    }
    EXPECT_EQ(byRip.front().pack.kind, PartitionKind::Header);
    EXPECT_EQ(byRip.back().pack.kind, PartitionKind::Footer);
  }
}

// Every ffprobe packet starts at the key of a KLV inside the edit unit the
// index gives for it.
TEST(FfmpegFiles, IndexEntriesAndKlvsAgreeWithFfprobePacketOffsets) {
  for (const auto& recipe : ffmpegFiles()) {
    SCOPED_TRACE(recipe.fileName);
    const fs::path path = test::fixture(recipe);
    File file(path);
    const auto partitions = readAllPartitions(file);
    std::vector<IndexTableSegment> segments;
    struct Body {
      uint64_t streamOffset, fileOffset, end;
    };
    std::vector<Body> bodies;
    for (size_t i = 0; i < partitions.size(); ++i) {
      const PartitionLayout layout = partitionLayout(file, partitions[i]);
      for (auto& seg : readIndexSegments(file, layout.indexOffset, partitions[i].pack.indexByteCount))
        segments.push_back(std::move(seg));
      if (partitions[i].pack.bodySid != 0) {
        const uint64_t end = i + 1 < partitions.size() ? partitions[i + 1].klv.keyOffset : file.size();
        // A clip-wrapped container (one KLV for all edit units) counts its
        // stream offsets from the element's value.
        file.seek(layout.essenceOffset);
        const KlvHeader first = readKlvHeader(file);
        const bool clip = first.length > (end - layout.essenceOffset) / 2;
        bodies.push_back({partitions[i].pack.bodyOffset, clip ? first.valueOffset() : layout.essenceOffset, end});
      }
    }
    ASSERT_FALSE(segments.empty()) << recipe.fileName;
    auto fileOffset = [&](uint64_t streamOffset) {
      for (const Body& b : bodies)
        if (streamOffset >= b.streamOffset && streamOffset - b.streamOffset < b.end - b.fileOffset)
          return b.fileOffset + (streamOffset - b.streamOffset);
      ADD_FAILURE() << "stream offset " << streamOffset << " in no body partition";
      return uint64_t{0};
    };
    // Edit unit start offsets, from VBE entries or the CBE byte count.
    std::map<int64_t, uint64_t> unitStart;
    for (const auto& seg : segments) {
      if (seg.editUnitByteCount != 0) {
        // A constant-size segment of duration 0 covers the whole body.
        const int64_t units = seg.duration ? seg.duration
                                           : static_cast<int64_t>((bodies.back().end - bodies.back().fileOffset) /
                                                                  seg.editUnitByteCount);
        for (int64_t n = 0; n < units; ++n)
          unitStart[seg.startPosition + n] = fileOffset(static_cast<uint64_t>(n) * seg.editUnitByteCount);
      } else {
        for (size_t n = 0; n < seg.entries.size(); ++n)
          unitStart[seg.startPosition + static_cast<int64_t>(n)] = fileOffset(seg.entries[n].streamOffset);
      }
    }
    const auto packets = ffprobePackets(path);
    const size_t videoPackets = std::count_if(packets.begin(), packets.end(), [](const Packet& p) { return p.stream == 0; });
    EXPECT_EQ(unitStart.size(), videoPackets) << recipe.fileName;
    for (const Packet& p : packets) {
      auto unit = unitStart.upper_bound(std::numeric_limits<int64_t>::max());
      for (auto it = unitStart.begin(); it != unitStart.end() && it->second <= p.pos; ++it) unit = it;
      ASSERT_NE(unit, unitStart.end()) << recipe.fileName << " packet at " << p.pos;
      const auto next = std::next(unit);
      const uint64_t unitEnd = next == unitStart.end() ? bodies.back().end : next->second;
      // Frame wrapping: a KLV of the packet's size starts at its position;
      // clip wrapping: the packet is the edit unit inside the one KLV.
      bool found = p.pos == unit->second && unitEnd - unit->second >= p.size;
      file.seek(unit->second);
      while (!found && file.tell() < unitEnd) {
        const KlvHeader klv = readKlvHeader(file);
        // (D-10 sound packets are PCM taken out of the AES3 element.)
        found = klv.keyOffset == p.pos && (klv.length == p.size || p.stream != 0);
        skipKlvValue(file, klv);
      }
      EXPECT_TRUE(found) << recipe.fileName << ": no KLV of " << p.size << " bytes at " << p.pos << " in edit unit "
                         << unit->first;
    }
  }
}

// What ffprobe, ffmpeg and mediainfo make of a file, without its name.
std::string readerView(const fs::path& file) {
  std::string view;
  std::istringstream probe(test::ffprobe(file, {"-show_streams", "-show_format", "-of", "json"}));
  for (std::string line; std::getline(probe, line);)
    if (line.find(file.string()) == std::string::npos && line.find("Modified_Date") == std::string::npos) view += line + "\n";
  const auto frames = test::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", file.string(), "-map", "0",
                                                            "-c", "copy", "-f", "framemd5", "-"});
  view += frames.out + frames.err;
  const auto info = test::runProgram("/usr/bin/mediainfo", {"--Output=JSON", file.string()});
  std::istringstream lines(info.out);
  for (std::string line; std::getline(lines, line);)
    if (line.find(file.string()) == std::string::npos && line.find("Modified_Date") == std::string::npos)
      view += line + "\n";
  return view;
}

std::vector<uint8_t> bytesOf(const fs::path& path) {
  File file(path);
  std::vector<uint8_t> out(file.size());
  file.readExact(out.data(), out.size());
  return out;
}

TEST(FfmpegFiles, HeaderMetadataRewrittenInPlaceLeavesReadersAndEssenceUnchanged) {
  const DataModel model;
  for (const auto& recipe : ffmpegFiles()) {
    const fs::path source = test::fixture(recipe);
    const std::string before = readerView(source);
    test::TempDir dir;
    const struct {
      const char* name;
      bool keepLengthSizes;
    } cases[] = {{"kept", true}, {"forced", false}};
    for (const auto& c : cases) {
      const fs::path copy = dir.path() / c.name / source.filename();
      fs::create_directories(copy.parent_path());
      fs::copy_file(source, copy);
      uint64_t start = 0, end = 0;
      {
        File file(copy, File::Mode::Update);
        const PartitionAt header = readPartitionAt(file, 0);
        HeaderMetadata metadata(model);
        start = metadata.read(file, header.klv.endOffset(), header.pack.headerByteCount);
        end = start + header.pack.headerByteCount;
        ASSERT_NE(metadata.preface(), nullptr);
        HeaderWriteOptions options;
        options.keepLengthSizes = c.keepLengthSizes;
        options.keepFill = c.keepLengthSizes;
        rewriteRegion(file, start, end, metadata.serialize(options));
        file.close();
      }
      const auto a = bytesOf(source), b = bytesOf(copy);
      ASSERT_EQ(a.size(), b.size());
      if (c.keepLengthSizes) {
        EXPECT_TRUE(a == b) << recipe.fileName << ": an unchanged header rewrites to other bytes";
      } else {
        for (size_t i = 0; i < a.size(); ++i)
          if (a[i] != b[i]) {
            EXPECT_GE(i, start);
            EXPECT_LT(i, end);
          }
        EXPECT_EQ(readerView(copy), before) << recipe.fileName;
      }
    }
  }
}

}  // namespace
}  // namespace vorlan::mxf
