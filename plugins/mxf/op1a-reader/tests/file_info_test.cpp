// The file info against what ffprobe reads from the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ffmpeg_media.h"
#include "op1a_file_info.h"
#include "op1a_parser.h"
#include "trv/base.h"
#include "trv/property.h"
#include "trv/property_payloads.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/index_table.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/partition.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::op1a {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> probeValues(const fs::path& file, const std::string& streams, const std::string& entries) {
  std::istringstream in(vorlan::test::ffprobe(file, {"-select_streams", streams, "-show_entries", entries, "-of",
                                                     "default=nw=1"}));
  std::map<std::string, std::string> out;
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos && !out.count(line.substr(0, eq))) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

int32_t framesOf(const std::string& tc, int32_t fps) {
  int h = 0, m = 0, s = 0, f = 0;
  std::sscanf(tc.c_str(), "%d:%d:%d%*c%d", &h, &m, &s, &f);
  return ((h * 60 + m) * 60 + s) * fps + f;
}

struct InfoCase {
  const char* name;
  vorlan::test::FixtureRecipe recipe;
  int32_t codec, quality, tracks, channels, bits;
  int32_t displayHeight;  // 0: ffprobe's height
  int32_t layout = 0;     // how regular the content packages are (from the index)
};

// What "-f mxf" makes of a picture size with the muxer's default codecs.
vorlan::test::FixtureRecipe mpeg2MainProfile(const std::string& size) {
  return {"op1a_mpeg2_main_" + size + ".mxf",
          {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000",
           "-t", "0.4", "-f", "mxf"}};
}

TEST(Op1aFileInfo, GettersAgreeWithFfprobe) {
  const InfoCase cases[] = {
      {"dnxhd p25", test::dnxhdWithTracks({2, 2}), 2, 107, 2, 4, 24, 0},
      {"dnxhd i25 8 mono", test::dnxhdWithTracks({1, 1, 1, 1, 1, 1, 1, 1}, true), 2, 107, 8, 8, 24, 0},
      // 4:2:2 at 1920 x 1080, 50 Mb/s: HD50, as the MOV reader and the encoder name it.
      {"xdcam hd422", test::xdcamLongGop(false), 1, 500, 2, 2, 24, 0},
      // FFmpeg's own MPEG-2 (4:2:0 Main Profile, long GOP) at High-1440
      // Level: XDCAM EX 1440 and EX 35, as the MOV reader names them.
      {"mpeg2 main 1440x1080", mpeg2MainProfile("1440x1080"), 1, 503, 1, 1, 16, 0},
      {"mpeg2 main 1280x720", mpeg2MainProfile("1280x720"), 1, 502, 1, 1, 16, 0},
      {"avc-intra 50", test::avcIntra(50), 6, 400, 1, 2, 24, 0},
      {"avc-intra 100", test::avcIntra(100), 6, 401, 1, 2, 24, 0},
      // The display height: ffprobe gives the stored 608 lines with the VBI.
      {"d10 50", test::d10(50), 10, 802, 1, 2, 16, 576},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = vorlan::test::fixture(c.recipe);
    Op1aFileInfo* info = new Op1aFileInfo();
    ASSERT_TRUE(info->open(path.wstring().c_str()));
    const auto v = probeValues(path, "v:0", "stream=width,height,r_frame_rate,field_order,nb_frames");
    const auto f = probeValues(path, "v:0", "format_tags=timecode:format=duration");
    EXPECT_EQ(info->getWidth(), std::stoi(v.at("width")));
    EXPECT_EQ(info->getHeight(), c.displayHeight ? c.displayHeight : std::stoi(v.at("height")));
    int num = 0, den = 1;
    std::sscanf(v.at("r_frame_rate").c_str(), "%d/%d", &num, &den);
    EXPECT_EQ(int64_t{info->getRateNumerator()} * den, int64_t{num} * info->getRateDenominator());
    EXPECT_EQ(info->getTimebase(), (num + den / 2) / den);
    const bool interlaced = v.at("field_order") == "tt" || v.at("field_order") == "bb" || v.at("field_order") == "tb" ||
                            v.at("field_order") == "bt";
    EXPECT_EQ(info->isInterlaced() != 0, interlaced) << v.at("field_order");
    const double seconds = std::stod(f.at("duration"));
    EXPECT_NEAR(info->getDuration(), seconds * num / den, 0.5);
    if (f.count("TAG:timecode")) {
      EXPECT_EQ(info->getTimecode(), framesOf(f.at("TAG:timecode"), info->getTimebase()));
    }
    EXPECT_EQ(info->getCodec(), c.codec);
    EXPECT_EQ(info->getQuality(), c.quality);
    EXPECT_EQ(info->getBitrate(), c.layout);
    EXPECT_EQ(info->getWrapper(), 2);
    EXPECT_EQ(info->getAudioTracks(), c.tracks);
    EXPECT_EQ(info->getAudioChannels(), c.channels);
    EXPECT_EQ(info->getAudioBitsPerSample(), c.bits);
    EXPECT_EQ(info->getAudioSampleRate(), 48000);
    EXPECT_EQ(info->getCaptions(), 0);
    for (int32_t t = 0; t < c.tracks; ++t) {
      const auto a = probeValues(path, "a:" + std::to_string(t), "stream=channels");
      EXPECT_EQ(info->getChannelsInTrack(t), std::stoi(a.at("channels"))) << t;
    }
    trv::prop::AudioTrack track;
    track.index = c.tracks;
    TRVProperty record = trv::makeProperty(track);
    EXPECT_EQ(info->getProperty(&record), kStatusNoSuchTrack);
    record = trv::makeProperty(trv::prop::AudioTrack{});
    ASSERT_EQ(info->getProperty(&record), kStatusOk);
    EXPECT_EQ(record.get<trv::prop::AudioTrack>().channels, info->getChannelsInTrack(0));
    TRVDPPInfo* dpp = reinterpret_cast<TRVDPPInfo*>(1);
    EXPECT_NE(info->getDPPInfo(&dpp), kStatusOk);
    EXPECT_EQ(dpp, nullptr);
    info->release();
  }
}

