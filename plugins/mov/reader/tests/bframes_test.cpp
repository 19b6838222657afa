// H.264 and HEVC with B-frames as FFmpeg writes them (with an edit list,
// without one, with a trimmed start, fragmented): the frames the reader hands out, their
// order, count and composition offsets against ffprobe's packets and frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "engine.h"
#include "trv/glue/ref_counted.h"

namespace movtest {
namespace {

struct Packet {
  int64_t pts = 0, dts = 0, duration = 0, size = 0;
  bool discarded = false;
  bool key = false;
};

std::vector<std::string> csvFields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
  return fields;
}

// The video packets in file order, with ffprobe's discard flag.
std::vector<Packet> videoPackets(const std::filesystem::path& file) {
  const std::string out = fx::ffprobe(file, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "packet=pts,dts,duration,size,flags", "-of", "csv=p=0"});
  std::vector<Packet> packets;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const auto f = csvFields(line);
    if (f.size() < 5) continue;
    packets.push_back({std::stoll(f[0]), std::stoll(f[1]), std::stoll(f[2]), std::stoll(f[3]),
                       f[4].find('D') != std::string::npos, f[4].find('K') != std::string::npos});
  }
  return packets;
}

// The packet sizes of the decoded frames in presentation order.
std::vector<int64_t> presentedSizes(const std::filesystem::path& file) {
  const std::string out = fx::ffprobe(
      file, {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pkt_size", "-of", "csv=p=0"});
  std::vector<int64_t> sizes;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) sizes.push_back(std::stoll(line));
  return sizes;
}

std::map<std::string, std::string> streamValues(const std::filesystem::path& file) {
  const std::string out = fx::ffprobe(file, {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                             "-show_entries", "stream=nb_read_frames,duration,r_frame_rate", "-of",
                                             "default=nw=1"});
  std::map<std::string, std::string> values;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

std::vector<std::string> encode(const std::string& codec, const std::string& bframes, const std::string& gop) {
  std::vector<std::string> args = {"-c:v", codec, "-bf", bframes, "-g", "6", "-pix_fmt", "yuv420p"};
  if (codec == "libx264") {
    args.insert(args.end(), {"-x264-params", gop == "open" ? "open-gop=1" : "open-gop=0"});
  } else {
    args.insert(args.end(), {"-tag:v", "hvc1", "-x265-params",
                             std::string("log-level=error:") + (gop == "open" ? "open-gop=1" : "open-gop=0")});
  }
  return args;
}

fx::FixtureRecipe encoded(const std::string& name, const std::string& codec, const std::string& bframes,
                          const std::string& gop, const std::vector<std::string>& extra = {}) {
  auto args = encode(codec, bframes, gop);
  args.insert(args.end(), extra.begin(), extra.end());
  return movRecipe(name, "64x64", "25", 13, args);
}

// A stream copy from the middle of a GOP: the edit list skips the frames
// before the cut that decoding still needs.
fx::FixtureRecipe trimmed(const std::string& name, const std::string& codec) {
  const auto source = fx::fixture(movRecipe("bf_source_" + codec + ".mp4", "64x64", "25", 25,
                                            encode(codec, "2", "closed")));
  return {name, {"-ss", "0.6", "-i", source.string(), "-c", "copy"}};
}

// H.264 and AAC as FFmpeg makes them by default, cut by a stream copy: the
// picture's edit then begins at a frame that a B-frame of the previous
// mini-GOP follows in decode order, and (with -t) the sound ends first.
fx::FixtureRecipe copyCut(const std::string& name, const std::vector<std::string>& length) {
  const auto source = fx::fixture({"bf_source_x264_aac.mp4",
                                   {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-f", "lavfi", "-i",
                                    "sine=frequency=1000:sample_rate=48000", "-t", "2", "-c:v", "libx264", "-pix_fmt",
                                    "yuv420p", "-c:a", "aac"}});
  std::vector<std::string> args = {"-ss", "0.12", "-i", source.string()};
  args.insert(args.end(), length.begin(), length.end());
  args.insert(args.end(), {"-c", "copy"});
  return {name, args};
}

}  // namespace

std::vector<fx::FixtureRecipe> trimmedCases() {
  return {
      trimmed("bf_x264_trimmed.mov", "libx264"),
      trimmed("bf_x265_trimmed.mp4", "libx265"),
      copyCut("bf_x264_aac_cut.mp4", {}),
      copyCut("bf_x264_aac_cut_short.mp4", {"-t", "1.6"}),
  };
}

namespace {

std::vector<fx::FixtureRecipe> cases() {
  std::vector<fx::FixtureRecipe> all = {
      encoded("bf_x264_bf2_closed.mp4", "libx264", "2", "closed"),
      encoded("bf_x264_bf2_closed.mov", "libx264", "2", "closed"),
      encoded("bf_x264_bf3_open.mov", "libx264", "3", "open"),
      encoded("bf_x264_bf3_open.mp4", "libx264", "3", "open"),
      encoded("bf_x265_bf2_open.mov", "libx265", "2", "open"),
      encoded("bf_x265_bf2_open.mp4", "libx265", "2", "open"),
      encoded("bf_x265_bf3_closed.mp4", "libx265", "3", "closed"),
      encoded("bf_x265_bf3_closed.mov", "libx265", "3", "closed"),
      encoded("bf_x264_bf2_noedit.mp4", "libx264", "2", "closed", {"-use_editlist", "0"}),
      encoded("bf_x265_bf3_noedit.mov", "libx265", "3", "open", {"-use_editlist", "0"}),
      // Fragmented: tables in "moof" boxes, with and without samples in "moov".
      encoded("frag_x264_empty_moov.mp4", "libx264", "2", "closed", {"-movflags", "frag_keyframe+empty_moov"}),
      encoded("frag_x264_keyframe.mp4", "libx264", "2", "closed", {"-movflags", "frag_keyframe"}),
      encoded("frag_x265_empty_moov.mp4", "libx265", "3", "open", {"-movflags", "frag_keyframe+empty_moov"}),
      encoded("frag_x264_keyframe.mov", "libx264", "3", "open", {"-movflags", "frag_keyframe"}),
  };
  for (auto& c : trimmedCases()) all.push_back(c);
  return all;
}

struct Frame {
  int32_t index = 0;
  int64_t size = 0;
  int32_t offset = 0;  // composition offset in frames
};

// Frames are numbered so that a decoder fed them in order from the key
// frame gives frame 0's picture first after those before the edit: frame f
// (f < 0 for those) is packet f - decodeStart in decode order.
TEST(MovReaderBFrames, FramesCountOrderAndOffsetsAgreeWithFfprobe) {
  for (const auto& recipe : cases()) {
    SCOPED_TRACE(recipe.fileName);
    const auto file = fx::fixture(recipe);
    const auto packets = videoPackets(file);
    const auto stream = streamValues(file);
    ASSERT_FALSE(packets.empty());

    TRVFileInfo* info = fileInfo(file);
    TRVReader* reader = movtest::reader(file);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(reader, nullptr);
    const int32_t frames = info->getDuration();
    EXPECT_EQ(std::to_string(frames), stream.at("nb_read_frames"));
    const std::string& rate = stream.at("r_frame_rate");
    const double fps = std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1));
    ASSERT_GT(info->getRateNumerator(), 0);
    EXPECT_NEAR(double(info->getRateNumerator()) / info->getRateDenominator(), fps, 1e-9);
    const double seconds = double(frames) * info->getRateDenominator() / info->getRateNumerator();
    EXPECT_NEAR(seconds, std::stod(stream.at("duration")), 1e-6);

    trv::prop::GopInfo gop;
    TRVProperty query = trv::makeProperty(gop);
    ASSERT_EQ(reader->setProperty(&query), kStatusOk);
    const int32_t decodeStart = query.get<trv::prop::GopInfo>().decodeStart;
    EXPECT_EQ(query.get<trv::prop::GopInfo>().keyFrame, decodeStart);
    ASSERT_LE(decodeStart, 0);
    // Every packet from the key frame on, in decode order.
    std::vector<Frame> read;
    const int32_t end = decodeStart + static_cast<int32_t>(packets.size());
    ASSERT_GE(end, frames);
    for (int32_t f = decodeStart; f < end; ++f) {
      TRVSample* sample = nullptr;
      ASSERT_EQ(reader->read(f, &sample, 1), kStatusOk) << f;
      TRVDataSample* video = sample->getVideo();
      ASSERT_NE(video, nullptr);
      Frame frame{f, video->getSize(0), 0};
      const auto* coded = static_cast<const uint8_t*>(video->getMetadata(0));
      ASSERT_NE(coded, nullptr);
      std::memcpy(&frame.offset, coded + 12, 4);
      const Packet& p = packets[static_cast<size_t>(f - decodeStart)];
      EXPECT_EQ(frame.size, p.size) << f;
      EXPECT_EQ(frame.offset, (p.pts - p.dts) / p.duration) << f;
      EXPECT_EQ(coded[0] != 0, p.key) << f;
      read.push_back(frame);
      trv::safeRelease(&sample);
    }
    // Presentation order: by frame plus composition offset, one frame apart;
    // the pictures before the edit come first, as many as frames before 0,
    // then ffprobe's presented frames.
    std::stable_sort(read.begin(), read.end(),
                     [](const Frame& a, const Frame& b) { return a.index + a.offset < b.index + b.offset; });
    std::vector<int64_t> hidden, order;
    for (const auto& p : packets)
      if (p.discarded && p.pts < 0) hidden.push_back(p.size);
    for (size_t k = 0; k < read.size(); ++k) {
      if (k > 0) EXPECT_EQ(read[k].index + read[k].offset, read[k - 1].index + read[k - 1].offset + 1) << k;
      if (k < size_t(-decodeStart)) EXPECT_GE(std::count(hidden.begin(), hidden.end(), read[k].size), 1) << k;
      else if (order.size() < size_t(frames)) order.push_back(read[k].size);
    }
    EXPECT_EQ(size_t(-decodeStart), hidden.size());
    EXPECT_EQ(order, presentedSizes(file));
    trv::safeRelease(&reader);
    trv::safeRelease(&info);
  }
}

}  // namespace
}  // namespace movtest
