// Coded essence that FFmpeg cannot wrap the way other writers do: AVC-Intra
// under a variable-size index (every picture then starts with the first
// 512 bytes of frame 0, the sequence and picture parameter sets) and AAC
// sound tracks, in files built on our MXF layer from FFmpeg's encodes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ffmpeg_media.h"
#include "mini_op1a.h"
#include "op1a_file_info.h"
#include "op1a_parser.h"
#include "op1a_reader.h"
#include "trv/property.h"
#include "trv/property_payloads.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::op1a {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

fs::path writeFile(const vorlan::test::TempDir& dir, const std::string& name, const std::string& bytes) {
  const fs::path path = dir / name;
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

fs::path writeFile(const vorlan::test::TempDir& dir, const std::string& name, const Bytes& bytes) {
  return writeFile(dir, name, std::string(bytes.begin(), bytes.end()));
}

// The MD5 of every decoded picture, in order.
std::vector<std::string> pictureMd5s(const fs::path& file) {
  std::istringstream in(test::ffmpegOutput(file, {"-map", "0:v", "-f", "framemd5"}));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(',') + 1));
  return out;
}

std::string pictureOf(TRVSample* s) {
  return std::string(static_cast<const char*>(s->getVideo()->getBuffer(0)), s->getVideo()->getSize(0));
}

TEST(Op1aCodedEssence, AvcIntraUnderAVariableSizeIndexLeadsWithFrameZerosHeader) {
  const fs::path source = vorlan::test::fixture(test::avcIntra(100));
  std::vector<Bytes> frames;
  {
    Op1aReader core;
    ASSERT_TRUE(core.open(source));
    ASSERT_TRUE(core.isConstantSize());  // FFmpeg's AVC-Intra files index a constant size
    for (uint32_t f = 0; f < core.duration(); ++f) {
      Bytes b;
      ASSERT_TRUE(core.readPicture(f, b));
      frames.push_back(b);
    }
  }
  ASSERT_GE(frames.size(), 3u);
  const Bytes header(frames[0].begin(), frames[0].begin() + 512);
  const std::vector<std::string> sourceMd5s = pictureMd5s(source);

  vorlan::test::TempDir dir;
  for (bool headerless : {false, true}) {
    SCOPED_TRACE(headerless ? "later frames without parameter sets" : "every frame with its parameter sets");
    test::MiniOp1a o;
    o.frames = static_cast<int>(frames.size());
    o.soundChannels = {};
    o.pictureContainer = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x10, 0x60, 0x01};
    o.pictureCoding = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x04, 0x01, 0x02, 0x02, 0x01, 0x32, 0x31, 0x02};
    o.pictures = frames;
    if (headerless)
      for (size_t f = 1; f < o.pictures.size(); ++f) o.pictures[f].erase(o.pictures[f].begin(), o.pictures[f].begin() + 512);
    const fs::path path = writeFile(dir, "avci_vbe.mxf", test::buildMiniOp1a(o));
    Op1aFileInfo* info = new Op1aFileInfo();
    ASSERT_TRUE(info->open(path.wstring().c_str()));
    EXPECT_EQ(info->getCodec(), 6);
    info->release();

    Op1aParser* parser = new Op1aParser();
    ASSERT_EQ(parser->open(path.wstring().c_str()), 0u);
    std::string stream;
    for (size_t f = 0; f < frames.size(); ++f) {
      TRVSample* s = nullptr;
      ASSERT_EQ(parser->read(static_cast<int32_t>(f), &s, 1), 0u);
      const std::string picture = pictureOf(s);
      const Bytes& stored = o.pictures[f];
      EXPECT_TRUE(picture == std::string(header.begin(), header.end()) + std::string(stored.begin(), stored.end())) << f;
      if (headerless && f > 0) {
        EXPECT_TRUE(picture == std::string(frames[f].begin(), frames[f].end())) << f;
      }
      stream += picture;
      s->release();
    }
    parser->release();
    // FFmpeg's decoder makes the source's pictures of what the reader hands on.
    EXPECT_EQ(pictureMd5s(writeFile(dir, "pictures.h264", stream)), sourceMd5s);
  }
}

// AAC (ADTS) access units of FFmpeg's encoder, each in the element of the
// frame in which it starts.
struct AacTrack {
  std::vector<Bytes> elements;
  std::string stream;
};

AacTrack aacElements(const fs::path& adts, int frames) {
  AacTrack track;
  const std::string bytes = vorlan::test::readFile(adts);
  track.elements.resize(static_cast<size_t>(frames));
  size_t at = 0;
  for (int unit = 0; at + 7 <= bytes.size(); ++unit) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    const size_t length = ((p[3] & 3u) << 11) | (uint32_t{p[4]} << 3) | (p[5] >> 5);
    if (length < 7 || at + length > bytes.size()) break;
    const size_t frame = static_cast<size_t>(unit) * 1024 / 1920;
    if (frame >= track.elements.size()) break;
    track.elements[frame].insert(track.elements[frame].end(), p, p + length);
    track.stream.append(bytes, at, length);
    at += length;
  }
  return track;
}

