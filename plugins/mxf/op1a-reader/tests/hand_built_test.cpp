// Hand-built OP1a files for what FFmpeg does not write, and hostile
// elements: each read stays inside its buffers and answers with a status.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "mini_op1a.h"
#include "op1a_file_info.h"
#include "op1a_parser.h"
#include "op1a_reader.h"
#include "trv/glue/captions.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::op1a {
namespace {

namespace fs = std::filesystem;
using test::MiniOp1a;

fs::path writeFile(const vorlan::test::TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path p = dir / name;
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return p;
}

struct Layout {
  const char* name;
  MiniOp1a options;
};

MiniOp1a with(void (*change)(MiniOp1a&)) {
  MiniOp1a o;
  change(o);
  return o;
}

TEST(Op1aHandBuilt, LayoutsFfmpegDoesNotWriteRead) {
  const Layout layouts[] = {
      {"plain", MiniOp1a{}},
      {"fill items", with([](MiniOp1a& o) { o.fillBetweenElements = true; })},
      {"constant-size index only", with([](MiniOp1a& o) { o.constantSize = true; })},
      {"index repeated in the footer", with([](MiniOp1a& o) { o.repeatIndexInFooter = true; })},
      {"56-byte system pack", with([](MiniOp1a& o) { o.systemItemBytes = 56; })},
      {"system item without a pack", with([](MiniOp1a& o) {
         o.systemItemBytes = 20;
         o.withPack = false;
       })},
      {"constant size with a system item", with([](MiniOp1a& o) {
         o.constantSize = true;
         o.systemItemBytes = 56;
       })},
      {"unknown duration", with([](MiniOp1a& o) { o.durationUnknown = true; })},
      {"two tracks", with([](MiniOp1a& o) { o.soundChannels = {2, 4}; })},
  };
  vorlan::test::TempDir dir;
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    const fs::path path = writeFile(dir, "mini.mxf", test::buildMiniOp1a(l.options));
    Op1aReader core;
    ASSERT_TRUE(core.open(path));
    EXPECT_EQ(core.duration(), static_cast<uint32_t>(l.options.frames));
    EXPECT_EQ(core.isConstantSize(), l.options.constantSize);
    EXPECT_EQ(core.hasSystemItem(), l.options.systemItemBytes != 0);
    EXPECT_EQ(core.soundElementCount(), l.options.soundChannels.size());
    for (int f = 0; f < l.options.frames; ++f) {
      std::vector<uint8_t> picture, sound;
      ASSERT_TRUE(core.readPicture(f, picture)) << f;
      EXPECT_EQ(picture, std::vector<uint8_t>(l.options.pictureBytes, static_cast<uint8_t>(f + 1))) << f;
      ASSERT_TRUE(core.readSound(f, 0, sound)) << f;
      EXPECT_EQ(sound.size(), 1920u * 3 * l.options.soundChannels[0]);
      EXPECT_EQ(sound[5], static_cast<uint8_t>(5 * 7 + f));
    }
    std::vector<uint8_t> past;
    EXPECT_FALSE(core.readPicture(l.options.frames, past));
  }
}

// An engine read of every frame; the statuses of the reads.
std::vector<TRVStatus> readAll(const fs::path& path, int frames) {
  std::vector<TRVStatus> out;
  Op1aParser* parser = new Op1aParser();
  if (parser->open(path.wstring().c_str()) == 0) {
    for (int f = 0; f < frames; ++f) {
      TRVSample* s = nullptr;
      out.push_back(parser->read(f, &s, 7));
      trv::safeRelease(&s);
    }
  }
  parser->release();
  return out;
}