// Long-GOP H.264 as FFmpeg wraps it: the pixel format the pictures decode to
// (v210 for the High 10, 4:2:2 and 4:4:4 profiles, which ffprobe names),
// which the decoder chain is built for.
TEST(Op1aFileInfo, LongGopH264TellsTheLayoutItsProfileDecodesTo) {
  const struct {
    const char* pixels;
    const char* profile;
    int32_t colorSpace;
  } cases[] = {
      {"yuv420p", "High", 0},
      {"yuv420p10le", "High 10", 2},
      {"yuv422p", "High 4:2:2", 2},
      {"yuv422p10le", "High 4:2:2", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pixels);
    const fs::path path = vorlan::test::fixture(
        {std::string("op1a_h264_") + c.pixels + ".mxf",
         {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "0.4", "-c:v", "libx264", "-pix_fmt", c.pixels,
          "-f", "mxf"}});
    EXPECT_EQ(probeValues(path, "v:0", "stream=profile").at("profile"), c.profile);
    Op1aFileInfo* info = new Op1aFileInfo();
    ASSERT_TRUE(info->open(path.wstring().c_str()));
    EXPECT_EQ(info->getCodec(), 13);
    EXPECT_EQ(info->getQuality(), 900);
    EXPECT_EQ(info->getColorSpace(), c.colorSpace);
    info->release();
  }
}

TEST(Op1aFileInfo, RefusesWhatIsNotOp1a) {
  const fs::path opAtom = vorlan::test::fixture(vorlan::test::recipes::dnxhdOpAtom());
  const fs::path mov = vorlan::test::fixture(vorlan::test::recipes::proresMovWithTimecode());
  for (const fs::path& p : {opAtom, mov, fs::path("/nonexistent.mxf")}) {
    Op1aFileInfo* info = new Op1aFileInfo();
    EXPECT_FALSE(info->open(p.wstring().c_str())) << p;
    info->release();
  }
}

// The file with its index table segments turned into fill items and its
// partition packs naming no index.
std::string withoutIndex(std::string bytes) {
  auto* data = reinterpret_cast<uint8_t*>(bytes.data());
  for (size_t at = 0; at + 17 <= bytes.size();) {
    const mxf::UL key = mxf::UL::fromBytes(data + at);
    const mxf::BerLength length = mxf::decodeBer(data + at + 16, bytes.size() - at - 16);
    const size_t value = at + 16 + length.size;
    if (key == mxf::kIndexTableSegmentKey) {
      std::copy(mxf::kFillKey.bytes.begin(), mxf::kFillKey.bytes.end(), data + at);
    } else if (mxf::isPartitionPackKey(key) && length.value >= 52) {
      std::fill(data + value + 40, data + value + 52, 0);  // IndexByteCount and IndexSID
    }
    at = value + static_cast<size_t>(length.value);
  }
  return bytes;
}

