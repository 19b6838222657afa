// The file info made by the engine for ffmpeg-made movies, against what
// ffprobe reads from the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine.h"
#include "vorlan/testsupport/temp_dir.h"

namespace movtest {
namespace {

std::vector<Stream> ofType(const std::vector<Stream>& streams, const std::string& type) {
  std::vector<Stream> out;
  for (const auto& s : streams)
    if (s["codec_type"] == type) out.push_back(s);
  return out;
}

double ratio(const std::string& text) {
  const auto slash = text.find('/');
  return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

int32_t expectedCodec(const Stream& v) {
  const std::string& name = v["codec_name"];
  if (name == "prores") return kCodecProRes;
  if (name == "dnxhd") return v["profile"].find("DNXHR") != std::string::npos ? kCodecDnxhr : kCodecDnxhd;
  if (name == "mpeg2video") return kCodecXdcam;
  if (name == "h264") return kCodecH264;
  return -100;
}

std::string fourCCText(int32_t code) {
  const uint32_t c = static_cast<uint32_t>(code);
  return {char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
}

TEST(MovFileInfo, MatchesFfprobe) {
  ASSERT_NE(core(), nullptr);
  for (const auto& recipe : peerRecipes()) {
    SCOPED_TRACE(recipe.fileName);
    const auto file = fx::fixture(recipe);
    const auto streams = probeStreams(file);
    const auto videos = ofType(streams, "video");
    const auto audios = ofType(streams, "audio");
    ASSERT_EQ(videos.size(), 1u);
    const Stream& v = videos[0];
    TRVFileInfo* info = fileInfo(file);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->getName(), "trvmovreader: file info class");
    EXPECT_EQ(info->getWidth(), std::stoi(v["width"]));
    EXPECT_EQ(info->getHeight(), std::stoi(v["height"]));
    EXPECT_NEAR(double(info->getRateNumerator()) / info->getRateDenominator(), ratio(v["r_frame_rate"]), 1e-9);
    EXPECT_EQ(info->getDuration(), std::stoi(v["nb_frames"]));
    EXPECT_EQ(info->getCodec(), expectedCodec(v));
    EXPECT_EQ(fourCCText(info->getFourCC()), v["codec_tag_string"]);
    const std::string& order = v["field_order"];
    const bool interlaced = order == "tt" || order == "bb" || order == "tb" || order == "bt";
    EXPECT_EQ(info->isInterlaced() == 1, interlaced) << order;
    EXPECT_EQ(info->getWrapper(), recipe.fileName.ends_with(".mp4") ? kWrapperMp4 : kWrapperMov);
    EXPECT_EQ(info->getStreamId(1, 0), std::stoi(v["id"], nullptr, 16));

    const auto data = ofType(streams, "data");
    if (!data.empty() && !data[0].tags.empty() && data[0].tags.count("timecode")) {
      EXPECT_EQ(info->getTimecode(), timecodeFrames(data[0].tags.at("timecode"), info->getTimebase()));
      EXPECT_EQ(info->getDropFlag(), data[0].tags.at("timecode").find(';') != std::string::npos ? 1 : 0);
      EXPECT_EQ(info->getStreamId(4, 0), std::stoi(data[0]["id"], nullptr, 16));
    } else {
      EXPECT_EQ(info->getStreamId(4, 0), -1);
    }
    EXPECT_EQ(info->getStreamId(3, 0), 0);

    ASSERT_EQ(info->getAudioTracks(), static_cast<int32_t>(audios.size()));
    int32_t channels = 0;
    for (size_t i = 0; i < audios.size(); ++i) {
      const Stream& a = audios[i];
      channels += std::stoi(a["channels"]);
      EXPECT_EQ(info->getChannelsInTrack(static_cast<int32_t>(i)), std::stoi(a["channels"]));
      EXPECT_EQ(fourCCText(info->getTrackCodec(static_cast<int32_t>(i))), a["codec_tag_string"]);
      EXPECT_EQ(info->getStreamId(2, static_cast<int32_t>(i)), std::stoi(a["id"], nullptr, 16));
    }
    EXPECT_EQ(info->getAudioChannels(), channels);
    if (!audios.empty()) {
      const Stream& a = audios[0];
      EXPECT_EQ(info->getAudioSampleRate(), std::stoi(a["sample_rate"]));
      const bool aac = a["codec_name"] == "aac";
      EXPECT_EQ(info->getAudioCodec(), aac ? 1 : 0);
      if (!aac) {
        EXPECT_EQ(info->getAudioBitsPerSample(), std::stoi(a["bits_per_sample"]));
        EXPECT_EQ(info->getEndianness(), a["codec_name"].ends_with("be") ? 1 : 0);
      }
      const int32_t expectedType = audios.size() == 1 && channels > 2 ? 0x10002
                                   : channels == 2 * int32_t(audios.size()) ? 0x10001
                                   : channels == int32_t(audios.size())     ? 42
                                                                            : 0x10003;
      EXPECT_EQ(info->getAudioType(), expectedType);
    }
    info->release();
  }
}

// Qualities and the values no peer reports: the codec's own profile ids.
TEST(MovFileInfo, QualityAndLayoutOfKnownFixtures) {
  struct Case {
    size_t recipe;
    int32_t quality;
    int32_t colourSpace;
    const char* tape;
  };
  const Case cases[] = {
      {0, 3, 2, ""},         // ProRes 422 HQ, 10-bit: v210
      {1, 1, 2, "REEL01"},   // ProRes 422, 10-bit: v210
      {2, 107, 0, ""},    // DNxHD 1237 at 25 frames per second, 8-bit
      {3, 202, 0, ""},    // DNxHR HQ
      {4, 500, 0, ""},    // XDCAM HD422
      {5, 900, 0, ""},    // H.264 High (4:2:0)
  };
  for (const auto& c : cases) {
    const auto& recipe = peerRecipes()[c.recipe];
    SCOPED_TRACE(recipe.fileName);
    TRVFileInfo* info = fileInfo(fx::fixture(recipe));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getQuality(), c.quality);
    if (c.colourSpace != -99) {
      EXPECT_EQ(info->getColorSpace(), c.colourSpace);
    }
    EXPECT_STREQ(info->getTapeId(), c.tape);
    EXPECT_STREQ(info->getVendor(), "");
    EXPECT_EQ(info->getTrackName(-1), nullptr);
    EXPECT_EQ(info->getChannelType(1000), -1);
    TRVProperty record = trv::makeProperty(kPropMasteringDisplay);
    EXPECT_EQ(info->getProperty(&record), kStatusOk);
    EXPECT_EQ(record.read<int32_t>(4), -1);
    EXPECT_EQ(record.read<uint16_t>(8), 0xFFFF);
    record = trv::makeProperty(kPropMetadataKeyInfo);
    record.write<int32_t>(4, 2);
    record.write<int32_t>(8, 5);
    EXPECT_EQ(info->getProperty(&record), kStatusNoData);
    record = trv::makeProperty(kPropFrameRate);
    EXPECT_EQ(info->getProperty(&record), kStatusUnsupportedProperty);
    TRVDPPInfo* dpp = reinterpret_cast<TRVDPPInfo*>(&record);
    EXPECT_EQ(info->getDPPInfo(&dpp), 3u);
    EXPECT_EQ(dpp, nullptr);
    info->release();
  }
}

TEST(MovFileInfo, AudioOnlyMovieHasNoVideoAndFilmRate) {
  const auto file = fx::fixture({"mov_audio_only.mov",
                                 {"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=48000", "-t", "2", "-c:a",
                                  "pcm_s16le", "-ac", "1"}});
  TRVFileInfo* info = fileInfo(file);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->getCodec(), kCodecNoVideo);
  EXPECT_EQ(info->getRateNumerator(), 24000);
  EXPECT_EQ(info->getRateDenominator(), 1001);
  EXPECT_EQ(info->getStreamId(1, 0), 0);
  EXPECT_EQ(info->getAudioType(), 42);
  EXPECT_EQ(info->getEndianness(), 0);
  // Two seconds at 23.97 frames per second of the movie's duration.
  EXPECT_EQ(info->getDuration(), 47);
  info->release();
}

}  // namespace
}  // namespace movtest

