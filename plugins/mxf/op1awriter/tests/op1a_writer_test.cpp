// The OP1a writer's files as FFmpeg and MediaInfo read them, and their
// structure as our MXF library reads it.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>

#include "trv/glue/timecode.h"
#include "trv/identifiers.h"
#include "trv/status.h"
#include "vorlan/mxf/data_model.h"
#include "vorlan/mxf/dm_frameworks.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/index_table.h"
#include "vorlan/mxf/partition.h"
#include "vorlan/mxf/rip.h"
#include "vorlan/testsupport/file_size_limit.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/gstreamer.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "dpp_doubles.h"
#include "register_types.h"
#include "trv/property_payloads.h"
#include "writer_driver.h"

namespace vorlan::op1a::test {
namespace {

namespace fs = std::filesystem;

std::string run(const std::string& program, const std::vector<std::string>& args) {
  const auto r = vorlan::test::runProgram(program, args);
  return r.out + r.err;
}

std::string ffprobeEntries(const fs::path& file, const std::string& entries) {
  return vorlan::test::ffprobe(file, {"-show_entries", entries, "-of", "default=nw=1"});
}

// ffmpeg's decode of the whole file: no message at all.
std::string ffmpegErrors(const fs::path& file) {
  return run("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", file.string(), "-map", "0", "-f", "null", "-"});
}

// The md5 of every video packet ffmpeg copies out of the file.
std::vector<std::string> packetMd5s(const fs::path& file, const std::string& stream) {
  std::istringstream in(run("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", stream, "-c", "copy", "-f",
                                                "framemd5", "-"}));
  std::vector<std::string> out;
  // stream, dts, pts, duration, size, hash[, side data]
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 6 && std::getline(fields, field, ','); ++i) {
    }
    out.push_back(field.substr(field.find_first_not_of(' ')));
  }
  return out;
}

// The packets of one stream as ffmpeg copies them out, end to end.
std::string streamCopy(const fs::path& file, int stream) {
  return vorlan::test::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map",
                                                     "0:" + std::to_string(stream), "-c", "copy", "-f", "data", "-"})
      .out;
}

std::string md5Of(const std::vector<uint8_t>& bytes, const fs::path& scratch) {
  {
    std::FILE* f = std::fopen(scratch.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  const std::string out = run("/usr/bin/md5sum", {scratch.string()});
  return out.substr(0, 32);
}

std::string mediainfo(const fs::path& file, const std::string& inform) {
  std::string out = run("/usr/bin/mediainfo", {"--Inform=" + inform, file.string()});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// One track's PCM as ffmpeg decodes it: `silence` samples first, then the
// track's channels of the interleaved source, as many samples as the source.
std::string expectedTrackPcm(const std::vector<uint8_t>& pcm, int totalChannels, int first, int channels, size_t silence) {
  const size_t samples = pcm.size() / (3 * static_cast<size_t>(totalChannels));
  std::string out(silence * 3 * static_cast<size_t>(channels), '\0');
  for (size_t i = 0; i + silence < samples; ++i)
    for (int ch = first; ch < first + channels; ++ch)
      out.append(reinterpret_cast<const char*>(&pcm[(i * static_cast<size_t>(totalChannels) + static_cast<size_t>(ch)) * 3]), 3);
  return out;
}

std::string decodedTrackPcm(const fs::path& file, int track) {
  return run("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:a:" + std::to_string(track), "-f", "s24le",
                                 "-c:a", "pcm_s24le", "-"});
}

// Structure our library reads: partitions along the RIP, closed and
// complete, with the header metadata and index where they belong.
struct Structure {
  std::vector<mxf::PartitionAt> partitions;
  std::vector<mxf::IndexTableSegment> segments;
  uint64_t headerByteCount = 0;
};

Structure readStructure(const fs::path& path) {
  mxf::File file(path);
  Structure s;
  s.partitions = mxf::readAllPartitions(file);
  for (const auto& p : s.partitions) {
    const mxf::PartitionLayout layout = mxf::partitionLayout(file, p);
    for (auto& seg : mxf::readIndexSegments(file, layout.indexOffset, p.pack.indexByteCount)) s.segments.push_back(seg);
  }
  return s;
}

class Op1aWriterTest : public ::testing::Test {
 protected:
  vorlan::test::TempDir dir_;
};

WriterJob dnxhdJob(int frames) {
  WriterJob job;
  job.codec = kCodecDnxhd;
  job.quality = 107;  // DNxHD 120 at 1080p25
  job.pixelFormat = 0;
  job.startTimecode = 900000;  // 10:00:00:00
  job.frames = framesFromFolder(vorlan::test::fixtureSequence(
      {"frame_%03d.dnxhd",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", std::to_string(frames), "-c:v", "dnxhd",
        "-b:v", "120M", "-pix_fmt", "yuv422p", "-f", "image2"}}));
  job.audio = {{2, 24, 0, {1, 2}, "en"}, {2, 24, 1, {0, 0}, ""}, {6, 24, 0, {1, 3, 2, 5, 6, 4}, ""}};
  job.pcm = testPcm(static_cast<size_t>(frames) * 1920, 10, 24);
  return job;
}

// The items of the file's header metadata whose coding is not what their
// registered types fix (sizes, and the count and element size of arrays),
// as "Set.Item (Type, n bytes): what". Empty where the registers are not at
// hand.
std::vector<std::string> itemsCodedAgainstTheirRegister(const fs::path& file) {
  if (!mxf::test::registersAtHand()) return {};
  static const mxf::test::RegisterTypes types;
  mxf::File f(file);
  const Structure s = readStructure(file);
  const mxf::DataModel model;
  mxf::HeaderMetadata header(model);
  header.read(f, s.partitions.front().klv.endOffset(), s.partitions.front().pack.headerByteCount);
  return types.miscodedItems(header);
}

TEST_F(Op1aWriterTest, DnxhdWithPcmTracksReadsAsWrittenInFfmpegAndMediainfo) {
  WriterJob job = dnxhdJob(6);
  // BT.2020 colour and an AFD from the job replace the descriptor's own.
  TRVProperty colour, afd;
  trv::prop::ColorDescription c;
  c.present = 1;
  c.primaries = 5;
  c.transfer = 10;
  c.matrix = 7;
  colour.put(c);
  afd.put(trv::prop::Afd{kPropAfd, 10});  // the AFD code; the item holds it with the 16:9 flag
  job.extra = {colour, afd};
  const fs::path out = dir_ / "dnxhd.mxf";
  const WriterResult r = runWriter(job, out);
  for (uint32_t s : r.processStatus) EXPECT_EQ(s, 0u);
  ASSERT_EQ(r.endStatus, 0u);
  ASSERT_TRUE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir_ / ".dnxhd.mxf.partial"));

  EXPECT_EQ(ffmpegErrors(out), "");
  EXPECT_EQ(ffprobeEntries(out, "stream=codec_name,width,height,r_frame_rate,duration_ts:format_tags=timecode"),
            "codec_name=dnxhd\nwidth=1920\nheight=1080\nr_frame_rate=25/1\nduration_ts=6\n"
            "codec_name=pcm_s24le\nr_frame_rate=0/0\nduration_ts=11520\ncodec_name=pcm_s24le\nr_frame_rate=0/0\n"
            "duration_ts=11520\ncodec_name=pcm_s24le\nr_frame_rate=0/0\nduration_ts=11520\nTAG:timecode=10:00:00:00\n");
  // Every frame as it was fed in.
  std::vector<std::string> fed;
  for (const auto& f : job.frames) fed.push_back(md5Of(f.bytes, dir_ / "frame.bin"));
  EXPECT_EQ(packetMd5s(out, "0:v"), fed);
  // The PCM of each track: two samples of silence, then the source's channels.
  const int firstChannel[] = {0, 2, 4}, channels[] = {2, 2, 6};
  for (int track = 0; track < 3; ++track)
    EXPECT_TRUE(decodedTrackPcm(out, track) == expectedTrackPcm(job.pcm, 10, firstChannel[track], channels[track], 2))
        << track;
  EXPECT_EQ(mediainfo(out, "General;%Format_Profile%|%Format_Settings%"), "OP-1a|Closed / Complete");
  EXPECT_EQ(mediainfo(out, "Video;%Format%|%Format_Settings_Wrapping%|%FrameCount%"), "VC-3|Frame|6");
  EXPECT_EQ(ffprobeEntries(out, "stream=color_primaries,color_transfer,color_space:stream_tags="),
            "color_space=bt2020nc\ncolor_transfer=bt2020-10\ncolor_primaries=bt2020\n");
  EXPECT_EQ(mediainfo(out, "Video;%ActiveFormatDescription%"), "10");
  EXPECT_EQ(mediainfo(out, "Audio;%Format_Settings_Wrapping%|"), "Frame (AES)|Frame (BWF)|Frame (AES)|");
  // Channel labels: stereo with its language, none, and 5.1 in the order of
  // its sound-field group.
  EXPECT_EQ(mediainfo(out, "Audio;%ChannelLayout%|"), "L R||L C R Ls Rs LFE|");
  // GStreamer's demuxer, a reader besides FFmpeg, takes every set of the
  // header without an error and gives each essence track's bytes as
  // FFmpeg's stream copy does (its pads are named by track id; 1 is the
  // time code).
  const vorlan::test::GstreamerDemux gst =
      vorlan::test::gstreamerDemux(out, "mxfdemux", {"track_2", "track_3", "track_4", "track_5"}, dir_ / "gst");
  EXPECT_TRUE(gst.ran);
  EXPECT_EQ(gst.errors, "");
  for (int stream = 0; stream < 4; ++stream) {
    EXPECT_FALSE(gst.tracks[stream].empty()) << stream;
    EXPECT_TRUE(gst.tracks[stream] == streamCopy(out, stream)) << stream;
  }

  EXPECT_EQ(itemsCodedAgainstTheirRegister(out), std::vector<std::string>{});
  const Structure s = readStructure(out);
  ASSERT_GE(s.partitions.size(), 3u);
  EXPECT_EQ(s.partitions.front().pack.kind, mxf::PartitionKind::Header);
  EXPECT_EQ(s.partitions.back().pack.kind, mxf::PartitionKind::Footer);
  for (const auto& p : s.partitions) {
    EXPECT_TRUE(p.pack.isClosed() && p.pack.isComplete());
    EXPECT_EQ(p.pack.footerPartition, s.partitions.back().pack.thisPartition);
    EXPECT_EQ(p.pack.kagSize, 512u);
    EXPECT_EQ(p.pack.minorVersion, 2);
  }
  {
    mxf::File file(out);
    // Header metadata and index segments fill their partitions up to the
    // next partition where no essence follows them.
    for (size_t i = 0; i + 1 < s.partitions.size(); ++i) {
      const mxf::PartitionLayout layout = mxf::partitionLayout(file, s.partitions[i]);
      if (s.partitions[i].pack.bodySid == 0) {
        EXPECT_EQ(layout.indexOffset + s.partitions[i].pack.indexByteCount, s.partitions[i + 1].klv.keyOffset) << i;
      }
    }
    const mxf::DataModel model;
    mxf::HeaderMetadata header(model);
    header.read(file, s.partitions.front().klv.endOffset(), s.partitions.front().pack.headerByteCount);
    EXPECT_EQ(header.preface()->getUInt("FormatVersion"), 258u);
    // Every reference resolves, and every set hangs below the preface.
    size_t reached = 0;
    header.walk(*header.preface(), [&](mxf::MetadataSet& set) {
      ++reached;
      for (const auto& item : set.items())
        if (item.def && (item.def->type == mxf::ValueType::StrongRef || item.def->type == mxf::ValueType::StrongRefArray)) {
          const auto targets = item.def->type == mxf::ValueType::StrongRef
                                   ? std::vector<mxf::MetadataSet*>{set.getRef(item.def->name)}
                                   : set.getRefArray(item.def->name);
          for (auto* t : targets) EXPECT_NE(t, nullptr) << set.def()->name << "." << item.def->name;
        }
    });
    EXPECT_EQ(reached, header.sets().size());
    EXPECT_NE(header.preface()->getRef("PrimaryPackage"), nullptr);
    for (const auto& set : header.sets()) EXPECT_FALSE(set->has("LinkedGenerationID"));
    // The file package's multiple descriptor lists the four tracks' descriptors.
    EXPECT_EQ(header.all("MultipleDescriptor").at(0)->getRefArray("FileDescriptors").size(), 4u);
    // AFD 10 as bits 6 to 3, the 16:9 flag as bit 2, the reserved bits 0.
    ASSERT_EQ(header.all("CDCIDescriptor").size(), 1u);
    EXPECT_EQ(header.all("CDCIDescriptor").at(0)->getUInt("ActiveFormatDescriptor"), 84u);
    EXPECT_EQ(header.all("AudioChannelLabelSubDescriptor").size(), 8u);
    EXPECT_EQ(header.all("SoundfieldGroupLabelSubDescriptor").size(), 2u);
    // The AES3 channel status is coded as arrays, the count and the record
    // size ahead of a mode byte and a 24-byte block per channel (readers
    // that check the array refuse the whole descriptor otherwise).
    const auto arrayHead = [](size_t count, uint8_t size) {
      return std::vector<uint8_t>{0, 0, 0, static_cast<uint8_t>(count), 0, 0, 0, size};
    };
    ASSERT_EQ(header.all("AES3PCMDescriptor").size(), 2u);
    for (const mxf::MetadataSet* d : header.all("AES3PCMDescriptor")) {
      const size_t n = d->getUInt("ChannelCount");
      std::vector<uint8_t> mode = arrayHead(n, 1);
      mode.insert(mode.end(), n, 1);
      EXPECT_EQ(d->getRaw("ChannelStatusMode"), mode);
      std::vector<uint8_t> status = arrayHead(n, 24);
      for (size_t ch = 0; ch < n; ++ch) {
        status.push_back(0x85);
        status.insert(status.end(), 23, 0);
      }
      EXPECT_EQ(d->getRaw("FixedChannelStatusData"), status);
    }
  }
  // Constant-size essence: one CBE segment covering every frame.
  ASSERT_EQ(s.segments.size(), 1u);
  EXPECT_EQ(s.segments[0].duration, 6);
  EXPECT_GT(s.segments[0].editUnitByteCount, 606208u);
  EXPECT_TRUE(s.segments[0].entries.empty());
}