// Files whose header leaves the length unknown, as FFmpeg writes them where
// it cannot seek back (a recorder's growing file): the index counts the
// frames. A long-GOP file has its index in the footer alone: cut short
// before the footer, or stripped of its index, no frame of it can be found,
// and it is refused rather than described as a file of no frames or of as
// many frames as the first one's size gives. A constant-size index in the
// header still finds the frames written so far, and constant-size essence
// without an index is measured.
TEST(Op1aFileInfo, FilesOfUnknownLengthOpenOnlyWithAnIndex) {
  auto growing = [](vorlan::test::FixtureRecipe r) {
    r.fileName = "growing_" + r.fileName;
    r.ffmpegArgs.insert(r.ffmpegArgs.end() - 2, {"-seekable", "0"});
    return r;
  };
  struct Case {
    const char* name;
    vorlan::test::FixtureRecipe recipe;
    double kept;  // the share of the file written so far
    bool indexDropped;
    bool opens;
  };
  const Case cases[] = {
      {"xdcam whole", growing(test::xdcamLongGop(false)), 1.0, false, true},
      {"xdcam cut", growing(test::xdcamLongGop(false)), 0.5, false, false},
      {"xdcam without index", growing(test::xdcamLongGop(false)), 1.0, true, false},
      {"dnxhd cut", growing(test::dnxhdWithTracks({2}, false, 8)), 0.5, false, true},
      {"dnxhd without index", growing(test::dnxhdWithTracks({2}, false, 8)), 1.0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = vorlan::test::fixture(c.recipe);
    vorlan::test::TempDir dir;
    const fs::path path = dir / "growing.mxf";
    std::string bytes = vorlan::test::readFile(source);
    if (c.indexDropped) bytes = withoutIndex(bytes);
    const size_t size = static_cast<size_t>(static_cast<double>(bytes.size()) * c.kept);
    {
      std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    }
    // Content packages whose elements are wholly inside the file (the last
    // one's trailing fill may be what is missing: it may count or not).
    std::map<int, int32_t> whole;
    for (const test::Packet& p : test::ffprobePackets(path))
      if (p.pos + p.size <= size) ++whole[p.stream];
    ASSERT_GE(whole.size(), 2u);
    int32_t written = whole[0];
    for (const auto& [stream, count] : whole) written = std::min(written, count);
    ASSERT_GT(written, 1);

    Op1aFileInfo* info = new Op1aFileInfo();
    EXPECT_EQ(info->open(path.wstring().c_str()), c.opens);
    const int32_t duration = c.opens ? info->getDuration() : 0;
    info->release();
    if (c.opens) {
      EXPECT_LE(duration, written);
      EXPECT_GE(duration, c.kept == 1.0 ? written : written - 1);
    }
    Op1aParser* parser = new Op1aParser();
    EXPECT_EQ(parser->open(path.wstring().c_str()) == kStatusOk, c.opens);
    for (int32_t f = 0; c.opens && f < duration; ++f) {
      TRVSample* sample = nullptr;
      EXPECT_EQ(parser->read(f, &sample, 3), kStatusOk) << f;
      trv::safeRelease(&sample);
    }
    parser->release();
  }
}

// A finished file cut short (a copy that stopped) keeps the length its
// closed header names, and opens when its index still places frames: a
// constant-size file's body partitions do. A long-GOP file whose index was
// in the lost footer has no frame that can be found, as ffmpeg writes it by
// default: it is refused, not described as a file of the header's length
// that no frame can be read from.
TEST(Op1aFileInfo, FinishedFilesCutShortOpenOnlyWhenTheirIndexPlacesFrames) {
  const struct {
    const char* name;
    vorlan::test::FixtureRecipe recipe;
    bool beforeFrame0;  // cut before frame 0's picture, else at half the file
    bool opens;
  } cases[] = {
      {"xdcam at half", test::xdcamLongGop(false), false, false},
      {"xdcam before frame 0", test::xdcamLongGop(false), true, false},
      {"dnxhd at half", test::dnxhdWithTracks({2}, false, 8), false, true},
  };
  vorlan::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = vorlan::test::fixture(c.recipe);
    const std::string bytes = vorlan::test::readFile(source);
    const size_t size = c.beforeFrame0 ? static_cast<size_t>(test::ffprobePackets(source).front().pos) : bytes.size() / 2;
    const fs::path path = dir / "cut.mxf";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(size));

    Op1aFileInfo* whole = new Op1aFileInfo();
    ASSERT_TRUE(whole->open(source.wstring().c_str()));
    Op1aFileInfo* info = new Op1aFileInfo();
    EXPECT_EQ(info->open(path.wstring().c_str()), c.opens);
    if (c.opens) {
      EXPECT_EQ(info->getDuration(), whole->getDuration());
    }
    info->release();
    whole->release();
    Op1aParser* parser = new Op1aParser();
    EXPECT_EQ(parser->open(path.wstring().c_str()) == kStatusOk, c.opens);
    if (c.opens) {
      TRVSample* sample = nullptr;
      EXPECT_EQ(parser->read(0, &sample, 3), kStatusOk);
      trv::safeRelease(&sample);
    }
    parser->release();
  }
}

// Wide paths reach the file system as UTF-8, whatever the process's locale.
TEST(Op1aFileInfo, FilesWhoseNamesAreNotAsciiOpen) {
  vorlan::test::TempDir dir;
  const fs::path file = dir / "Ночь é.mxf";
  fs::copy_file(vorlan::test::fixture(test::d10(50)), file);
  const std::wstring wide = vorlan::fromUtf8(file.string());
  Op1aFileInfo* info = new Op1aFileInfo();
  EXPECT_TRUE(info->open(wide.c_str()));
  info->release();
  Op1aParser* parser = new Op1aParser();
  EXPECT_EQ(parser->open(wide.c_str()), 0u);
  parser->release();
}

}  // namespace
}  // namespace vorlan::op1a
