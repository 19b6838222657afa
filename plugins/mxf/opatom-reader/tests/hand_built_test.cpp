// Clips our MXF library builds for cases no writer at hand makes: the
// tape offset of the file package, the 120-hour rule, where the essence
// search stops, indexes that vary, fall or lie, and sound the reader's
// buffers or rate do not take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "mini_opatom.h"
#include "opatom_file_info.h"
#include "opatom_parser.h"
#include "trv/property.h"
#include "trv/property_ids.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/testsupport/address_space_room.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vorlan::opatom::OpAtomFileInfo;
using vorlan::opatom::OpAtomParser;
using vorlan::opatom::test::MiniOpAtom;

// One row of the table below: the clip to build and what opening it must give. When opens is
// false, duration and timecode are not compared, so the refused rows leave them at 0.
struct HandBuiltCase {
  const char* name;
  MiniOpAtom clip;
  bool opens;
  int32_t duration, timecode;
};

// googletest finds this by argument-dependent lookup and prints the row's name in messages;
// without it a failure would dump the raw bytes of the struct.
void PrintTo(const HandBuiltCase& c, std::ostream* out) { *out << c.name; }

// Takes a plain function pointer, so a row's lambda can capture nothing. The two sound files, of
// one and of two channels, are set before change runs, which lets a row replace them, as the
// 200-channel one does.
MiniOpAtom with(void (*change)(MiniOpAtom&)) {
  MiniOpAtom m;
  m.soundChannels = {1, 2};
  change(m);
  return m;
}

const HandBuiltCase kCases[] = {
    {"plain", with([](MiniOpAtom&) {}), true, 4, 900000},
    {"file_package_250_into_its_tape", with([](MiniOpAtom& m) { m.fileStartPosition = 250; }), true, 4, 900250},
    {"material_track_of_120_hours", with([](MiniOpAtom& m) { m.materialLength = 25 * 432000; }), true, 4, 900000},
    {"indexed_frames_of_varying_size", with([](MiniOpAtom& m) { m.constantSize = false; }), true, 4, 900000},
    {"essence_key_at_500_kib", with([](MiniOpAtom& m) { m.essenceAt = 500 << 10; }), true, 4, 900000},
    {"essence_key_at_600_kib", with([](MiniOpAtom& m) { m.essenceAt = 600 << 10; }), false, 0, 0},
    {"index_entries_falling", with([](MiniOpAtom& m) {
       m.constantSize = false;
       m.entries = {0, 64, 10, 200};
     }), false, 0, 0},
    {"index_entry_past_the_essence", with([](MiniOpAtom& m) {
       m.constantSize = false;
       m.entries = {0, 64, 129, 1u << 20};
     }), false, 0, 0},
    // A frame's time code past the top of the range wraps, it does not overflow.
    {"tape_time_code_at_the_top_of_its_range", with([](MiniOpAtom& m) { m.tapeStart = INT32_MAX; }), true, 4, INT32_MAX},
    // The file package's start on a tape that starts at the top of 64 bits
    // wraps as the frames' time codes do (INT64_MAX + 250, its low 32 bits).
    {"file_package_250_into_a_tape_at_the_top_of_64_bits", with([](MiniOpAtom& m) {
       m.tapeStart = INT64_MAX;
       m.fileStartPosition = 250;
     }), true, 4, 249},
    {"duration_0", with([](MiniOpAtom& m) { m.frames = 0; }), false, 0, 0},
    {"sound_at_44100", with([](MiniOpAtom& m) { m.soundRate = 44100; }), false, 0, 0},
    {"sound_frame_beyond_the_buffer", with([](MiniOpAtom& m) { m.soundChannels = {200}; }), false, 0, 0},
    // 25 frames in 1,000,000 seconds: 1.92 billion sound samples a frame.
    {"sound_frame_of_a_picture_rate_far_below_one", with([](MiniOpAtom& m) { m.pictureRateDenominator = 1000000; }),
     false, 0, 0},
};