struct EssenceCase {
  const char* name;
  int32_t codec, quality, width, height, interlaced, pixelFormat;
  std::vector<std::string> encoder;  // ffmpeg arguments making the frames
  bool mpeg2;                        // frames carry the encoder's picture record
  const char* ffprobeCodec;
  const char* mediainfoFormat;
  bool constantSize;
};

// A target whose name takes up to the file system's 255 bytes is written:
// the partial file beside it cuts the name to fit.
TEST_F(Op1aWriterTest, TargetsWithLongNamesAreWritten) {
  std::string japanese;
  for (int i = 0; i < 83; ++i) japanese += "\xe5\x90\x8d";  // 名: 249 bytes
  for (const std::string& name : {std::string("short.mxf"), std::string(251, 'a') + ".mxf",
                                  std::string(243, 'b') + ".mxf", japanese + ".mxf"}) {
    SCOPED_TRACE(name.size());
    const fs::path folder = dir_ / "long";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path out = folder / name;
    const WriterResult r = runWriter(dnxhdJob(2), out);
    for (uint32_t s : r.processStatus) EXPECT_EQ(s, 0u);
    ASSERT_EQ(r.endStatus, 0u);
    EXPECT_EQ(ffmpegErrors(out), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1);
  }
}

TEST_F(Op1aWriterTest, EachEssenceReadsAsWrittenWithAnIndexCoveringEveryFrame) {
  const EssenceCase cases[] = {
      {"prores_hq", kCodecProRes, 3, 1920, 1080, 0, 2,
       {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"}, false, "prores", "ProRes", false},
      {"xdcam_hd422", kCodecXdcam, 500, 1920, 1080, 1, 0,
       {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "50M", "-maxrate", "50M", "-bufsize", "17825792",
        "-g", "12", "-bf", "2", "-flags", "+ildct+ilme", "-top", "1"}, true, "mpeg2video", "MPEG Video", false},
      {"imx50", kCodecImx, 802, 720, 608, 1, 0,
       {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-g", "1", "-b:v", "50M", "-minrate", "50M", "-maxrate", "50M",
        "-bufsize", "2000000", "-rc_init_occupancy", "2000000", "-flags", "+ildct+ilme", "-top", "1", "-dc", "10",
        "-intra_vlc", "1", "-non_linear_quant", "1", "-qmax", "12", "-ps", "1"}, false, "mpeg2video", "MPEG Video", true},
      {"avc_intra_100", kCodecAvcIntra, 401, 1920, 1080, 0, 2,
       {"-c:v", "libx264", "-avcintra-class", "100", "-pix_fmt", "yuv422p10le"}, false, "h264", "AVC", true},
      {"dnxhr_sq", kCodecDnxhr, 201, 1920, 1080, 0, 0,
       {"-c:v", "dnxhd", "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p"}, false, "dnxhd", "VC-3", true},
      // Lossy JPEG 2000 whose frames vary: the job says it is not constant bit rate.
      {"jpeg2000", kCodecJpeg2000, 701, 1920, 1080, 0, 0,
       {"-c:v", "jpeg2000", "-pix_fmt", "yuv422p"}, false, "jpeg2000", "JPEG 2000", false},
  };
  for (const EssenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v", "14"};
    args.insert(args.end(), c.encoder.begin(), c.encoder.end());
    args.insert(args.end(), {"-f", "image2"});
    WriterJob job;
    job.codec = c.codec;
    job.quality = c.quality;
    job.width = c.width;
    job.height = c.height;
    job.interlaced = c.interlaced;
    job.pixelFormat = c.pixelFormat;
    job.constantBitRate = c.codec == kCodecJpeg2000 ? 0 : 1;
    job.frames = framesFromFolder(vorlan::test::fixtureSequence({std::string(c.name) + "_%03d.bin", args}));
    if (c.mpeg2) describeMpeg2Frames(job.frames);
    job.audio = {{2, 24, 0, {1, 2}, ""}};
    job.pcm = testPcm(job.frames.size() * 1920, 2, 24);
    const fs::path out = dir_ / (std::string(c.name) + ".mxf");
    const WriterResult r = runWriter(job, out);
    for (uint32_t s : r.processStatus) EXPECT_EQ(s, 0u);
    ASSERT_EQ(r.endStatus, 0u);
    EXPECT_EQ(ffmpegErrors(out), "");
    EXPECT_EQ(ffprobeEntries(out, "stream=codec_name,width,height,field_order:stream_tags=:format_tags="),
              "codec_name=" + std::string(c.ffprobeCodec) + "\nwidth=" + std::to_string(c.width) + "\nheight=" +
                  std::to_string(c.height) + "\nfield_order=" + (c.interlaced ? "tt" : "progressive") +
                  "\ncodec_name=pcm_s24le\n");
    std::vector<std::string> fed;
    for (const auto& f : job.frames) {
      std::vector<uint8_t> bytes = f.bytes;
      // D-10 frames are padded to the element size.
      if (c.codec == kCodecImx) bytes.resize(250000, 0);
      fed.push_back(md5Of(bytes, dir_ / "frame.bin"));
    }
    EXPECT_EQ(packetMd5s(out, "0:v"), fed);
    // Seeking through the index lands on the frame at that time.
    if (!c.mpeg2) {
      const auto seeked = run("/usr/bin/ffmpeg", {"-v", "error", "-ss", "0.4", "-i", out.string(), "-map", "0:v", "-c",
                                                  "copy", "-frames:v", "1", "-f", "framemd5", "-"});
      EXPECT_NE(seeked.find(fed[10]), std::string::npos) << seeked;
    }
    // PCM bit-exact behind its silence (the D-10 AES3 element adds two
    // samples of its own).
    EXPECT_TRUE(decodedTrackPcm(out, 0) == expectedTrackPcm(job.pcm, 2, 0, 2, c.codec == kCodecImx ? 4 : 2));
    EXPECT_EQ(mediainfo(out, "General;%Format_Profile%|%Format_Settings%"), "OP-1a|Closed / Complete");
    EXPECT_EQ(mediainfo(out, "Video;%Format%|%Format_Settings_Wrapping%|%FrameCount%"),
              std::string(c.mediainfoFormat) + (c.codec == kCodecImx ? "|Frame (D-10)|14" : "|Frame|14"));
    EXPECT_EQ(itemsCodedAgainstTheirRegister(out), std::vector<std::string>{});
    const Structure s = readStructure(out);
    {
      // Every descriptor names an essence container the file lists, in the
      // preface and in every partition pack alike.
      mxf::File file(out);
      const mxf::DataModel model;
      mxf::HeaderMetadata header(model);
      header.read(file, s.partitions.front().klv.endOffset(), s.partitions.front().pack.headerByteCount);
      const std::vector<mxf::UL> listed = header.preface()->getULArray("EssenceContainers");
      for (const auto& p : s.partitions) EXPECT_EQ(p.pack.essenceContainers, listed);
      for (const auto& set : header.sets())
        if (set->def() != nullptr && set->has("ContainerFormat")) {
          EXPECT_NE(std::find(listed.begin(), listed.end(), set->getUL("ContainerFormat")), listed.end())
              << set->def()->name;
        }
    }
    // Segments count once (a long-GOP file repeats them in its footer).
    int64_t indexed = 0;
    std::set<mxf::Uuid> seen;
    for (const auto& seg : s.segments)
      if (seen.insert(seg.instanceId).second)
        indexed += seg.editUnitByteCount ? seg.duration : static_cast<int64_t>(seg.entries.size());
    EXPECT_EQ(s.partitions.back().pack.indexSid, c.mpeg2 ? 1u : 0u);
    EXPECT_EQ(indexed, 14);
    for (const auto& p : s.partitions) EXPECT_TRUE(p.pack.isClosed() && p.pack.isComplete());
    EXPECT_EQ(s.segments.front().editUnitByteCount != 0, c.constantSize);
    // Long GOP: the entries' offsets and flags are those FFmpeg's own MXF
    // muxer gives the same stream.
    if (c.mpeg2) {
      const fs::path stream = dir_ / "stream.m2v", peer = dir_ / "peer.mxf";
      std::vector<uint8_t> all;
      for (const auto& f : job.frames) all.insert(all.end(), f.bytes.begin(), f.bytes.end());
      md5Of(all, stream);
      run("/usr/bin/ffmpeg", {"-v", "error", "-f", "mpegvideo", "-framerate", "25", "-i", stream.string(), "-c", "copy",
                              "-f", "mxf", peer.string()});
      const Structure theirs = readStructure(peer);
      ASSERT_FALSE(theirs.segments.empty());
      EXPECT_EQ(s.segments.front().entries.size(), theirs.segments.front().entries.size());
      for (size_t i = 0; i < s.segments.front().entries.size() && i < theirs.segments.front().entries.size(); ++i) {
        const auto& a = s.segments.front().entries[i];
        const auto& b = theirs.segments.front().entries[i];
        EXPECT_EQ(a.temporalOffset, b.temporalOffset) << i;
        EXPECT_EQ(a.keyFrameOffset, b.keyFrameOffset) << i;
        EXPECT_EQ(a.flags, b.flags) << i;
      }
    }
  }
}

// An XDCAM HD422 job (interlaced, quality 500) of the coded pictures ffmpeg
// writes by the recipe, one file a picture.
WriterJob xdcamHd422Job(const vorlan::test::FixtureRecipe& pictures) {
  WriterJob job;
  job.codec = kCodecXdcam;
  job.quality = 500;
  job.interlaced = 1;
  job.frames = framesFromFolder(vorlan::test::fixtureSequence(pictures));
  describeMpeg2Frames(job.frames);
  return job;
}

// Every index table segment of a long-GOP file starts on the KAG, counted
// from its partition's start: also the segments the footer repeats, of
// which a file of more than 240 frames has two.
TEST_F(Op1aWriterTest, LongGopIndexSegmentsStartOnTheKagInEveryPartition) {
  const struct {
    size_t frames;
    size_t footerSegments;
  } cases[] = {{14, 1}, {252, 2}};  // whole runs of the 14 coded frames
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    WriterJob job = xdcamHd422Job(
        {"xdcam_hd422_%03d.bin",
         {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "14", "-c:v", "mpeg2video", "-pix_fmt",
          "yuv422p", "-b:v", "50M", "-maxrate", "50M", "-bufsize", "17825792", "-g", "12", "-bf", "2", "-flags",
          "+ildct+ilme", "-top", "1", "-f", "image2"}});
    job.totalFrames = c.frames;
    job.audio = {{2, 24, 0, {1, 2}, ""}};
    job.pcm = testPcm(c.frames * 1920, 2, 24);
    const fs::path out = dir_ / "long_gop.mxf";
    ASSERT_EQ(runWriter(job, out).endStatus, 0u);
    EXPECT_EQ(ffmpegErrors(out), "");
    mxf::File file(out);
    const std::vector<mxf::PartitionAt> partitions = mxf::readAllPartitions(file);
    ASSERT_FALSE(partitions.empty());
    size_t inFooter = 0;
    for (const mxf::PartitionAt& p : partitions) {
      if (p.pack.indexByteCount == 0) continue;
      const uint64_t start = p.klv.keyOffset, kag = p.pack.kagSize;
      const uint64_t end = mxf::partitionLayout(file, p).indexOffset + p.pack.indexByteCount;
      file.seek(mxf::partitionLayout(file, p).indexOffset);
      while (file.tell() < end) {
        const mxf::KlvHeader klv = mxf::readKlvHeader(file);
        mxf::skipKlvValue(file, klv);
        if (mxf::isFillKey(klv.key)) continue;
        EXPECT_EQ(klv.key, mxf::kIndexTableSegmentKey) << klv.keyOffset;
        EXPECT_EQ((klv.keyOffset - start) % kag, 0u) << "segment at " << klv.keyOffset;
        if (p.pack.kind == mxf::PartitionKind::Footer) ++inFooter;
      }
      EXPECT_EQ(file.tell(), end);
    }
    EXPECT_EQ(inFooter, c.footerSegments);
  }
}

// The long-GOP descriptor's GOP items count every GOP of the stream, the
// last one too: a stream whose last GOP is its longest has that length as
// its MaxGOP and no identical GOPs. A last GOP cut short by the end of the
// stream leaves the GOPs before it identical.
TEST_F(Op1aWriterTest, LongGopDescriptorCountsTheLastGop) {
  const struct {
    const char* name;
    int frames;
    const char* keyFrames;  // forced key frames, display order
    uint32_t maxGop;
    bool identical;
    uint32_t maxB;  // B runs in stored order, the one the stream ends with too
    bool constantB;
  } cases[] = {
      {"gops_6_12", 18, "expr:eq(n,6)", 12, false, 2, false},
      {"gops_12_6", 18, "expr:eq(n,12)", 12, true, 2, false},
      {"gop_10", 10, "expr:0", 10, true, 2, true},
      {"gop_4", 4, "expr:0", 4, true, 2, true},  // I P B B: its one B run is its last
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriterJob job = xdcamHd422Job(
        {std::string("xdcam_forced_") + c.name + "_%03d.bin",
         {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", std::to_string(c.frames), "-c:v",
          "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "50M", "-maxrate", "50M", "-bufsize", "17825792", "-g", "100",
          "-bf", "2", "-flags", "+ildct+ilme+cgop", "-sc_threshold", "1000000000", "-top", "1", "-force_key_frames",
          c.keyFrames, "-f", "image2"}});
    const fs::path out = dir_ / (std::string(c.name) + ".mxf");
    ASSERT_EQ(runWriter(job, out).endStatus, 0u);
    EXPECT_EQ(ffmpegErrors(out), "");
    EXPECT_EQ(mediainfo(out, "Video;%FrameCount%"), std::to_string(c.frames));
    mxf::File file(out);
    const Structure s = readStructure(out);
    const mxf::DataModel model;
    mxf::HeaderMetadata header(model);
    header.read(file, s.partitions.front().klv.endOffset(), s.partitions.front().pack.headerByteCount);
    const mxf::MetadataSet* d = header.all("MPEGVideoDescriptor").at(0);
    EXPECT_EQ(d->getUInt("MaxGOP"), c.maxGop);
    EXPECT_EQ(d->getBool("IdenticalGOP"), c.identical);
    EXPECT_EQ(d->getUInt("MaxBPictureCount"), c.maxB);
    EXPECT_EQ(d->getBool("ConstantBPictureCount"), c.constantB);
    EXPECT_TRUE(d->getBool("ClosedGOP"));
  }
}

// mediainfo's lines of the descriptive metadata tracks ("Other" with an ID
// of 3001, 3101 or 3102), as "name : value".
std::string descriptiveMetadata(const fs::path& file) {
  std::istringstream in(run("/usr/bin/mediainfo", {file.string()}));
  std::string out, line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("ID ", 0) == 0) inside = line.find(": 3001") != std::string::npos ||
                                             line.find(": 3101") != std::string::npos ||
                                             line.find(": 3102") != std::string::npos;
    const size_t colon = line.find(" : ");
    if (!inside || colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(name.find_last_not_of(' ') + 1);
    out += name + " : " + line.substr(colon + 3) + "\n";
  }
  return out;
}