namespace movtest {
namespace {

// Colour description, pixel aspect and field order as ffmpeg writes them
// into the sample entry ("colr", "pasp", "fiel").
TEST(MovFileInfo, SampleEntryBoxesMatchFfprobe) {
  const auto file = fx::fixture(movRecipe(
      "mov_colour.mov", "320x180", "25", 3,
      {"-vf", "setsar=4/3,setparams=field_mode=tff:color_primaries=bt2020:color_trc=smpte2084:colorspace=bt2020nc",
       "-c:v", "prores_ks", "-profile:v", "3", "-flags", "+ildct"}));
  const auto streams = probeStreams(file);
  ASSERT_FALSE(streams.empty());
  const Stream& v = streams[0];
  EXPECT_EQ(v["color_primaries"], "bt2020");
  EXPECT_EQ(v["sample_aspect_ratio"], "4:3");
  TRVFileInfo* info = fileInfo(file);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->getColorPrimaries(), 5);
  EXPECT_EQ(info->getTransferCharacteristics(), 11);
  EXPECT_EQ(info->getMatrixCoefficients(), 7);
  EXPECT_EQ(info->getPixelAspectRatio(), 7);
  EXPECT_EQ(info->isInterlaced(), v["field_order"] != "progressive" ? 1 : 0) << v["field_order"];
  EXPECT_GT(info->getFieldDominance(), 0);
  EXPECT_FLOAT_EQ(info->getGamma(), 3.4028235e38f);
  EXPECT_EQ(info->getLeftPadding(), 2147483647);
  info->release();
  TRVReader* r = reader(file);
  ASSERT_NE(r, nullptr);
  TRVProperty record = trv::makeProperty(kPropColorDescription);
  ASSERT_EQ(r->getProperty(&record), kStatusOk);
  // The writers and editors take the engine's values, as the file info gives them.
  EXPECT_EQ(record.read<uint8_t>(4), 1);
  EXPECT_EQ(record.read<int32_t>(5), 5);
  EXPECT_EQ(record.read<int32_t>(9), 11);
  EXPECT_EQ(record.read<int32_t>(13), 7);
  r->release();
}

}  // namespace
}  // namespace movtest

