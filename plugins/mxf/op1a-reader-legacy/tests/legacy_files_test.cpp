// The legacy reader on files FFmpeg writes (JPEG 2000 and D-10 OP1a): the
// pictures are ffmpeg's copied packets, the sound is ffmpeg's decode, and
// the file info answers what ffprobe reports; other OP1a files open in the
// reader but not in the file info; long-GOP files of several body
// partitions, and damaged copies of one, give the frames asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

#include "ffmpeg_media.h"
#include "legacy_file_info.h"
#include "legacy_parser.h"
#include "mxf_reader.h"
#include "trv/identifiers.h"
#include "trv/property.h"
#include "trv/property_payloads.h"
#include "vorlan/testsupport/address_space_room.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "writer_driver.h"

namespace vorlan::op1a::legacy {
namespace {

namespace fs = std::filesystem;

// JPEG 2000 1080i or 720p-sized pictures with a time code and PCM tracks.
vorlan::test::FixtureRecipe jpeg2000(const std::vector<int>& channels) {
  std::string name = "legacy_j2k";
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25"};
  for (size_t t = 0; t < channels.size(); ++t) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=" + std::to_string(400 + 300 * t) + ":sample_rate=48000"});
    name += "_" + std::to_string(channels[t]);
  }
  args.insert(args.end(), {"-map", "0:v"});
  for (size_t t = 0; t < channels.size(); ++t) args.insert(args.end(), {"-map", std::to_string(t + 1) + ":a"});
  args.insert(args.end(), {"-t", "0.2", "-c:v", "jpeg2000", "-pix_fmt", "yuv422p"});
  for (size_t t = 0; t < channels.size(); ++t)
    args.insert(args.end(), {"-ac:a:" + std::to_string(t), std::to_string(channels[t])});
  args.insert(args.end(), {"-c:a", "pcm_s24le", "-timecode", "10:00:00:00", "-f", "mxf"});
  return {name + ".mxf", args};
}

struct Read {
  std::string pictures, sound;
  int frames = 0;
};

Read readAll(const fs::path& path, int32_t frames) {
  Read r;
  LegacyParser* parser = new LegacyParser();
  EXPECT_EQ(parser->open(path.wstring().c_str()), 0u);
  for (int32_t f = 0; f < frames; ++f) {
    TRVSample* s = nullptr;
    EXPECT_EQ(parser->read(f, &s, 3), 0u) << f;
    if (s == nullptr) break;
    if (TRVDataSample* v = s->getVideo()) r.pictures.append(static_cast<const char*>(v->getBuffer(0)), v->getSize(0));
    if (TRVDataSample* a = s->getAudio()) r.sound.append(static_cast<const char*>(a->getBuffer(0)), a->getSize(0));
    EXPECT_EQ(s->getFrameNumber(), f);
    s->release();
    ++r.frames;
  }
  TRVSample* beyond = nullptr;
  EXPECT_NE(parser->read(frames, &beyond, 3), 0u);
  parser->release();
  return r;
}

std::string ffmpegSound(const fs::path& path, int tracks, const char* format) {
  if (tracks == 1) return op1a::test::ffmpegOutput(path, {"-map", "0:a", "-f", format});
  std::string merge;
  for (int t = 0; t < tracks; ++t) merge += "[0:a:" + std::to_string(t) + "]";
  merge += "amerge=inputs=" + std::to_string(tracks);
  return op1a::test::ffmpegOutput(path, {"-filter_complex", merge, "-f", format});
}

int ffprobeFrames(const fs::path& path) {
  std::istringstream in(vorlan::test::ffprobe(path, {"-select_streams", "v", "-count_packets", "-show_entries",
                                                     "stream=nb_read_packets", "-of", "csv=p=0"}));
  int n = 0;
  in >> n;
  return n;
}

TEST(LegacyReader, Jpeg2000PicturesAreFfmpegsPacketsAndSoundItsDecode) {
  for (const auto& channels : std::vector<std::vector<int>>{{2}, {2, 2}, {1, 1, 1, 1}}) {
    SCOPED_TRACE(channels.size());
    const fs::path path = vorlan::test::fixture(jpeg2000(channels));
    LegacyFileInfo* info = new LegacyFileInfo();
    ASSERT_TRUE(info->open(path.wstring().c_str()));
    EXPECT_EQ(info->getCodec(), kCodecJpeg2000);
    EXPECT_EQ(info->getQuality(), 701);
    EXPECT_EQ(info->getBitrate(), 0);
    EXPECT_EQ(info->getWidth(), 640);
    EXPECT_EQ(info->getHeight(), 360);
    EXPECT_EQ(info->getRateNumerator(), 25);
    EXPECT_EQ(info->getRateDenominator(), 1);
    EXPECT_EQ(info->getTimebase(), 25);
    EXPECT_EQ(info->getTimecode(), 10 * 3600 * 25);
    EXPECT_EQ(info->getDropFlag(), 0);
    EXPECT_EQ(info->getColorSpace(), 0);
    EXPECT_EQ(info->isInterlaced(), 0);
    EXPECT_EQ(info->getWrapper(), kWrapperMxfOp1a);
    EXPECT_EQ(info->getAudioTracks(), static_cast<int32_t>(channels.size()));
    int total = 0;
    for (int c : channels) total += c;
    EXPECT_EQ(info->getAudioChannels(), total);
    EXPECT_EQ(info->getAudioBitsPerSample(), 24);
    EXPECT_EQ(info->getAudioSampleRate(), 48000);
    EXPECT_EQ(info->getAudioCodec(), 0);
    EXPECT_EQ(info->getAudioType(), channels.size() == 1 || channels[0] == 2 ? 65537 : 42);
    EXPECT_EQ(info->getChannelsInTrack(0), channels[0]);
    EXPECT_EQ(info->getChannelsInTrack(static_cast<int32_t>(channels.size())), 0);
    const int32_t frames = info->getDuration();
    EXPECT_EQ(frames, ffprobeFrames(path));
    EXPECT_EQ(info->getDPPInfo(nullptr), 19u);
    info->release();

    const Read r = readAll(path, frames);
    EXPECT_EQ(r.frames, frames);
    EXPECT_TRUE(r.pictures == op1a::test::ffmpegOutput(path, {"-map", "0:v", "-c", "copy", "-f", "data"}));
    const std::string decoded = ffmpegSound(path, static_cast<int>(channels.size()), "s24le");
    EXPECT_EQ(r.sound.size(), decoded.size());
    EXPECT_TRUE(r.sound == decoded);
  }
}

// D-10: MPEG-2 pictures and AES3 sound; the reader opens it, the file info
// (JPEG 2000 only) does not.
TEST(LegacyReader, D10PicturesAndAes3SoundAreFfmpegs) {
  for (int rate : {30, 40, 50}) {
    SCOPED_TRACE(rate);
    const fs::path path = vorlan::test::fixture(op1a::test::d10(rate));
    LegacyFileInfo* info = new LegacyFileInfo();
    EXPECT_FALSE(info->open(path.wstring().c_str()));
    EXPECT_EQ(info->getCodec(), -1);
    info->release();

    MXFReader* reader = nullptr;
    ASSERT_EQ(open_reader(path.wstring().c_str(), &reader), 1);
    ASSERT_FALSE(reader->clip.tracks.empty());
    const VideoTrackInfo& v = reader->clip.tracks[0].video;
    EXPECT_EQ(v.frameWidth, 720u);
    EXPECT_EQ(v.frameHeight, 608u);
    EXPECT_EQ(v.displayHeight, 576u);
    EXPECT_EQ(v.displayYOffset, 32);
    const int32_t frames = static_cast<int32_t>(reader->clip.duration);
    EXPECT_EQ(frames, ffprobeFrames(path));
    close_reader(&reader);

    const Read r = readAll(path, frames);
    EXPECT_TRUE(r.pictures == op1a::test::ffmpegOutput(path, {"-map", "0:v", "-c", "copy", "-f", "data"}));
    const std::string decoded = op1a::test::ffmpegOutput(path, {"-map", "0:a", "-f", "s16le"});
    EXPECT_EQ(r.sound.size(), decoded.size());
    EXPECT_TRUE(r.sound == decoded);
  }
}

TEST(LegacyReader, OtherOp1aFilesOpenInTheReaderButNotTheFileInfo) {
  const struct {
    const char* name;
    vorlan::test::FixtureRecipe recipe;
    int tracks;
  } cases[] = {{"dnxhd 2 stereo", op1a::test::dnxhdWithTracks({2, 2}), 2},
               {"dnxhd interlaced 8 mono", op1a::test::dnxhdWithTracks({1, 1, 1, 1, 1, 1, 1, 1}, true), 8},
               {"xdcam open gop", op1a::test::xdcamLongGop(false), 2},
               {"avc-intra 100", op1a::test::avcIntra(100), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = vorlan::test::fixture(c.recipe);
    LegacyFileInfo* info = new LegacyFileInfo();
    EXPECT_FALSE(info->open(path.wstring().c_str()));
    info->release();
    const int frames = ffprobeFrames(path);
    const Read r = readAll(path, frames);
    EXPECT_EQ(r.frames, frames);
    EXPECT_TRUE(r.pictures == op1a::test::ffmpegOutput(path, {"-map", "0:v", "-c", "copy", "-f", "data"}));
    EXPECT_TRUE(r.sound == ffmpegSound(path, c.tracks, "s24le"));
  }
}

// In a child: reads frame 0's picture with room (keeping it, so that its
// buffer is not there to be used again), then frame 1's with 128 KiB of
// address space left; 0 when that read fails without a sample.
int readPictureWithLittleRoom(const fs::path& path) {
  LegacyParser* parser = new LegacyParser();
  if (parser->open(path.wstring().c_str()) != kStatusOk) return 3;
  TRVSample* first = nullptr;
  if (parser->read(0, &first, 1) != kStatusOk) return 4;
  TRVStatus status = kStatusOk;
  TRVSample* sample = nullptr;
  {
    const vorlan::test::AddressSpaceRoom room(rlim_t(128) << 10);
    if (!room.set()) return 5;
    status = parser->read(1, &sample, 1);
  }
  first->release();
  parser->release();
  return status != kStatusOk && sample == nullptr ? 0 : 6;
}

TEST(LegacyReader, APictureWhoseBufferCannotBeHadFailsTheRead) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators abort where malloc gives null";
#else
  const fs::path path = vorlan::test::fixture(op1a::test::avcIntra(100));  // frames of about 570 kB
  EXPECT_EXIT(_exit(readPictureWithLittleRoom(path)), ::testing::ExitedWithCode(0), "");
#endif
}

// Frames read out of order are the frames read in order.
TEST(LegacyReader, FramesReadInAnyOrder) {
  const fs::path path = vorlan::test::fixture(jpeg2000({2}));
  const int frames = ffprobeFrames(path);
  LegacyParser* parser = new LegacyParser();
  ASSERT_EQ(parser->open(path.wstring().c_str()), 0u);
  std::vector<std::string> inOrder;
  for (int f = 0; f < frames; ++f) {
    TRVSample* s = nullptr;
    ASSERT_EQ(parser->read(f, &s, 1), 0u);
    inOrder.emplace_back(static_cast<const char*>(s->getVideo()->getBuffer(0)), s->getVideo()->getSize(0));
    s->release();
  }
  for (int f : {3, 0, 4, 2, 2, 1}) {
    if (f >= frames) continue;
    TRVSample* s = nullptr;
    ASSERT_EQ(parser->read(f, &s, 1), 0u) << f;
    EXPECT_TRUE(std::string(static_cast<const char*>(s->getVideo()->getBuffer(0)), s->getVideo()->getSize(0)) ==
                inOrder[static_cast<size_t>(f)])
        << f;
    s->release();
  }
  // Seek and the GOP query leave the frame as it is.
  uint32_t sought = 3;
  EXPECT_EQ(parser->seek(&sought), 0u);
  EXPECT_EQ(sought, 3u);
  trv::prop::GopInfo gop;
  gop.frame = 2;
  TRVProperty record = trv::makeProperty(gop);
  EXPECT_EQ(parser->setProperty(&record), 0u);
  const auto answer = record.get<trv::prop::GopInfo>();
  EXPECT_EQ(answer.decodeStart, 2);
  EXPECT_EQ(answer.keyFrame, 2);
  EXPECT_EQ(answer.nextKeyFrame, 2);
  parser->release();
}

// ffmpeg's long-GOP files of more than 250 frames have a second body
// partition, which carries the index of the first. Damaged copies of one:
// the index segments made fill items (and the index byte counts 0), so
// positions come from the partitions alone; or the second partition's index
// byte count so large that skipping it would wrap round to the first
// partition's essence. Not damage but another writer's way: the second
// partition's index split into two segments, the second in the fill after
// the first.
enum class Damage { None, IndexTakenOut, IndexByteCountWraps, IndexInTwoSegments };

uint64_t be64(const std::string& b, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}
void putBe64(std::string& b, size_t at, uint64_t v) {
  for (size_t i = 0; i < 8; ++i) b[at + i] = static_cast<char>(v >> (56 - 8 * i));
}
size_t be16(const std::string& b, size_t at) {
  return size_t{static_cast<uint8_t>(b[at])} << 8 | static_cast<uint8_t>(b[at + 1]);
}

// A local set item of an index table segment.
std::string item(uint16_t tag, uint64_t value, size_t size) {
  std::string out{static_cast<char>(tag >> 8), static_cast<char>(tag), 0, static_cast<char>(size)};
  for (size_t i = 0; i < size; ++i) out += static_cast<char>(value >> (8 * (size - 1 - i)));
  return out;
}

// The size of the KL at at, and the value length.
std::pair<size_t, uint64_t> klAt(const std::string& b, size_t at) {
  const auto first = static_cast<uint8_t>(b[at + 16]);
  if (first < 0x80) return {17, first};
  const size_t n = first & 0x7f;
  uint64_t len = 0;
  for (size_t i = 0; i < n; ++i) len = len << 8 | static_cast<uint8_t>(b[at + 17 + i]);
  return {17 + n, len};
}

bool isFill(const std::string& b, size_t at) { return b.compare(at + 8, 5, "\x03\x01\x02\x10\x01") == 0; }

// The first KLV at or after at that is no fill item.
size_t nonFillFrom(const std::string& b, size_t at) {
  while (isFill(b, at)) {
    const auto [kl, len] = klAt(b, at);
    at += kl + len;
  }
  return at;
}

std::string damaged(std::string b, Damage damage) {
  const std::string pack("\x06\x0e\x2b\x34\x02\x05\x01\x01\x0d\x01\x02\x01\x01", 13);
  const std::string segment("\x06\x0e\x2b\x34\x02\x53\x01\x01\x0d\x01\x02\x01\x01\x10\x01\x00", 16);
  const std::string fill("\x06\x0e\x2b\x34\x01\x01\x01\x02\x03\x01\x02\x10\x01\x00\x00\x00", 16);
  std::vector<size_t> packs, bodies;
  for (size_t at = b.find(pack); at != std::string::npos; at = b.find(pack, at + 16)) {
    const auto kind = static_cast<uint8_t>(b[at + 13]);
    if (kind >= 2 && kind <= 4) packs.push_back(at);
    if (kind == 3) bodies.push_back(at);
  }
  EXPECT_GE(bodies.size(), 2u);
  if (bodies.size() < 2) return b;
  // A partition pack's value: versions, KAG, this, previous and footer
  // partitions, then the header and index byte counts.
  const auto indexByteCount = [&](size_t at) { return at + klAt(b, at).first + 40; };
  if (damage == Damage::IndexTakenOut) {
    for (size_t at = b.find(segment); at != std::string::npos; at = b.find(segment, at + 16)) b.replace(at, 16, fill);
    for (size_t at : packs) putBe64(b, indexByteCount(at), 0);
  } else if (damage == Damage::IndexByteCountWraps) {
    const auto [firstKl, firstLen] = klAt(b, bodies[0]);
    const size_t essence = nonFillFrom(b, bodies[0] + firstKl + firstLen);
    const auto [kl, len] = klAt(b, bodies[1]);
    const size_t index = nonFillFrom(b, bodies[1] + kl + len);
    EXPECT_EQ(b.compare(index, 16, segment), 0);
    EXPECT_NE(be64(b, indexByteCount(bodies[1])), 0u);
    // Skipped from the index's first key, it would land on the first essence.
    putBe64(b, indexByteCount(bodies[1]), 0 - static_cast<uint64_t>(index - essence));
  } else if (damage == Damage::IndexInTwoSegments) {
    const auto [kl, len] = klAt(b, bodies[1]);
    const size_t index = nonFillFrom(b, bodies[1] + kl + len);
    const auto [segmentKl, segmentLen] = klAt(b, index);
    const size_t end = index + segmentKl + segmentLen;
    // The first segment keeps its entries but covers half the frames; the
    // second, without entries, the rest.
    std::string shared;
    size_t durationAt = 0;
    for (size_t at = index + segmentKl; at + 4 <= end; at += 4 + be16(b, at + 2)) {
      const size_t tag = be16(b, at);
      if (tag == 0x3f0d) durationAt = at + 4;
      if (tag == 0x3f0b || tag == 0x3f06 || tag == 0x3f07) shared += b.substr(at, 4 + be16(b, at + 2));
    }
    EXPECT_NE(durationAt, 0u);
    const uint64_t duration = be64(b, durationAt), half = duration / 2;
    putBe64(b, durationAt, half);
    const std::string value = shared + item(0x3f0c, half, 8) + item(0x3f0d, duration - half, 8) + item(0x3f05, 0, 4);
    std::string second = segment + static_cast<char>(value.size()) + value;
    const size_t fillBytes = nonFillFrom(b, end) - end;
    EXPECT_TRUE(isFill(b, end));
    EXPECT_GE(fillBytes, second.size() + 20);
    const size_t rest = fillBytes - second.size() - 20;
    second += fill;
    for (const uint64_t byte : {uint64_t{0x83}, rest >> 16, rest >> 8, uint64_t{rest}}) second.push_back(static_cast<char>(byte));
    second.append(rest, '\0');
    b.replace(end, fillBytes, second);
  }
  return b;
}

TEST(LegacyReader, FramesOfSeveralBodyPartitionsInAnyOrder) {
  const fs::path original = vorlan::test::fixture(
      {"legacy_m2v_partitions.mxf", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "12", "-c:v",
                                     "mpeg2video", "-qscale:v", "2", "-f", "mxf"}});
  const int frames = ffprobeFrames(original);
  ASSERT_EQ(frames, 300);
  const std::string pictures = op1a::test::ffmpegOutput(original, {"-map", "0:v", "-c", "copy", "-f", "data"});
  std::ifstream in(original, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  vorlan::test::TempDir dir;
  const struct {
    const char* name;
    Damage damage;
    bool opens;
  } cases[] = {{"as written", Damage::None, true},
               {"index taken out", Damage::IndexTakenOut, true},
               {"index byte count wraps", Damage::IndexByteCountWraps, false},
               {"index in two segments", Damage::IndexInTwoSegments, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "partitions.mxf";
    const std::string file = damaged(bytes, c.damage);
    std::ofstream(path, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
    LegacyParser* parser = new LegacyParser();
    const bool opened = parser->open(path.wstring().c_str()) == 0;
    EXPECT_EQ(opened, c.opens);
    if (opened) {
      // The pictures read in order, then jumps across the partitions.
      std::vector<std::string> inOrder;
      for (int f = 0; f < frames; ++f) {
        TRVSample* s = nullptr;
        ASSERT_EQ(parser->read(f, &s, 1), 0u) << f;
        inOrder.emplace_back(static_cast<const char*>(s->getVideo()->getBuffer(0)), s->getVideo()->getSize(0));
        s->release();
      }
      std::string all;
      for (const auto& p : inOrder) all += p;
      EXPECT_TRUE(all == pictures);
      for (int f : {260, 177, 290, 5, 251, 252, 299, 0, 200, 253, 120, 130, 270}) {
        TRVSample* s = nullptr;
        EXPECT_EQ(parser->read(f, &s, 1), 0u) << f;
        if (s == nullptr) continue;
        EXPECT_TRUE(std::string(static_cast<const char*>(s->getVideo()->getBuffer(0)), s->getVideo()->getSize(0)) ==
                    inOrder[static_cast<size_t>(f)])
            << f;
        s->release();
      }
    }
    parser->release();
  }
}

// Our OP1a writer's JPEG 2000 files read back picture by picture, with the
// sound as ffmpeg decodes it.
TEST(LegacyReader, OurWritersJpeg2000FilesReadBack) {
  op1a::test::WriterJob job;
  job.codec = kCodecJpeg2000;
  job.quality = 701;
  job.width = 1280;
  job.height = 720;
  job.constantBitRate = 0;
  job.startTimecode = 90000;
  job.frames = op1a::test::framesFromFolder(vorlan::test::fixtureSequence(
      {"legacy_j2k_%03d.j2k", {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-frames:v", "5", "-c:v",
                               "jpeg2000", "-pix_fmt", "yuv422p", "-f", "image2"}}));
  job.audio = {{2, 24, 0, {1, 2}, ""}, {2, 24, 0, {0, 0}, ""}};
  job.pcm = op1a::test::testPcm(job.frames.size() * 1920, 4, 24);
  vorlan::test::TempDir dir;
  const fs::path out = dir / "j2k.mxf";
  const auto result = op1a::test::runWriter(job, out);
  for (uint32_t status : result.processStatus) ASSERT_EQ(status, 0u);
  ASSERT_EQ(result.endStatus, 0u);

  LegacyFileInfo* info = new LegacyFileInfo();
  ASSERT_TRUE(info->open(out.wstring().c_str()));
  EXPECT_EQ(info->getCodec(), kCodecJpeg2000);
  EXPECT_EQ(info->getWidth(), 1280);
  EXPECT_EQ(info->getHeight(), 720);
  EXPECT_EQ(info->getDuration(), 5);
  EXPECT_EQ(info->getAudioChannels(), 4);
  EXPECT_EQ(info->getAudioType(), 65537);
  info->release();

  const Read r = readAll(out, 5);
  std::string written;
  for (const auto& f : job.frames) written.append(f.bytes.begin(), f.bytes.end());
  EXPECT_TRUE(r.pictures == written);
  EXPECT_EQ(r.sound.size(), job.pcm.size());
  EXPECT_TRUE(r.sound == ffmpegSound(out, 2, "s24le"));
  EXPECT_TRUE(r.pictures == op1a::test::ffmpegOutput(out, {"-map", "0:v", "-c", "copy", "-f", "data"}));
}

// Both OP1a plug-ins in the runnable tree: the OP1a reader, first in load
// order, serves the file-info tool (its AFD answer is 255, the legacy one's -1).
TEST(LegacyReader, TheOp1aReaderComesFirstInLoadOrder) {
  const fs::path path = vorlan::test::fixture(jpeg2000({2}));
  const auto r = vorlan::test::runProgram(vorlan::test::distDir() / "plugins" / "vorlan_fileinfo",
                                          {"--file=" + path.string()});
  ASSERT_EQ(r.rawStatus, 0) << r.out << r.err;
  const std::string report = r.out.find('{') != std::string::npos ? r.out : r.err;
  EXPECT_NE(report.find("\"afd\": 255"), std::string::npos) << report;
  EXPECT_NE(report.find("\"codec\": 9"), std::string::npos) << report;
  EXPECT_TRUE(fs::exists(vorlan::test::distDir() / "plugins" / "plugin" / "trvop1areader_legacy.so"));
}

}  // namespace
}  // namespace vorlan::op1a::legacy