class OpAtomHandBuilt : public ::testing::TestWithParam<HandBuiltCase> {};

// Each clip is opened twice, by the path of its picture file and by the folder that holds all its
// files, and both ways must give the same result.
TEST_P(OpAtomHandBuilt, OpensReadsOrRefuses) {
  const HandBuiltCase& c = GetParam();
  vorlan::test::TempDir dir("opatom-hand");
  const fs::path picture = vorlan::opatom::test::writeMiniOpAtom(c.clip, dir.path(), "Mini");
  for (const fs::path& name : {picture, dir.path()}) {
    SCOPED_TRACE(name.string());
    const std::wstring wide = vorlan::fromUtf8(name.string());
    auto* reader = new OpAtomParser();
    const TRVStatus opened = reader->open(wide.c_str());
    EXPECT_EQ(opened, c.opens ? kStatusOk : kStatusUnsupportedFile);
    // Branches on the status that came back, not on c.opens, so after a mismatch the steps below
    // still fit the state the reader is in.
    if (opened == kStatusOk) {
      auto* info = new OpAtomFileInfo();
      ASSERT_TRUE(info->open(wide.c_str()));
      EXPECT_EQ(info->getDuration(), c.duration);
      EXPECT_EQ(info->getTimecode(), c.timecode);
      EXPECT_EQ(info->getCodec(), 2);
      EXPECT_EQ(info->getQuality(), 107);
      EXPECT_EQ(info->getAudioTracks(), 2);
      EXPECT_EQ(info->getAudioType(), 65539);
      // Track 1 is the second sound file, the one with two channels.
      EXPECT_EQ(info->getChannelsInTrack(1), 2);
      info->release();
      for (uint32_t f = 0; f < c.clip.frames; ++f) {
        TRVSample* s = nullptr;
        ASSERT_EQ(reader->read(static_cast<int32_t>(f), &s, 3), kStatusOk);
        // The same function made the bytes in the file, so this is the expected frame in its right
        // length too: 64 + f bytes when the size varies.
        const auto frame = vorlan::opatom::test::miniFrame(c.clip, f);
        TRVDataSample* v = s->getVideo();
        ASSERT_EQ(static_cast<size_t>(v->getSize(0)), frame.size());
        EXPECT_EQ(std::memcmp(v->getBuffer(0), frame.data(), frame.size()), 0);
        // Added as unsigned, since a signed sum would overflow in the INT32_MAX row: its frame 1
        // is expected at 2147483648.
        EXPECT_EQ(s->getTimecode(), static_cast<uint32_t>(c.timecode) + f);
        // 48000 / 25 = 1920 samples a frame, times the 1 + 2 channels of both sound files, times 3
        // bytes for the default 24 bits: 17280 bytes.
        EXPECT_EQ(s->getAudio()->getSize(0), 1920u * 3u * 3u);
        s->release();
      }
      TRVSample* past = nullptr;
      // With 4 frames the last index is 3, so this asks for the first one past the end; the next
      // line asks for the one before the start.
      EXPECT_EQ(reader->read(static_cast<int32_t>(c.clip.frames), &past, 3), kStatusReadError);
      EXPECT_EQ(reader->read(-1, &past, 3), kStatusReadError);
    } else {
      // For a refused clip the result of this open is not compared; the file info only has to get
      // through open and release.
      auto* info = new OpAtomFileInfo();
      info->open(wide.c_str());
      info->release();
    }
    reader->release();
  }
}

// googletest takes only letters, digits and underscores in these names and wants them unique,
// which binds the name column of kCases.
INSTANTIATE_TEST_SUITE_P(Clips, OpAtomHandBuilt, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HandBuiltCase>& info) { return std::string(info.param.name); });