namespace movtest {
namespace {

// QuickTime "mdta" metadata of the movie, answered item by item in name
// order. ffmpeg writes its "meta" box in the ISO form (with version and
// flags) inside the user data, which is read as it stands; a copy moves the
// items into a QuickTime-form "meta" box directly in the movie box (the
// user-data header and the four version bytes become a "free" box of 12
// bytes, the "meta" box follows).
TEST(MovFileInfo, MovieMetadataItemsInNameOrder) {
  const auto source = fx::fixture(movRecipe("mov_metadata.mov", "160x90", "25", 2,
                                            {"-c:v", "prores_ks", "-movflags", "use_metadata_tags", "-metadata",
                                             "title=Hello", "-metadata", "com.vorlan.take=7"}));
  std::string bytes = fx::readFile(source);
  const size_t udta = bytes.find("udta") - 4;
  ASSERT_EQ(bytes.substr(udta + 12, 4), "meta");
  const uint32_t metaSize = (uint8_t(bytes[udta + 8]) << 24) | (uint8_t(bytes[udta + 9]) << 16) |
                            (uint8_t(bytes[udta + 10]) << 8) | uint8_t(bytes[udta + 11]);
  ASSERT_EQ(uint8_t(bytes[udta + 3]), uint8_t(metaSize + 8));  // the user data holds only the "meta" box
  const uint32_t shorter = metaSize - 4;
  const char header[20] = {0, 0, 0, 12, 'f', 'r', 'e', 'e', 0, 0, 0, 0,
                           char(shorter >> 24), char(shorter >> 16), char(shorter >> 8), char(shorter),
                           'm', 'e', 't', 'a'};
  bytes.replace(udta, 20, std::string(header, 20));
  fx::TempDir dir;
  const auto moved = dir / "moov_meta.mov";
  fx::writeFile(moved, bytes);
  for (const auto& file : {source, moved}) {
  SCOPED_TRACE(file.filename().string());
  const std::string format = fx::ffprobe(file, {"-v", "error", "-show_format"});
  TRVFileInfo* info = fileInfo(file);
  ASSERT_NE(info, nullptr);
  TRVProperty record = trv::makeProperty(kPropMetadataKeyInfo);
  ASSERT_EQ(info->getProperty(&record), kStatusOk);
  const int32_t count = record.read<int32_t>(12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.bytes + 16), 4), "mdta");
  std::vector<std::string> names;
  for (int32_t i = 0; i < count; ++i) {
    TRVProperty item = trv::makeProperty(kPropMetadataItem);
    item.write<int32_t>(12, i);
    ASSERT_EQ(info->getProperty(&item), kStatusOk);
    const std::string name = item.read<const char*>(20);
    const auto* value = item.read<const char*>(32);
    const std::string text(value, static_cast<size_t>(item.read<int32_t>(40)));
    EXPECT_EQ(item.read<int32_t>(28), 1) << name;  // UTF-8 text
    EXPECT_NE(format.find("TAG:" + name + "=" + text), std::string::npos) << name << "=" << text;
    names.push_back(name);
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), "com.vorlan.take"), names.end());
  TRVProperty past = trv::makeProperty(kPropMetadataItem);
  past.write<int32_t>(12, count);
  EXPECT_EQ(info->getProperty(&past), kStatusNoData);
  EXPECT_GE(count, 2);
  info->release();
  }
}

}  // namespace
}  // namespace movtest