TEST(Op1aHandBuilt, HostileElementsAnswerWithAStatus) {
  struct Hostile {
    const char* name;
    MiniOp1a options;
    TRVStatus expected;
  };
  std::vector<Hostile> cases;
  auto anc = [](std::vector<uint8_t> element) {
    MiniOp1a o;
    o.ancTrack = true;
    o.ancElement = std::move(element);
    return o;
  };
  // A packet count far above what the element holds, and an array count
  // running past its end.
  cases.push_back({"ANC count", anc({0xff, 0xff, 0, 9, 2, 4, 0, 7, 0, 0, 0, 8, 0, 0, 0, 1, 0x61, 1, 4, 1, 2, 3, 4, 0}), 0});
  cases.push_back({"ANC array count", anc({0, 1, 0, 9, 2, 4, 0, 7, 0xff, 0xff, 0xff, 0xf0, 0, 0, 0, 1, 0x61, 1, 200, 1, 2, 3}), 0});
  cases.push_back({"ANC data count", anc({0, 1, 0, 9, 2, 4, 0, 7, 0, 0, 0, 4, 0, 0, 0, 1, 0x61, 1, 250, 1, 0, 0, 0, 0}), 0});
  MiniOp1a odd;
  odd.soundChannels = {2, 2};
  odd.soundElement = std::vector<uint8_t>(1001, 0x55);  // not whole sample frames, shorter than track 1
  cases.push_back({"PCM sizes", odd, 0});
  MiniOp1a big;
  big.soundChannels = {2, 2};
  big.soundElement = std::vector<uint8_t>(600000, 0x11);  // beyond any fixed sound buffer
  cases.push_back({"PCM beyond a fixed buffer", big, 0});
  // A start time code at the top of its range: a frame's time code past it
  // wraps, it does not overflow.
  MiniOp1a late;
  late.startTimecode = INT32_MAX;
  cases.push_back({"start time code", late, 0});
  vorlan::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = writeFile(dir, "hostile.mxf", test::buildMiniOp1a(c.options));
    const auto statuses = readAll(path, c.options.frames);
    ASSERT_EQ(statuses.size(), static_cast<size_t>(c.options.frames));
    for (TRVStatus s : statuses) EXPECT_EQ(s, c.expected);
  }
}

// A constant-size file whose index gives no edit unit size, so that the
// reader measures its one content package: a single picture element of
// 4 GiB or more makes a unit whose size does not fit the 32 bits it is
// counted in, and the open fails instead of placing frames by a wrapped
// size; just below 4 GiB it opens. The element is a hole in a sparse file.
TEST(Op1aHandBuilt, MeasuredEditUnitsOf4GiBOrMoreFailTheOpen) {
  constexpr uint64_t k4GiB = uint64_t{1} << 32;
  constexpr uint64_t kElementHeader = 16 + 9;  // key and a nine-byte BER length
  const struct {
    const char* name;
    uint64_t unitBytes;
    bool opens;
  } cases[] = {{"4 GiB less a byte", k4GiB - 1, true},
               {"4 GiB", k4GiB, false},
               {"4 GiB and 64 bytes", k4GiB + 64, false},
               {"8 GiB", 2 * k4GiB, false}};
  vorlan::test::TempDir dir;
  for (const auto& c : cases) for (bool later : {false, true}) {
    SCOPED_TRACE(std::string(c.name) + (later ? ", index when asked" : ""));
    MiniOp1a o;
    o.frames = 1;
    o.soundChannels = {};
    o.constantSize = true;
    o.unsizedIndex = true;
    o.pictureHole = c.unitBytes - kElementHeader - o.pictureBytes;
    const fs::path path = dir / "huge.mxf";
    test::writeMiniOp1a(o, path);
    ASSERT_GT(fs::file_size(path), c.unitBytes);
    Op1aReader core;
    const bool opened = core.open(path, later);
    EXPECT_EQ(opened, c.opens || later);
    if (!opened) continue;
    EXPECT_EQ(core.rowCount(), c.opens ? 1u : 0u);
    if (c.opens) {
      EXPECT_EQ(core.editUnitByteCount(), c.unitBytes);
    }
  }
}

TEST(Op1aHandBuilt, TruncatedAndDamagedFilesFailReadsNotTheProcess) {
  MiniOp1a o;
  o.frames = 4;
  const auto whole = test::buildMiniOp1a(o);
  vorlan::test::TempDir dir;
  for (size_t keep : {whole.size() / 4, whole.size() / 2, whole.size() * 3 / 4, whole.size() - 20}) {
    SCOPED_TRACE(keep);
    const auto statuses = readAll(writeFile(dir, "cut.mxf", {whole.begin(), whole.begin() + keep}), o.frames);
    for (TRVStatus s : statuses) EXPECT_TRUE(s == 0 || s == kStatusReadError) << s;
  }
  // Every 97th byte flipped in turn.
  for (size_t at = 0; at < whole.size(); at += 97) {
    auto damaged = whole;
    damaged[at] ^= 0xA5;
    const auto statuses = readAll(writeFile(dir, "damaged.mxf", damaged), o.frames);
    for (TRVStatus s : statuses) EXPECT_TRUE(s == 0 || s == kStatusReadError) << at << ": " << s;
  }
}