// A picture that starts into its edit unit (an ImageStartOffset, as Avid's
// uncompressed clips have): every frame, the last one too, is the unit's
// bytes after that offset, none of the next unit's or of what follows the
// essence.
TEST(OpAtomHandBuiltImage, APictureStartingIntoItsEditUnitIsTheRestOfThatUnit) {
  vorlan::test::TempDir dir("opatom-image-start");
  MiniOpAtom m;
  // The file keeps its 64-byte edit units, so each picture read should be the 48 bytes from 16 to
  // 63. No sound channels are set, so the picture file is the only one written.
  m.imageStartOffset = 16;
  const fs::path picture = vorlan::opatom::test::writeMiniOpAtom(m, dir.path(), "Mini");
  auto* reader = new OpAtomParser();
  ASSERT_EQ(reader->open(vorlan::fromUtf8(picture.string()).c_str()), kStatusOk);
  for (uint32_t f = 0; f < m.frames; ++f) {
    SCOPED_TRACE(f);
    TRVSample* s = nullptr;
    ASSERT_EQ(reader->read(static_cast<int32_t>(f), &s, 1), kStatusOk);
    const auto unit = vorlan::opatom::test::miniFrame(m, f);
    const std::vector<uint8_t> image(unit.begin() + m.imageStartOffset, unit.end());
    TRVDataSample* v = s->getVideo();
    // Has to stop the test on a mismatch, because the comparison below reads image.size() bytes
    // from the sample's buffer.
    ASSERT_EQ(static_cast<size_t>(v->getSize(0)), image.size());
    EXPECT_EQ(std::memcmp(v->getBuffer(0), image.data(), image.size()), 0);
    s->release();
  }
  reader->release();
}

// In a child: reads frame 0 with room (keeping it, so that its buffer is
// not there to be used again), then frame 1 with 128 KiB of address space
// left; 0 when that read runs out of memory.
int readWithLittleRoom(const fs::path& picture) {
  auto* reader = new OpAtomParser();
  if (reader->open(vorlan::fromUtf8(picture.string()).c_str()) != kStatusOk) return 3;
  TRVSample* first = nullptr;
  if (reader->read(0, &first, 1) != kStatusOk) return 4;
  TRVStatus status = kStatusOk;
  TRVSample* sample = nullptr;
  {
    const vorlan::test::AddressSpaceRoom room(rlim_t(128) << 10);
    if (!room.set()) return 5;
    status = reader->read(1, &sample, 1);
  }
  first->release();
  reader->release();
  return status == kStatusOutOfMemory && sample == nullptr ? 0 : 6;
}