// Writes job to out with dpp (taken over) as its source's DPP record; the
// writer's end status.
uint32_t writeWithSourceRecord(WriterJob job, TRVDPPInfo* dpp, const fs::path& out) {
  auto* info = new DppFileInfo(dpp);
  TRVProperty r;
  r.put(trv::prop::FileInfo{kPropFileInfo, info});
  job.extra.push_back(r);
  const uint32_t status = runWriter(job, out).endStatus;
  info->release();
  return status;
}

WriterJob proresProxyJob(int frames) {
  WriterJob job;
  job.codec = kCodecProRes;
  job.quality = 0;
  job.width = 320;
  job.height = 180;
  job.frames = framesFromFolder(vorlan::test::fixtureSequence(
      {"proxy_%04d.prores",
       {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", std::to_string(frames), "-c:v", "prores_ks",
        "-profile:v", "0", "-f", "image2"}}));
  job.audio = {{2, 24, 1, {1, 2}, "en"}};
  job.pcm = testPcm(static_cast<size_t>(frames) * 1920, 2, 24);
  return job;
}

TEST_F(Op1aWriterTest, DppWrapperWritesTheDefaultRecordWithItsProgrammeSegment) {
  WriterJob job = proresProxyJob(800);
  job.writerKind = kWrapperMxfOp1aDpp;
  job.frameCount = 800;
  const fs::path out = dir_ / "dpp.mxf";
  ASSERT_EQ(runWriter(job, out).endStatus, 0u);
  EXPECT_EQ(ffmpegErrors(out), "");
  EXPECT_EQ(itemsCodedAgainstTheirRegister(out), std::vector<std::string>{});
  EXPECT_EQ(ffprobeEntries(out, "format_tags=timecode"), "TAG:timecode=09:59:30:00\n");
  const std::string dm = descriptiveMetadata(out);
  for (const char* line : {
           "Format : AS-11 Core", "Series Title : fennotools default series title",
           "Programme Title : fennotools default programme title", "Shim Name : UK DPP HD", "Shim Version : 1.1",
           "Primary Audio Language : zxx", "Closed Captions Present : No", "Format : AS-11 UKDPP",
           "Production Number : fennotools defaultproduction number", "Copyright Year : 2017",
           "Distributor : fennotoolse", "Picture Ratio : 16:9", "FPA Manufacturer : PSE Manufacturer",
           "Audio Loudness Standard : EBU R 128", "Ident Clock Start : 09:59:50:00", "Total Number Of Parts : 1",
           "Total Programme Duration : 00:00:02:00", "Format : AS-11 Segmentation", "Part Total : 1",
           "1 : 10:00:00:00 + 00:00:02:00 = 10:00:02:00"})
    EXPECT_NE(dm.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << dm;
  const Structure s = readStructure(out);
  for (const auto& p : s.partitions) {
    EXPECT_EQ(p.pack.kagSize, 1u);
    EXPECT_EQ(p.pack.minorVersion, 3);
  }
  // The header metadata reads back whole: every set of the file's
  // generation, and the frameworks behind their DM segments.
  mxf::DataModel model;
  mxf::registerAS11Extensions(model);
  mxf::registerDPPExtensions(model);
  mxf::HeaderMetadata header(model);
  mxf::File file(out);
  header.read(file, s.partitions.front().klv.endOffset(), s.partitions.front().pack.headerByteCount);
  ASSERT_EQ(header.all("Identification").size(), 1u);
  const mxf::Uuid generation = header.all("Identification")[0]->getUuid("GenerationID");
  for (const auto& set : header.sets()) {
    ASSERT_NE(set->def(), nullptr);
    if (!set->isA("Identification")) {
      EXPECT_EQ(set->getUuid("LinkedGenerationID"), generation) << set->def()->name;
    }
  }
  EXPECT_EQ(header.preface()->getUInt("FormatVersion"), 259u);
  EXPECT_EQ(header.preface()->getULArray("DescriptiveSchemes").size(), 3u);
  for (const char* framework : {mxf::kAs11CoreFramework, mxf::kDppFramework, mxf::kAs11SegmentationFramework})
    EXPECT_EQ(header.all(framework).size(), 1u) << framework;
}

// A record without parts: the programme is found at close, from 10:00:00:00
// to the end of a file that starts with the line-up at 09:59:30:00.
TEST_F(Op1aWriterTest, RecordWithoutPartsGetsItsSegmentationAtClose) {
  WriterJob job = proresProxyJob(800);
  job.startTimecode = 899250;
  const fs::path out = dir_ / "closing.mxf";
  ASSERT_EQ(writeWithSourceRecord(job, new FullDppInfo(0), out), 0u);
  const std::string dm = descriptiveMetadata(out);
  for (const char* line : {"Total Number Of Parts : 1", "Total Programme Duration : 00:00:02:00", "Part Total : 1",
                           "1 : 10:00:00:00 + 00:00:02:00 = 10:00:02:00", "Ident Clock Start : 09:59:50:00"})
    EXPECT_NE(dm.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << dm;
}

TEST_F(Op1aWriterTest, SourceDppRecordIsWrittenWithEveryConditionalItemAndItsSegments) {
  WriterJob job = proresProxyJob(14);
  job.startTimecode = 900000;
  const fs::path out = dir_ / "source_dpp.mxf";
  ASSERT_EQ(writeWithSourceRecord(job, new FullDppInfo(), out), 0u);
  EXPECT_EQ(ffmpegErrors(out), "");
  const std::string dm = descriptiveMetadata(out);
  for (const char* line : {"Series Title : Series \u00e9", "Episode Title Number : Episode 7", "Genre : Drama",
                           "Picture Ratio : 4:3", "3D : Yes", "Product Placement : Yes", "3D Type : Left eye only",
                           "Secondary Audio Language : fra", "Audio Description Present : Yes",
                           "Programme Has Text : Yes", "Programme Text Language : eng",
                           "Contact Email : qc@example.org", "Total Number Of Parts : 2", "Part Total : 2",
                           "1 : 10:00:00:00 + 00:00:00:04 = 10:00:00:04", "2 : 10:00:00:06 + 00:00:00:02 = 10:00:00:08"})
    EXPECT_NE(dm.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << dm;
  for (const char* absent : {"Other Identifier", "Distributor", "FPA Manufacturer", "Sign Language"})
    EXPECT_EQ(dm.find(std::string(absent) + " :"), std::string::npos) << absent;
}

// A record without a product placement item (-1) claims none in the file.
TEST_F(Op1aWriterTest, ProductPlacementIsTrueOnlyWhereTheRecordSaysSo) {
  const std::pair<int32_t, const char*> cases[] = {{1, "Yes"}, {0, "No"}, {-1, "No"}};
  for (const auto& [placement, shown] : cases) {
    SCOPED_TRACE(placement);
    WriterJob job = proresProxyJob(2);
    job.startTimecode = 900000;
    auto* dpp = new FullDppInfo(0);
    dpp->productPlacement = placement;
    const fs::path out = dir_ / "placement.mxf";
    ASSERT_EQ(writeWithSourceRecord(job, dpp, out), 0u);
    const std::string dm = descriptiveMetadata(out);
    EXPECT_NE(dm.find(std::string("Product Placement : ") + shown + "\n"), std::string::npos) << dm;
  }
}

// The DPP wrapper starts the file at the line-up's 09:59:30:00 at 25 frames
// per second; at any other rate that count is no line-up, and the file
// starts where its source does, drop frame included, its one part the whole
// file.
TEST_F(Op1aWriterTest, DppWrapperStartsAtTheLineUpOnlyAt25FramesPerSecond) {
  struct Case {
    int32_t numerator, denominator, drop;
    int32_t hours, minutes, seconds, frames;  // the source's start
    const char* start;
    const char* part;  // with the programme's duration; null: not looked at
    const char* duration;
  };
  const Case cases[] = {
      {25, 1, 0, 10, 0, 0, 0, "09:59:30:00", nullptr, nullptr},
      {30000, 1001, 1, 9, 59, 0, 2, "09:59:00;02", "09:59:00;02 + 00:00:00;04 = 09:59:00;06", "00:00:00;04"},
      {30000, 1001, 0, 10, 0, 0, 0, "10:00:00:00", "10:00:00:00 + 00:00:00:04 = 10:00:00:04", "00:00:00:04"},
      {50, 1, 0, 10, 0, 0, 0, "10:00:00:00", "10:00:00:00 + 00:00:00:04 = 10:00:00:04", "00:00:00:04"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    WriterJob job = proresProxyJob(4);
    job.writerKind = kWrapperMxfOp1aDpp;
    job.frameCount = 4;
    job.rateNumerator = c.numerator;
    job.rateDenominator = c.denominator;
    const int32_t rate = (c.numerator + c.denominator / 2) / c.denominator;
    const trv::TimeFields source{
        .hours = c.hours, .minutes = c.minutes, .seconds = c.seconds, .frames = c.frames, .dropFlag = c.drop};
    job.startTimecode = int32_t(trv::timecodeToFrames(source, rate));
    TRVProperty r;
    r.put(trv::prop::Timecode{kPropTimecode, rate, rate, job.startTimecode, c.drop});
    job.extra.push_back(r);
    const fs::path out = dir_ / "start.mxf";
    ASSERT_EQ(runWriter(job, out).endStatus, 0u);
    EXPECT_EQ(ffprobeEntries(out, "stream_tags=timecode:format_tags=timecode"), std::string("TAG:timecode=") + c.start + "\n");
    // The material and the source package's time codes, then the DM tracks'.
    const std::string info = run("/usr/bin/mediainfo", {"--Inform=Other;%TimeCode_FirstFrame%\\n", out.string()});
    EXPECT_EQ(info.substr(0, 24), std::string(c.start) + "\n" + c.start + "\n") << info;
    if (c.part == nullptr) continue;
    // The UK DPP set's programme duration and the segmentation's agree.
    const std::string dm = descriptiveMetadata(out);
    const std::string total = std::string("Total Programme Duration : ") + c.duration + "\n";
    const size_t first = dm.find(total);
    EXPECT_NE(first, std::string::npos) << dm;
    EXPECT_NE(dm.find(total, first + 1), std::string::npos) << dm;
    EXPECT_NE(dm.find(std::string("1 : ") + c.part + "\n"), std::string::npos) << dm;
  }
}

// D-10 sound at 29.97 frames a second follows the 1602/1601 cadence, so
// its AES3 elements differ by 32 bytes a sample. Without a KAG to absorb
// that (the DPP wrapper's KAG of 1), each element still takes one slot of
// the largest size: the edit units stay constant for the index and every
// frame is written.
TEST_F(Op1aWriterTest, D10SoundAt2997KeepsTheEditUnitsOfOneSizeWithoutAKag) {
  const int32_t kinds[] = {2, kWrapperMxfOp1aDpp};
  for (const int32_t kind : kinds) {
    SCOPED_TRACE(kind);
    WriterJob job;
    job.codec = kCodecImx;
    job.quality = 800;
    job.width = 720;
    job.height = 512;
    job.interlaced = 1;
    job.rateNumerator = 30000;
    job.rateDenominator = 1001;
    job.writerKind = kind;
    job.frameCount = 7;
    job.frames = framesFromFolder(vorlan::test::fixtureSequence(
        {"imx30_525_%03d.bin",
         {"-f", "lavfi", "-i", "testsrc2=size=720x512:rate=30000/1001", "-frames:v", "7", "-c:v", "mpeg2video",
          "-pix_fmt", "yuv422p", "-g", "1", "-b:v", "30M", "-minrate", "30M", "-maxrate", "30M", "-bufsize", "1200000",
          "-rc_init_occupancy", "1200000", "-flags", "+ildct+ilme", "-top", "1", "-dc", "10", "-intra_vlc", "1",
          "-non_linear_quant", "1", "-qmin", "1", "-qmax", "12", "-ps", "1", "-f", "image2"}}));
    for (CodedFrame& f : job.frames) f.bytes.resize(125125, 0);  // the D-10 30 Mb/s frame
    job.audio = {{4, 24, 2, {}, ""}};
    size_t samples = 0;
    for (int32_t n = 0; n < 7; ++n) samples += static_cast<size_t>(trv::audioSamplesPerFrame(n, 30000, 1001));
    job.pcm = testPcm(samples, 4, 24);
    const fs::path out = dir_ / "d10_525.mxf";
    const WriterResult r = runWriter(job, out);
    EXPECT_EQ(r.processStatus, std::vector<uint32_t>(7, 0u));
    ASSERT_EQ(r.endStatus, 0u);
    EXPECT_EQ(ffmpegErrors(out), "");
    EXPECT_EQ(mediainfo(out, "Video;%FrameCount%"), "7");
    // The D-10 element adds two samples of its own to the writer's two.
    EXPECT_TRUE(decodedTrackPcm(out, 0) == expectedTrackPcm(job.pcm, 4, 0, 4, 4));
    const Structure s = readStructure(out);
    ASSERT_EQ(s.segments.size(), 1u);
    EXPECT_EQ(s.segments[0].duration, 7);
    EXPECT_EQ(s.partitions.front().pack.kagSize, kind == 2 ? 512u : 1u);
    fs::remove(out);
  }
}

// Frames after the caption packets stop (a source whose captions end early)
// keep their pictures and sound, and an empty ANC element each.
TEST_F(Op1aWriterTest, CaptionPacketsBecomeA436AncTrack) {
  for (uint8_t captioned : {5, 2}) {
    SCOPED_TRACE(int(captioned));
    WriterJob job = proresProxyJob(14);
    job.frames.resize(5);
    job.pcm.resize(5 * 1920 * 6);
    std::string expected;
    for (uint8_t i = 0; i < 5; ++i) {
      if (i >= captioned) {
        expected.append(4, '\0');  // no packets
        continue;
      }
      job.captions.push_back({0x61, 0x01, 0x00, 0x09, 4, 0x96, 0x69, 0x10, i});
      // One packet on line 9, wrapping 2, 8-bit luma, DID SDID count and the
      // four words padded to eight bytes.
      const uint8_t element[] = {0, 1, 0, 9, 2, 4, 0, 7, 0, 0, 0, 8, 0, 0, 0, 1, 0x61, 0x01, 4, 0x96, 0x69, 0x10, i, 0};
      expected.append(reinterpret_cast<const char*>(element), sizeof element);
    }
    const fs::path out = dir_ / "captions.mxf";
    ASSERT_EQ(runWriter(job, out).endStatus, 0u);
    EXPECT_EQ(ffmpegErrors(out), "");
    EXPECT_EQ(ffprobeEntries(out, "stream=codec_type:stream_tags=data_type"),
              "codec_type=video\ncodec_type=audio\ncodec_type=data\nTAG:data_type=vbi_vanc_smpte_436M\n");
    EXPECT_EQ(mediainfo(out, "Video;%FrameCount%"), "5");
    EXPECT_EQ(packetMd5s(out, "0:v").size(), 5u);
    EXPECT_EQ(run("/usr/bin/ffmpeg", {"-v", "error", "-i", out.string(), "-map", "0:d", "-c", "copy", "-f", "data", "-"}),
              expected);
  }
}

// Writes a file with the process's file size limited, as a full disk would
// stop it (writes beyond the limit fail instead of raising SIGXFSZ).
WriterResult runWriterWithFileLimit(const WriterJob& job, const fs::path& target, rlim_t limit) {
  const vorlan::test::FileSizeLimit limited(limit);
  return runWriter(job, target);
}

TEST_F(Op1aWriterTest, AFailedWriteIsAnErrorAndLeavesNoFileBehind) {
  const WriterJob job = dnxhdJob(6);
  const fs::path whole = dir_ / "whole.mxf";
  ASSERT_EQ(runWriter(job, whole).endStatus, 0u);
  const rlim_t size = static_cast<rlim_t>(fs::file_size(whole));
  // Full while the essence is written, and full only at the footer.
  for (rlim_t limit : {size / 3, size - 600}) {
    SCOPED_TRACE(limit);
    const fs::path out = dir_ / "full.mxf";
    const WriterResult r = runWriterWithFileLimit(job, out, limit);
    bool failed = r.endStatus == kStatusWriteError;
    for (uint32_t s : r.processStatus) failed = failed || s == kStatusWriteError;
    EXPECT_TRUE(failed);
    EXPECT_EQ(r.endStatus, kStatusWriteError);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(dir_ / ".full.mxf.partial"));
  }
}

// Rates on a base of 1000 keep their fraction as the edit rate; sound at a
// rate whose cadence does not give 48 kHz is refused, before any file.
TEST_F(Op1aWriterTest, RatesTheWriterCannotExpressAreRefused) {
  const struct {
    int32_t numerator;
    bool sound;
    TRVStatus status;
    const char* rate;  // the stream's, as ffprobe reads it
  } cases[] = {{25000, true, kStatusOk, "25/1"}, {12500, false, kStatusOk, "25/2"},
               {15000, true, kStatusWrongData, ""}, {12500, true, kStatusWrongData, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.numerator);
    WriterJob job = proresProxyJob(4);
    job.rateNumerator = c.numerator;
    job.rateDenominator = 1000;
    if (!c.sound) job.audio.clear();
    const fs::path out = dir_ / "rate.mxf";
    fs::remove(out);
    const WriterResult r = runWriter(job, out);
    EXPECT_EQ(r.processStatus.front(), c.status);
    EXPECT_EQ(fs::exists(out), c.status == kStatusOk);
    EXPECT_FALSE(fs::exists(dir_ / ".rate.mxf.partial"));
    if (c.status != kStatusOk) continue;
    EXPECT_EQ(ffmpegErrors(out), "");
    EXPECT_EQ(ffprobeEntries(out, "stream=r_frame_rate").substr(0, 14 + strlen(c.rate)),
              std::string("r_frame_rate=") + c.rate + "\n");
    EXPECT_EQ(packetMd5s(out, "0:v").size(), 4u);
  }
}

// A run that failed before the writer (a decoder's frame) or was stopped
// ends the stream with its status: the frames written so far never take the
// target's name, and an older file there stays as it was. The statuses the
// tools count as success complete the file.
TEST_F(Op1aWriterTest, ARunThatEndsInFailureLeavesTheTargetAsItWas) {
  const fs::path out = dir_ / "run.mxf";
  const struct {
    TRVStatus status;
    bool written;
  } cases[] = {{kStatusDecodeFailed, false}, {kStatusOutOfRange, false}, {kStatusWaveReadError, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    vorlan::test::writeFile(out, "older file");
    WriterJob job = dnxhdJob(4);
    job.endStatus = static_cast<int32_t>(c.status);
    const WriterResult r = runWriter(job, out);
    for (uint32_t s : r.processStatus) EXPECT_EQ(s, 0u);
    EXPECT_EQ(r.endStatus, 0u);
    EXPECT_FALSE(fs::exists(dir_ / ".run.mxf.partial"));
    if (c.written) {
      EXPECT_EQ(ffmpegErrors(out), "");
      EXPECT_EQ(mediainfo(out, "Video;%FrameCount%"), "4");
    } else {
      EXPECT_TRUE(vorlan::test::readFile(out) == "older file");
    }
  }
}

// Pictures given as ranges of their source file are copied from it: the
// file holds the source's bytes, not the (blank) buffers, each in the place
// the written bytes take. Once the source has changed since the ranges were
// taken, the buffers are written instead.
TEST_F(Op1aWriterTest, PicturesGivenAsRangesOfTheirFileAreCopiedFromIt) {
  const WriterJob bytes = dnxhdJob(6);
  const fs::path fromBytes = dir_ / "bytes.mxf";
  ASSERT_EQ(runWriter(bytes, fromBytes).endStatus, 0u);
  std::vector<std::string> fed, blank;
  for (const auto& f : bytes.frames) {
    fed.push_back(md5Of(f.bytes, dir_ / "frame.bin"));
    blank.push_back(md5Of(std::vector<uint8_t>(f.bytes.size(), 0), dir_ / "frame.bin"));
  }
  const struct {
    const char* name;
    int changedAfter;  // the source's modification time moves after this frame (-1: never)
  } cases[] = {{"copied", -1}, {"source changed after frame 2", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriterJob job = bytes;
    job.rangesFile = dir_ / "source.bin";
    job.afterFrame = [&](size_t n) {
      if (int(n) == c.changedAfter)
        fs::last_write_time(job.rangesFile, fs::last_write_time(job.rangesFile) + std::chrono::hours(1));
    };
    const fs::path out = dir_ / "ranges.mxf";
    const WriterResult r = runWriter(job, out);
    for (uint32_t status : r.processStatus) EXPECT_EQ(status, 0u);
    ASSERT_EQ(r.endStatus, 0u);
    std::vector<std::string> expected;
    for (size_t f = 0; f < fed.size(); ++f) expected.push_back(c.changedAfter < 0 || int(f) <= c.changedAfter ? fed[f] : blank[f]);
    EXPECT_EQ(packetMd5s(out, "0:v"), expected);
    if (c.changedAfter >= 0) continue;
    EXPECT_EQ(ffmpegErrors(out), "");
    EXPECT_EQ(ffprobeEntries(out, "packet=pos,size"), ffprobeEntries(fromBytes, "packet=pos,size"));
    EXPECT_EQ(fs::file_size(out), fs::file_size(fromBytes));
    EXPECT_EQ(mediainfo(out, "General;%Format_Profile%|%Format_Settings%"), "OP-1a|Closed / Complete");
  }
}

// Sound given as pieces of its source file (each frame's in two) is copied
// from it: the file is the one written from the sound's bytes, not from the
// (blank) buffers.
TEST_F(Op1aWriterTest, SoundGivenAsPiecesOfItsFileIsCopiedFromIt) {
  const WriterJob bytes = proresProxyJob(14);
  const fs::path fromBytes = dir_ / "bytes.mxf";
  ASSERT_EQ(runWriter(bytes, fromBytes).endStatus, 0u);
  WriterJob job = bytes;
  job.soundPiecesFile = dir_ / "sound.pcm";
  const fs::path out = dir_ / "pieces.mxf";
  const WriterResult r = runWriter(job, out);
  for (uint32_t status : r.processStatus) EXPECT_EQ(status, 0u);
  ASSERT_EQ(r.endStatus, 0u);
  EXPECT_EQ(packetMd5s(out, "0:a"), packetMd5s(fromBytes, "0:a"));
  EXPECT_EQ(packetMd5s(out, "0:v"), packetMd5s(fromBytes, "0:v"));
  EXPECT_EQ(ffprobeEntries(out, "packet=pos,size"), ffprobeEntries(fromBytes, "packet=pos,size"));
  EXPECT_EQ(fs::file_size(out), fs::file_size(fromBytes));
  EXPECT_TRUE(decodedTrackPcm(out, 0) == expectedTrackPcm(job.pcm, 2, 0, 2, 2));
  EXPECT_EQ(ffmpegErrors(out), "");
}

// A frame of another size in constant-size essence would make the index
// lie about every edit unit after it: the write fails instead.
TEST_F(Op1aWriterTest, ConstantSizeEssenceThatChangesSizeIsAWriteError) {
  WriterJob job = dnxhdJob(6);
  job.frames[3].bytes.resize(job.frames[3].bytes.size() - 4096);
  const fs::path out = dir_ / "changed.mxf";
  const WriterResult r = runWriter(job, out);
  EXPECT_EQ(r.endStatus, kStatusWriteError);
  EXPECT_FALSE(fs::exists(out));
}

// A first frame larger than the rest (an encoder's headers ahead of the
// picture): the index is VBE, one entry per frame, and every frame reads as
// it was fed in.
TEST_F(Op1aWriterTest, ConstantSizePictureWithALargerFirstFrameGetsAPerFrameIndex) {
  WriterJob job = dnxhdJob(6);
  job.frames[0].bytes.resize(job.frames[0].bytes.size() + 733, 0);
  const fs::path out = dir_ / "first_larger.mxf";
  ASSERT_EQ(runWriter(job, out).endStatus, 0u);
  EXPECT_EQ(ffmpegErrors(out), "");
  std::vector<std::string> fed;
  for (const auto& f : job.frames) fed.push_back(md5Of(f.bytes, dir_ / "frame.bin"));
  EXPECT_EQ(packetMd5s(out, "0:v"), fed);
  const Structure s = readStructure(out);
  size_t entries = 0;
  for (const auto& seg : s.segments) {
    EXPECT_EQ(seg.editUnitByteCount, 0u);
    entries += seg.entries.size();
    for (const auto& e : seg.entries) EXPECT_EQ(e.flags, 0x80);
  }
  EXPECT_EQ(entries, 6u);
  EXPECT_EQ(mediainfo(out, "General;%Format_Profile%|%Format_Settings%"), "OP-1a|Closed / Complete");
}

// Pictures whose KLV length needs more than the usual 4-byte BER length (16
// MiB and up, as UHD ProRes 4444 XQ frames coded at the finest quantiser
// are): every element still starts on the KAG and the index's offsets are
// where the pictures are.
TEST_F(Op1aWriterTest, PicturesOfSixteenMebibytesAndMoreKeepTheKagAndTheirIndexedOffsets) {
  struct SizeCase {
    const char* name;
    std::vector<size_t> sizes;  // each frame's bytes, padded with zeros
  };
  const SizeCase cases[] = {
      {"largest_3_byte_length", {0xFFFFFF, 0xFFFFFF, 0xFFFFFF}},
      {"4_byte_lengths", {0x1000000, 0x1000000, 0x1000000}},
      {"mixed", {0x1000000 + 4321, 5000, 0xFFFFFF - 7}},
  };
  const WriterJob base = proresProxyJob(3);
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriterJob job = base;
    for (size_t i = 0; i < job.frames.size(); ++i) job.frames[i].bytes.resize(c.sizes[i], 0);
    const fs::path out = dir_ / (std::string(c.name) + ".mxf");
    const WriterResult r = runWriter(job, out);
    for (uint32_t s : r.processStatus) EXPECT_EQ(s, 0u);
    ASSERT_EQ(r.endStatus, 0u);
    std::vector<std::string> fed;
    for (const auto& f : job.frames) fed.push_back(md5Of(f.bytes, dir_ / "frame.bin"));
    EXPECT_EQ(packetMd5s(out, "0:v"), fed);
    EXPECT_EQ(mediainfo(out, "General;%Format_Profile%|%Format_Settings%"), "OP-1a|Closed / Complete");
    // Where ffprobe finds every element's key: on the KAG of 512 bytes.
    std::istringstream positions(vorlan::test::ffprobe(out, {"-show_entries", "packet=stream_index,pos", "-of", "csv=p=0"}));
    std::vector<uint64_t> pictures;
    for (std::string line; std::getline(positions, line);) {
      const size_t comma = line.find(',');
      ASSERT_NE(comma, std::string::npos) << line;
      const uint64_t pos = std::stoull(line.substr(comma + 1));
      EXPECT_EQ(pos % 512, 0u) << line;
      if (line.substr(0, comma) == "0") pictures.push_back(pos);
    }
    ASSERT_EQ(pictures.size(), 3u);
    std::vector<uint64_t> indexed;
    for (const auto& seg : readStructure(out).segments)
      for (const auto& e : seg.entries) indexed.push_back(e.streamOffset);
    ASSERT_EQ(indexed.size(), 3u);
    for (size_t i = 1; i < 3; ++i) EXPECT_EQ(indexed[i] - indexed[0], pictures[i] - pictures[0]) << i;
    fs::remove(out);
  }
}

// Above 30 frames a second the system item's SMPTE 12M time code counts
// pairs of frames, the second of each pair with its field mark (bit 7 of
// the hours at 50), as FFmpeg's own MXF files count them.
TEST_F(Op1aWriterTest, SystemItemTimeCodeAt50CountsFramePairs) {
  WriterJob job = proresProxyJob(4);
  job.rateNumerator = 50;
  job.startTimecode = 10 * 3600 * 50;  // 10:00:00:00
  job.pcm = testPcm(4 * 960, 2, 24);
  const fs::path out = dir_ / "fifty.mxf";
  ASSERT_EQ(runWriter(job, out).endStatus, 0u);
  const std::string bytes = vorlan::test::readFile(out);
  const std::string key("\x06\x0e\x2b\x34\x02\x05\x01\x01\x0d\x01\x03\x01\x04\x01\x01\x00", 16);
  std::vector<std::string> stamps;
  for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
    size_t value = at + 16;
    const auto length = static_cast<uint8_t>(bytes[value]);
    value += 1 + ((length & 0x80) != 0 ? (length & 0x7F) : 0);
    char text[16];
    std::snprintf(text, sizeof text, "%02x %02x %02x %02x", static_cast<uint8_t>(bytes[value + 41]),
                  static_cast<uint8_t>(bytes[value + 42]), static_cast<uint8_t>(bytes[value + 43]),
                  static_cast<uint8_t>(bytes[value + 44]));
    stamps.emplace_back(text);
  }
  EXPECT_EQ(stamps, (std::vector<std::string>{"00 00 00 10", "00 00 00 90", "01 00 00 10", "01 00 00 90"}));
}

// Sound that stops early: the pictures do not wait in memory for it. Two
// seconds behind, the oldest package is written with silence, as the end
// of the stream would; the file holds every frame and the sound there was.
TEST_F(Op1aWriterTest, PicturesWhoseSoundStoppedAreWrittenWithSilence) {
  WriterJob job = dnxhdJob(10);
  job.totalFrames = 120;
  job.audio = {{2, 24, 0, {1, 2}, ""}};
  job.pcm = testPcm(10 * 1920, 2, 24);
  const fs::path out = dir_ / "short_sound.mxf";
  uintmax_t writtenAt100 = 0;
  job.afterFrame = [&](size_t n) {
    if (n == 100) writtenAt100 = fs::file_size(dir_ / ".short_sound.mxf.partial");
  };
  ASSERT_EQ(runWriter(job, out).endStatus, 0u);
  // At least the first 40 frames are in the file by then.
  EXPECT_GT(writtenAt100, 40u * job.frames[0].bytes.size());
  EXPECT_EQ(ffmpegErrors(out), "");
  EXPECT_EQ(ffprobeEntries(out, "stream=duration_ts"), "duration_ts=120\nduration_ts=230400\n");
  // Two samples of silence, every sample sent, silence to the end.
  std::string expected(2 * 6, '\0');
  expected.append(job.pcm.begin(), job.pcm.end());
  expected.resize(120 * 1920 * 6, '\0');
  EXPECT_TRUE(decodedTrackPcm(out, 0) == expected);
}

// A partition names an index (its IndexSID) only where it holds index
// table segments: a constant-size file of one frame has none at all.
TEST_F(Op1aWriterTest, PartitionsNameAnIndexOnlyWhereTheyHoldOne) {
  const struct {
    int frames;
    size_t segments;
  } cases[] = {{1, 0}, {2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    WriterJob job = dnxhdJob(c.frames);
    job.audio.clear();
    job.pcm.clear();
    const fs::path out = dir_ / ("cbe_" + std::to_string(c.frames) + ".mxf");
    ASSERT_EQ(runWriter(job, out).endStatus, 0u);
    EXPECT_EQ(ffmpegErrors(out), "");
    EXPECT_EQ(mediainfo(out, "Video;%FrameCount%"), std::to_string(c.frames));
    const Structure s = readStructure(out);
    EXPECT_EQ(s.segments.size(), c.segments);
    for (const auto& p : s.partitions) {
      SCOPED_TRACE(p.pack.thisPartition);
      EXPECT_EQ(p.pack.indexSid != 0, p.pack.indexByteCount != 0);
    }
  }
}

// AS-11 parts that start before the file or before the end of the part
// before them follow it on the segmentation track: the track's sequence
// lasts as long as its components, to the end of the file.
TEST_F(Op1aWriterTest, OverlappingPartsKeepTheSegmentationSequenceWhole) {
  WriterJob job = proresProxyJob(14);
  job.startTimecode = 900000;
  auto* dpp = new FullDppInfo();
  dpp->segmentStarts[0] = 899998;  // two frames before the file
  dpp->segmentDurations[0] = 4;
  dpp->segmentStarts[1] = 900001;  // inside the first part
  dpp->segmentDurations[1] = 6;
  const fs::path out = dir_ / "overlap.mxf";
  ASSERT_EQ(writeWithSourceRecord(job, dpp, out), 0u);
  EXPECT_EQ(ffmpegErrors(out), "");
  const std::string dm = descriptiveMetadata(out);
  EXPECT_NE(dm.find("Part Total : 2\n"), std::string::npos) << dm;
  mxf::DataModel model;
  mxf::registerAS11Extensions(model);
  mxf::registerDPPExtensions(model);
  mxf::HeaderMetadata header(model);
  mxf::File file(out);
  const Structure s = readStructure(out);
  header.read(file, s.partitions.front().klv.endOffset(), s.partitions.front().pack.headerByteCount);
  const mxf::MetadataSet* segmentation = nullptr;
  for (const mxf::MetadataSet* t : header.all("TimelineTrack"))
    if (t->getUInt("TrackID") == 3102) segmentation = t;
  ASSERT_NE(segmentation, nullptr);
  const mxf::MetadataSet* sequence = segmentation->getRef("TrackSegment");
  ASSERT_NE(sequence, nullptr);
  int64_t sum = 0;
  std::vector<int64_t> lengths;
  for (const mxf::MetadataSet* component : sequence->getRefArray("ComponentObjects")) {
    lengths.push_back(component->getInt("ComponentLength"));
    sum += lengths.back();
  }
  // The two parts of 4 and 6 frames, then filler to the file's 14.
  EXPECT_EQ(lengths, (std::vector<int64_t>{4, 6, 4}));
  EXPECT_EQ(sequence->getInt("ComponentLength"), sum);
  EXPECT_EQ(sum, 14);
}

// Drop-frame time code exists only at rates of the 30 family (29.97, 59.94):
// a source's drop flag at 25 frames a second leaves the file's time codes
// non-drop (FFmpeg refuses a drop-frame time code at 25 and shows none), the
// start kept.
TEST_F(Op1aWriterTest, DropFlagIsWrittenOnlyAtRatesThatDropFrames) {
  const struct {
    int32_t numerator, denominator;
    const char* timecode;
    bool dropFrame;
    uint8_t systemItemFrames;  // the first package's frames byte, drop bit included
  } cases[] = {
      {25, 1, "10:00:00:00", false, 0x00},
      {30000, 1001, "10:00:00;00", true, 0x40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timecode);
    WriterJob job = proresProxyJob(2);
    job.rateNumerator = c.numerator;
    job.rateDenominator = c.denominator;
    const int32_t rate = (c.numerator + c.denominator / 2) / c.denominator;
    const trv::TimeFields ten{.hours = 10, .dropFlag = c.dropFrame ? 1 : 0};
    job.startTimecode = int32_t(trv::timecodeToFrames(ten, rate));
    TRVProperty r;
    r.put(trv::prop::Timecode{kPropTimecode, rate, rate, job.startTimecode, 1});
    job.extra.push_back(r);
    const fs::path out = dir_ / "drop.mxf";
    ASSERT_EQ(runWriter(job, out).endStatus, 0u);
    EXPECT_EQ(ffprobeEntries(out, "format_tags=timecode"), std::string("TAG:timecode=") + c.timecode + "\n");
    mxf::File file(out);
    const Structure s = readStructure(out);
    const mxf::DataModel model;
    mxf::HeaderMetadata header(model);
    header.read(file, s.partitions.front().klv.endOffset(), s.partitions.front().pack.headerByteCount);
    ASSERT_EQ(header.all("Timecode").size(), 2u);
    for (const mxf::MetadataSet* tc : header.all("Timecode")) {
      EXPECT_EQ(tc->getBool("DropFrame"), c.dropFrame);
      EXPECT_EQ(tc->getInt("StartTimecode"), job.startTimecode);
    }
    const std::string bytes = vorlan::test::readFile(out);
    const std::string key("\x06\x0e\x2b\x34\x02\x05\x01\x01\x0d\x01\x03\x01\x04\x01\x01\x00", 16);
    const size_t at = bytes.find(key);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(static_cast<uint8_t>(bytes[at + 20 + 41]), c.systemItemFrames);
    fs::remove(out);
  }
}

// The picture descriptor's line map is FFmpeg's MXF muxer's for the same
// progressive pictures: 720-line pictures start at line 26, 1080-line ones
// at frame line 42.
TEST_F(Op1aWriterTest, ProgressiveLineMapIsThePeersOnTheSameStream) {
  const struct {
    int width, height;
  } cases[] = {{1280, 720}, {1920, 1080}};
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(size);
    WriterJob job;
    job.codec = kCodecProRes;
    job.quality = 0;
    job.width = c.width;
    job.height = c.height;
    job.frames = framesFromFolder(vorlan::test::fixtureSequence(
        {"proxy_" + size + "_%03d.prores",
         {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v", "2", "-c:v", "prores_ks",
          "-profile:v", "0", "-f", "image2"}}));
    const fs::path out = dir_ / "ours.mxf", peer = dir_ / "peer.mxf";
    ASSERT_EQ(runWriter(job, out).endStatus, 0u);
    run("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", out.string(), "-map", "0:v", "-c", "copy", "-f", "mxf",
                            peer.string()});
    auto lineMapOf = [](const fs::path& file) {
      mxf::File f(file);
      const Structure s = readStructure(file);
      const mxf::DataModel model;
      mxf::HeaderMetadata header(model);
      header.read(f, s.partitions.front().klv.endOffset(), s.partitions.front().pack.headerByteCount);
      const std::vector<mxf::MetadataSet*> d = header.all("CDCIDescriptor");
      return d.empty() ? std::vector<uint8_t>{} : d.front()->getRaw("VideoLineMap");
    };
    const std::vector<uint8_t> theirs = lineMapOf(peer);
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(lineMapOf(out), theirs);
  }
}

}  // namespace
}  // namespace vorlan::op1a::test