// An element whose key names no track of the file (its track number
// damaged) is missing from its content package: the read of that frame
// fails, the next package's element of the track is not given for it, and
// the frames around it read as they are.
TEST(Op1aHandBuilt, AnElementWithADamagedTrackNumberFailsItsFrameOnly) {
  const Layout layouts[] = {
      {"plain", MiniOp1a{}},
      {"fill items", with([](MiniOp1a& o) { o.fillBetweenElements = true; })},
      {"constant-size index only", with([](MiniOp1a& o) { o.constantSize = true; })},
      {"constant size with a system item", with([](MiniOp1a& o) {
         o.constantSize = true;
         o.systemItemBytes = 56;
       })},
  };
  vorlan::test::TempDir dir;
  for (const auto& l : layouts) for (bool picture : {true, false}) {
    SCOPED_TRACE(std::string(l.name) + (picture ? ", picture" : ", sound"));
    auto bytes = test::buildMiniOp1a(l.options);
    int64_t key = -1;
    {
      Op1aReader clean;
      ASSERT_TRUE(clean.open(writeFile(dir, "clean.mxf", bytes)));
      key = picture ? clean.pictureOffset(1) : clean.soundElementOffset(1, 0);
    }
    ASSERT_GT(key, 0);
    bytes[static_cast<size_t>(key) + 15] = 0x7f;
    const fs::path path = writeFile(dir, "damaged.mxf", bytes);
    Op1aReader core;
    ASSERT_TRUE(core.open(path));
    std::vector<uint8_t> out;
    EXPECT_FALSE(picture ? core.readPicture(1, out) : core.readSound(1, 0, out));
    for (int f : {0, 2}) {
      ASSERT_TRUE(core.readPicture(f, out)) << f;
      EXPECT_EQ(out, std::vector<uint8_t>(l.options.pictureBytes, static_cast<uint8_t>(f + 1))) << f;
      ASSERT_TRUE(core.readSound(f, 0, out)) << f;
      EXPECT_EQ(out[5], static_cast<uint8_t>(5 * 7 + f)) << f;
    }
    EXPECT_EQ(readAll(path, l.options.frames), (std::vector<TRVStatus>{0, kStatusReadError, 0}));
  }
}

TEST(Op1aElements, Aes3UnpackKeepsValidChannelsAndTheElementsOwnLength) {
  // 2 samples, 8 sub-frames, channels 0-3 valid; sub-frame value = channel.
  std::vector<uint8_t> element = {0, 2, 0, 0x0f};
  for (int s = 0; s < 2; ++s)
    for (int c = 0; c < 8; ++c) {
      const uint32_t word = (uint32_t(0x123456 + c + 16 * s) << 4);
      for (int b = 0; b < 4; ++b) element.push_back(static_cast<uint8_t>(word >> (8 * b)));
    }
  const auto pcm24 = unpackAes3Element(element.data(), element.size(), 24);
  ASSERT_EQ(pcm24.size(), 2u * 4 * 3);
  EXPECT_EQ(pcm24[0], 0x56);
  EXPECT_EQ(pcm24[1], 0x34);
  EXPECT_EQ(pcm24[2], 0x12);
  const auto pcm16 = unpackAes3Element(element.data(), element.size(), 16);
  ASSERT_EQ(pcm16.size(), 2u * 4 * 2);
  EXPECT_EQ(pcm16[0], 0x34);
  EXPECT_EQ(pcm16[1], 0x12);
  // A header claiming more samples than the element holds.
  element[1] = 0xff;
  element[2] = 0xff;
  EXPECT_EQ(unpackAes3Element(element.data(), element.size(), 24).size(), 2u * 4 * 3);
  EXPECT_TRUE(unpackAes3Element(element.data(), 6, 24).empty());
}

TEST(Op1aElements, ShortDataElementsGiveAnEmptyCaptionPacket) {
  MiniOp1a o;
  o.ancTrack = true;
  o.ancElement.assign(18, 0);
  vorlan::test::TempDir dir;
  const fs::path path = writeFile(dir, "short_anc.mxf", test::buildMiniOp1a(o));
  Op1aParser* parser = new Op1aParser();
  ASSERT_EQ(parser->open(path.wstring().c_str()), 0u);
  TRVSample* s = nullptr;
  ASSERT_EQ(parser->read(2, &s, 4), 0u);
  TRVDataSample* d = s->getData();
  ASSERT_NE(d, nullptr);
  const auto* p = static_cast<const uint8_t*>(d->getBuffer(0));
  int32_t offset = 0, size = 0;
  ASSERT_EQ(trv::findCaptionAncPacket(p, d->getSize(0), &offset, &size, nullptr), 1);
  EXPECT_EQ(p[offset], 0x96);
  EXPECT_EQ(p[offset + 1], 0x69);
  s->release();
  parser->release();
}

}  // namespace
}  // namespace vorlan::op1a