TEST(Op1aCodedEssence, AacTracksArriveAsTheirAccessUnits) {
  // FFmpeg's MXF muxer takes no AAC ("not supported by pcm_rechunk"): the
  // file is built here around FFmpeg's ADTS encode.
  const int frames = 6;
  const fs::path adts = vorlan::test::fixture(
      {"op1a_aac_stereo.aac", {"-f", "lavfi", "-i", "sine=frequency=700:sample_rate=48000", "-ac", "2", "-t", "0.24",
                               "-c:a", "aac", "-b:a", "192k", "-f", "adts"}});
  const AacTrack aac = aacElements(adts, frames);
  test::MiniOp1a o;
  o.frames = frames;
  o.soundChannels = {2};
  o.soundCompression = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03, 0x04, 0x02, 0x02, 0x02, 0x03, 0x03, 0x01, 0x00};
  o.soundFrames = aac.elements;
  vorlan::test::TempDir dir;
  const fs::path path = writeFile(dir, "aac.mxf", test::buildMiniOp1a(o));

  Op1aFileInfo* info = new Op1aFileInfo();
  ASSERT_TRUE(info->open(path.wstring().c_str()));
  EXPECT_EQ(info->getAudioCodec(), 1);
  EXPECT_EQ(info->getAudioTracks(), 1);
  EXPECT_EQ(info->getAudioChannels(), 2);
  trv::prop::AudioTrack request;
  request.index = 0;
  TRVProperty record = trv::makeProperty(request);
  ASSERT_EQ(info->getProperty(&record), 0u);
  EXPECT_EQ(record.read<int32_t>(156), 1);  // compressed
  info->release();

  Op1aParser* parser = new Op1aParser();
  ASSERT_EQ(parser->open(path.wstring().c_str()), 0u);
  std::string units;
  for (int f = 0; f < frames; ++f) {
    TRVSample* s = nullptr;
    ASSERT_EQ(parser->read(f, &s, 2), 0u) << f;
    TRVDataSample* a = s->getAudio();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->getBufferCount(), 2);
    // Buffer 0: room for the frame's decoded PCM (1920 samples, 2 x 24 bits), silent.
    EXPECT_EQ(a->getSize(0), 1920 * 6);
    EXPECT_EQ(a->getStride(0), 6);
    const Bytes& element = aac.elements[static_cast<size_t>(f)];
    ASSERT_EQ(a->getSize(1), static_cast<int32_t>(element.size())) << f;
    EXPECT_TRUE(std::equal(element.begin(), element.end(), static_cast<const uint8_t*>(a->getBuffer(1)))) << f;
    units.append(static_cast<const char*>(a->getBuffer(1)), a->getSize(1));
    // The track map: buffer 1 holds audio track 0.
    ASSERT_EQ(a->getMetadataSize(1), 516);
    const auto* map = static_cast<const int32_t*>(a->getMetadata(1));
    EXPECT_EQ(map[0], 1);
    EXPECT_EQ(map[1], -1);
    EXPECT_EQ(map[2], 0);
    EXPECT_EQ(map[3], 0);
    s->release();
  }
  parser->release();
  // The units read are FFmpeg's own, and decode as its encode does.
  EXPECT_TRUE(units == aac.stream);
  const fs::path copy = writeFile(dir, "units.aac", units);
  EXPECT_TRUE(test::ffmpegOutput(copy, {"-f", "s16le"}) ==
              test::ffmpegOutput(writeFile(dir, "source.aac", aac.stream), {"-f", "s16le"}));
}

// Coded sound comes with room for the frame's decoded PCM, as many samples
// as the picture rate gives a frame. A rate of 25 frames in 25,000 s gives
// 48 million: more than one element may hold, so the frame is refused
// rather than handed on with a buffer of 288 MB.
TEST(Op1aCodedEssence, RoomForTheDecodedSoundStaysWithinAnElement) {
  const fs::path adts = vorlan::test::fixture(
      {"op1a_aac_stereo.aac", {"-f", "lavfi", "-i", "sine=frequency=700:sample_rate=48000", "-ac", "2", "-t", "0.24",
                               "-c:a", "aac", "-b:a", "192k", "-f", "adts"}});
  const AacTrack aac = aacElements(adts, 2);
  struct Case {
    const char* name;
    int32_t rateDenominator;
    bool reads;
  };
  const Case cases[] = {{"25 a second", 1, true}, {"25 in 25,000 seconds", 25000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MiniOp1a o;
    o.frames = 2;
    o.soundChannels = {2};
    o.soundCompression = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x03, 0x04, 0x02, 0x02, 0x02, 0x03, 0x03, 0x01, 0x00};
    o.soundFrames = aac.elements;
    o.pictureRateDenominator = c.rateDenominator;
    vorlan::test::TempDir dir;
    const fs::path path = writeFile(dir, "aac.mxf", test::buildMiniOp1a(o));
    Op1aParser* parser = new Op1aParser();
    ASSERT_EQ(parser->open(path.wstring().c_str()), 0u);
    TRVSample* s = nullptr;
    EXPECT_EQ(parser->read(0, &s, 2) == 0u, c.reads);
    if (s != nullptr) {
      ASSERT_NE(s->getAudio(), nullptr);
      EXPECT_EQ(s->getAudio()->getSize(0), 1920 * 6);
      s->release();
    }
    parser->release();
  }
}

}  // namespace
}  // namespace vorlan::op1a