TEST(OpAtomHandBuiltImage, APictureWhoseBufferCannotBeHadFailsTheRead) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators abort where malloc gives null";
#else
  vorlan::test::TempDir dir("opatom-little-room");
  MiniOpAtom m;
  m.frames = 2;
  m.frameBytes = 1 << 20;
  const fs::path picture = vorlan::opatom::test::writeMiniOpAtom(m, dir.path(), "Mini");
  EXPECT_EXIT(_exit(readWithLittleRoom(picture)), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(OpAtomFileInfo, SlotDefaultsBeforeAndAfterOpen) {
  vorlan::test::TempDir dir("opatom-slots");
  // No sound channels, so only the picture file exists. The sound getters and the file count below
  // are checked for that case.
  MiniOpAtom m;
  const fs::path picture = vorlan::opatom::test::writeMiniOpAtom(m, dir.path(), "Mini");
  auto* info = new OpAtomFileInfo();
  EXPECT_EQ(info->getBitrate(), 1);
  EXPECT_EQ(info->getWrapper(), -1);
  EXPECT_EQ(info->getRateDenominator(), 1);
  EXPECT_STREQ(info->getName(), "trvopatomreader: file info class");
  ASSERT_TRUE(info->open(vorlan::fromUtf8(picture.string()).c_str()));
  // The bitrate reads 1 before open and 0 after it, so the order of these checks around open
  // matters.
  EXPECT_EQ(info->getBitrate(), 0);
  EXPECT_EQ(info->getPixelAspectRatio(), -1);
  EXPECT_EQ(info->getAfd(), 0);
  EXPECT_EQ(info->getFourCC(), -1);
  EXPECT_EQ(info->getStartOffset(), 0);
  EXPECT_EQ(info->getFieldDominance(), -1);
  EXPECT_EQ(info->getColorRange(), -1);
  EXPECT_EQ(info->getStreamId(1, 0), -1);
  EXPECT_EQ(info->getStreamId(3, 0), -1);
  EXPECT_EQ(info->getTrackName(0), nullptr);
  EXPECT_EQ(info->getChannelType(0), -1);
  EXPECT_EQ(info->getTcTimebase(), 25);
  // No sound: stereo by the layout rule, no audio codec.
  EXPECT_EQ(info->getAudioType(), 65537);
  EXPECT_EQ(info->getAudioCodec(), 2);
  EXPECT_EQ(info->getEndianness(), -1);
  TRVDPPInfo* dpp = nullptr;
  // The status must be the same with a place for the result and with a null pointer.
  EXPECT_EQ(info->getDPPInfo(&dpp), kStatusUnsupportedFile);
  EXPECT_EQ(info->getDPPInfo(nullptr), kStatusUnsupportedFile);
  TRVProperty other = trv::makeProperty(kPropAudioTrack);
  EXPECT_EQ(info->getProperty(&other), kStatusUnsupportedProperty);
  // Request 107 lists the one file.
  TRVProperty files = trv::makeProperty(kPropOpAtomFiles);
  ASSERT_EQ(info->getProperty(&files), kStatusOk);
  EXPECT_EQ(files.read<int32_t>(4), 1);
  info->release();
}

}  // namespace

namespace {

// A clip of constant-size frames cut short inside its picture essence (a
// copy that stopped, its index in the footer lost with it): every frame the
// file holds whole reads as written, the rest are refused.
TEST(OpAtomHandBuiltCut, AClipCutInsideItsEssenceReadsTheFramesItHoldsWhole) {
  for (const uint32_t past : {0u, 10u}) {
    SCOPED_TRACE(past);
    vorlan::test::TempDir dir("opatom-cut");
    MiniOpAtom m;
    m.soundChannels = {1};
    const fs::path picture = vorlan::opatom::test::writeMiniOpAtom(m, dir.path(), "Mini");
    // Where frame 2 starts: the essence's first frame bytes are found by
    // frame 0's own.
    const std::vector<uint8_t> bytes = vorlan::opatom::test::buildMiniOpAtomFile(m, -1);
    const auto first = vorlan::opatom::test::miniFrame(m, 0);
    const auto at = std::search(bytes.begin(), bytes.end(), first.begin(), first.end());
    ASSERT_NE(at, bytes.end());
    uint64_t cut = static_cast<uint64_t>(at - bytes.begin());
    for (uint32_t f = 0; f < 2; ++f) cut += vorlan::opatom::test::miniFrame(m, f).size();
    fs::resize_file(picture, cut + past);
    auto* reader = new OpAtomParser();
    ASSERT_EQ(reader->open(vorlan::fromUtf8(picture.string()).c_str()), kStatusOk);
    for (uint32_t f = 0; f < m.frames; ++f) {
      SCOPED_TRACE(f);
      TRVSample* s = nullptr;
      if (f >= 2) {
        EXPECT_NE(reader->read(static_cast<int32_t>(f), &s, 1), kStatusOk);
        continue;
      }
      ASSERT_EQ(reader->read(static_cast<int32_t>(f), &s, 1), kStatusOk);
      const auto frame = vorlan::opatom::test::miniFrame(m, f);
      TRVDataSample* v = s->getVideo();
      ASSERT_EQ(static_cast<size_t>(v->getSize(0)), frame.size());
      EXPECT_EQ(std::memcmp(v->getBuffer(0), frame.data(), frame.size()), 0);
      s->release();
    }
    reader->release();
  }
}

}  // namespace
