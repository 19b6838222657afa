// The R3D file info and reader over the scripted layer: its decoder
// finishes jobs on its own thread, at once or in the order a test gives.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "r3d_double.h"
#include "r3d_file_info.h"
#include "r3d_parser.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "vorlan/testsupport/address_space_room.h"

namespace vorlan::r3dreader {
namespace {

namespace dbl = vorlan::r3ddouble;

template <typename F>
void edit(F change) {
  std::lock_guard<std::mutex> guard(dbl::lock());
  change(dbl::script());
}

R3DFileInfo* openInfo() {
  auto* info = new R3DFileInfo(*dbl::table());
  EXPECT_TRUE(info->open(L"/clips/A001.R3D"));
  return info;
}

TEST(R3dFileInfo, ReportsTheClipAsDecodedRgb) {
  dbl::reset();
  edit([](dbl::Script& s) {
    s.width = 4096;
    s.height = 2160;
    s.frames = 240;
  });
  R3DFileInfo* info = openInfo();
  EXPECT_EQ(info->getWidth(), 4096);
  EXPECT_EQ(info->getHeight(), 2160);
  EXPECT_EQ(info->getAspectRatioNumerator(), 4096);
  EXPECT_EQ(info->getAspectRatioDenominator(), 2160);
  EXPECT_EQ(info->getRateNumerator(), 24000);
  EXPECT_EQ(info->getRateDenominator(), 1001);
  EXPECT_EQ(info->getTimebase(), 24);
  EXPECT_EQ(info->getTcTimebase(), 24);
  EXPECT_EQ(info->getDropFlag(), 0);
  EXPECT_EQ(info->getTimecode(), 86400);
  EXPECT_EQ(info->getDuration(), 240);
  EXPECT_EQ(info->getEssenceDuration(), 240);
  EXPECT_EQ(info->getColorSpace(), 5);
  EXPECT_EQ(info->getCodec(), 4);
  EXPECT_EQ(info->getQuality(), 300);
  EXPECT_EQ(info->getWrapper(), 20);
  EXPECT_EQ(info->getBitrate(), 1);
  EXPECT_EQ(info->getEndianness(), 1);
  EXPECT_EQ(info->getAudioCodec(), 2);
  EXPECT_EQ(info->getAudioChannels(), 0);
  EXPECT_EQ(info->getPixelAspectRatio(), -1);
  EXPECT_EQ(info->getFourCC(), -1);
  EXPECT_EQ(info->getStreamId(2, 0), -1);
  TRVProperty p = trv::makeProperty(kPropVideoCodec);
  EXPECT_EQ(info->getProperty(&p), kStatusUnsupportedProperty);
  TRVDPPInfo* dpp = reinterpret_cast<TRVDPPInfo*>(1);
  EXPECT_EQ(info->getDPPInfo(&dpp), kStatusUnsupportedFile);
  EXPECT_EQ(dpp, nullptr);
  EXPECT_STREQ(info->getName(), "trvr3dreader: file info class");
  info->release();
}

TEST(R3dFileInfo, StartTimeCodes) {
  struct Case {
    const char* text;
    int32_t numerator, denominator;
    int32_t timebase, drop, start;
  };
  const Case cases[] = {
      {"01:00:00:00", 24000, 1001, 24, 0, 86400},
      {"00:59:59;28", 30000, 1001, 30, 1, 107890},
      {"00:00:10:05", 25, 1, 25, 0, 255},
      {"garbage", 25, 1, 25, 0, 0},
      // A rate whose timebase no 32-bit count holds gives none.
      {"01:00:00:05", INT32_MAX, 1, 0, 0, 5},
      {"01:00:00:05", INT32_MAX, 0, 0, 0, 5},
      // A start no 32-bit count holds gives none.
      {"99999:00:00:00", 24000, 1001, 24, 0, 0},
      {"2147483647:00:00:00", 2000000000, 1, 2000000000, 0, 0},
      {"00:00:00:2147483640", 25, 1, 25, 0, 2147483640},
  };
  for (const Case& c : cases) {
    dbl::reset();
    edit([&](dbl::Script& s) {
      s.timecode = c.text;
      s.rateNumerator = c.numerator;
      s.rateDenominator = c.denominator;
    });
    R3DFileInfo* info = openInfo();
    EXPECT_EQ(info->getTimebase(), c.timebase) << c.text;
    EXPECT_EQ(info->getDropFlag(), c.drop) << c.text;
    EXPECT_EQ(info->getTimecode(), c.start) << c.text;
    info->release();
  }
}

TEST(R3dFileInfo, AClipThatDoesNotLoadLeavesTheCreationValues) {
  dbl::reset();
  edit([](dbl::Script& s) { s.loads = false; });
  auto* info = new R3DFileInfo(*dbl::table());
  EXPECT_FALSE(info->open(L"/clips/bad.R3D"));
  EXPECT_FALSE(info->open(L""));
  EXPECT_EQ(info->getWidth(), 0);
  EXPECT_EQ(info->getColorSpace(), -1);
  EXPECT_EQ(info->getRateDenominator(), 1);
  EXPECT_EQ(info->getWrapper(), -1);
  info->release();
}

struct Reader {
  R3DParser* reader = new R3DParser(*dbl::table());
  TRVStatus opened = reader->open(L"/clips/A001.R3D");
  ~Reader() { reader->release(); }
  TRVStatus read(int32_t frame, TRVSample** kept = nullptr, int32_t mask = 1) {
    TRVSample* sample = nullptr;
    const TRVStatus status = reader->read(frame, &sample, mask);
    if (kept != nullptr) *kept = sample;
    else if (sample != nullptr) sample->release();
    return status;
  }
};

// Pixel (r, c) of frame f: alpha 0xFFFF, R f, G r, B c.
void expectPicture(TRVSample* sample, int32_t frame, int32_t width, int32_t height) {
  TRVDataSample* video = sample->getVideo();
  ASSERT_NE(video, nullptr);
  ASSERT_EQ(video->getStride(0), width * 8);
  ASSERT_EQ(video->getSize(0), width * 8 * height);
  const auto* words = static_cast<const uint16_t*>(video->getBuffer(0));
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) {
      const uint16_t* p = words + (size_t(r) * size_t(width) + size_t(c)) * 4;
      ASSERT_EQ(p[0], 0xFFFF);
      ASSERT_EQ(p[1], frame);
      ASSERT_EQ(p[2], r);
      ASSERT_EQ(p[3], c);
    }
}

TEST(R3dReader, SequentialReadsDecodeAheadWithinTheWindow) {
  dbl::reset();
  Reader r;
  ASSERT_EQ(r.opened, kStatusOk);
  EXPECT_EQ(r.reader->window(), 4);
  for (int32_t frame = 0; frame < 20; ++frame) {
    TRVSample* sample = nullptr;
    ASSERT_EQ(r.read(frame, &sample), kStatusOk);
    expectPicture(sample, frame, 8, 4);
    EXPECT_EQ(sample->getFrameNumber(), frame);
    EXPECT_EQ(sample->getTimecode(), frame + 86400);
    EXPECT_EQ(sample->getRateDenominator(), 24);
    sample->release();
    EXPECT_LE(r.reader->inFlight(), 4);
  }
  // Each frame decoded once, none past the clip's end.
  std::vector<uint32_t> submitted = dbl::counters().submitted;
  std::sort(submitted.begin(), submitted.end());
  EXPECT_EQ(submitted.size(), 20u);
  EXPECT_EQ(submitted.back(), 19u);
  EXPECT_EQ(dbl::counters().gpuDecodes, 20);
}

TEST(R3dReader, AJumpAbandonsTheWindowAndFreesItsJobsAsTheyFinish) {
  dbl::reset();
  edit([](dbl::Script& s) {
    s.finishAtOnce = false;
    s.frames = 1000;
  });
  Reader r;
  std::thread first([&] { EXPECT_EQ(r.read(10), kStatusOk); });
  dbl::waitSubmitted(4);
  EXPECT_EQ(dbl::waiting(), (std::vector<uint32_t>{10, 11, 12, 13}));
  dbl::finish(12);
  dbl::finish(10);
  first.join();
  EXPECT_EQ(r.reader->pending(), 3u);
  // 11 to 13 are abandoned; 12 is done and freed while 500 is awaited.
  std::thread jump([&] { EXPECT_EQ(r.read(500), kStatusOk); });
  dbl::waitSubmitted(6);
  EXPECT_EQ(dbl::waiting(), (std::vector<uint32_t>{11, 13, 500, 501}));
  dbl::finish(11);
  dbl::finish(500);
  jump.join();
  EXPECT_EQ(r.reader->pending(), 2u);  // 13 still running, 501 ahead
  for (uint32_t frame : {13u, 501u}) dbl::finish(frame);
}

TEST(R3dReader, AFrameWantedAgainWhileItsAbandonedDecodeRunsIsDelivered) {
  dbl::reset();
  edit([](dbl::Script& s) {
    s.finishAtOnce = false;
    s.frames = 1000;
  });
  Reader r;
  std::thread first([&] { EXPECT_EQ(r.read(10), kStatusOk); });
  dbl::waitSubmitted(4);
  dbl::finish(10);
  first.join();
  // The jump abandons 11 to 13, which keep running.
  std::thread jump([&] { EXPECT_EQ(r.read(500), kStatusOk); });
  dbl::waitSubmitted(5);
  dbl::finish(500);
  jump.join();
  // Back to 11: its decode, once done, is the picture of this read.
  TRVSample* sample = nullptr;
  std::thread back([&] { EXPECT_EQ(r.read(11, &sample), kStatusOk); });
  dbl::finish(11);
  back.join();
  ASSERT_NE(sample, nullptr);
  expectPicture(sample, 11, 8, 4);
  sample->release();
  const std::vector<uint32_t> submitted = dbl::counters().submitted;
  EXPECT_EQ(std::count(submitted.begin(), submitted.end(), 11u), 1);
  for (uint32_t frame : dbl::waiting()) dbl::finish(frame);
}

TEST(R3dReader, AFullWindowSubmitsTheWantedFrameOnly) {
  dbl::reset();
  edit([](dbl::Script& s) {
    s.finishAtOnce = false;
    s.frames = 1000;
  });
  Reader r;
  std::thread first([&] { EXPECT_EQ(r.read(0), kStatusOk); });
  dbl::waitSubmitted(4);
  dbl::finish(0);
  first.join();
  std::thread jump([&] { EXPECT_EQ(r.read(900), kStatusOk); });
  dbl::waitSubmitted(5);
  EXPECT_EQ(dbl::waiting(), (std::vector<uint32_t>{1, 2, 3, 900}));
  dbl::finish(900);
  jump.join();
  // Once 900 is done the window has room again, so the reader may have sent
  // 901 on before it returned: whatever is still out is finished here.
  for (uint32_t frame : dbl::waiting()) dbl::finish(frame);
}

TEST(R3dReader, FrameZeroAbandonsNothing) {
  dbl::reset();
  Reader r;
  ASSERT_EQ(r.read(5), kStatusOk);
  ASSERT_EQ(r.read(0), kStatusOk);
  EXPECT_EQ(r.read(6), kStatusOk);
  std::vector<uint32_t> submitted = dbl::counters().submitted;
  EXPECT_EQ(std::count(submitted.begin(), submitted.end(), 6u), 1);
}

TEST(R3dReader, AFailedDecodeFailsThatFrameOnly) {
  dbl::reset();
  edit([](dbl::Script& s) {
    s.failingFrames = {2};
    s.refusedFrames = {5};
  });
  Reader r;
  EXPECT_EQ(r.read(1), kStatusOk);
  EXPECT_EQ(r.read(2), kStatusReadError);
  EXPECT_EQ(r.read(3), kStatusOk);
  EXPECT_EQ(r.read(5), kStatusReadError);
  EXPECT_EQ(r.read(6), kStatusOk);
}

TEST(R3dReader, FramesTheClipDoesNotHoldAreRefusedWithoutADecode) {
  dbl::reset();  // 20 frames
  Reader r;
  for (int32_t frame : {-1, 20, 21, INT32_MIN, INT32_MAX}) {
    TRVSample* sample = nullptr;
    EXPECT_EQ(r.read(frame, &sample), kStatusReadError) << frame;
    EXPECT_EQ(sample, nullptr) << frame;
    if (sample != nullptr) sample->release();
  }
  EXPECT_TRUE(dbl::counters().submitted.empty());
  TRVSample* sample = nullptr;
  ASSERT_EQ(r.read(19, &sample), kStatusOk);
  expectPicture(sample, 19, 8, 4);
  sample->release();
}

TEST(R3dReader, HalfResolutionAndRefusedResolutions) {
  dbl::reset();
  edit([](dbl::Script& s) {
    s.width = 4096;
    s.height = 2160;
  });
  Reader r;
  TRVProperty p = trv::makeProperty(trv::prop::DecodeResolution{kPropDecodeResolution, 2});
  EXPECT_EQ(r.reader->setProperty(&p), kStatusOk);
  TRVSample* sample = nullptr;
  ASSERT_EQ(r.read(3, &sample), kStatusOk);
  EXPECT_EQ(sample->getVideo()->getStride(0), 16384);
  EXPECT_EQ(sample->getVideo()->getSize(0), 16384 * 1080);
  const auto* words = static_cast<const uint16_t*>(sample->getVideo()->getBuffer(0));
  const size_t last = (size_t(1079) * 2048 + 2047) * 4;
  EXPECT_EQ(words[last], 0xFFFF);
  EXPECT_EQ(words[last + 2], 1079);
  EXPECT_EQ(words[last + 3], 2047);
  sample->release();
  EXPECT_EQ(dbl::counters().gpuModes.back(), VORLAN_R3D_MODE_HALF);
  // The file player's 16 is refused and changes nothing.
  p = trv::makeProperty(trv::prop::DecodeResolution{kPropDecodeResolution, 16});
  EXPECT_EQ(r.reader->setProperty(&p), kStatusUnsupportedResolution);
  ASSERT_EQ(r.read(4, &sample), kStatusOk);
  EXPECT_EQ(sample->getVideo()->getStride(0), 16384);
  sample->release();
}

TEST(R3dReader, FramesDecodedAheadBeforeAResolutionChangeAreDecodedAgain) {
  dbl::reset();
  edit([](dbl::Script& s) { s.width = 16; });
  Reader r;
  ASSERT_EQ(r.read(0), kStatusOk);  // 1 to 3 decoded ahead at full size
  TRVProperty p = trv::makeProperty(trv::prop::DecodeResolution{kPropDecodeResolution, 2});
  ASSERT_EQ(r.reader->setProperty(&p), kStatusOk);
  for (int32_t frame = 1; frame <= 4; ++frame) {
    TRVSample* sample = nullptr;
    ASSERT_EQ(r.read(frame, &sample), kStatusOk) << frame;
    expectPicture(sample, frame, 8, 2);
    sample->release();
  }
  EXPECT_EQ(dbl::counters().gpuModes.back(), VORLAN_R3D_MODE_HALF);
}

TEST(R3dReader, DeviceAllocationsThatFailAreNotUsed) {
  dbl::reset();
  edit([](dbl::Script& s) { s.allocationsLeft = 1; });
  {
    Reader r;
    EXPECT_EQ(r.opened, kStatusUnsupportedFile);
  }
  dbl::reset();
  edit([](dbl::Script& s) {
    s.allocationsLeft = 3;
    s.width = 16;
  });
  Reader r;
  ASSERT_EQ(r.opened, kStatusOk);
  TRVProperty p = trv::makeProperty(trv::prop::DecodeResolution{kPropDecodeResolution, 2});
  EXPECT_EQ(r.reader->setProperty(&p), kStatusOutOfMemory);
  EXPECT_EQ(r.read(0), kStatusReadError);
  EXPECT_EQ(dbl::counters().allocations, dbl::counters().frees);
  // Asked again once the device has room, the same resolution gets its buffers.
  edit([](dbl::Script& s) { s.allocationsLeft = -1; });
  EXPECT_EQ(r.reader->setProperty(&p), kStatusOk);
  TRVSample* sample = nullptr;
  ASSERT_EQ(r.read(1, &sample), kStatusOk);
  expectPicture(sample, 1, 8, 2);
  sample->release();
}

TEST(R3dReader, PictureSidesBeyondTheSampleSizesAreRefused) {
  struct Case {
    int32_t width, height;
    TRVStatus opened;
  };
  const Case cases[] = {
      {16384, 2, kStatusOk},
      {16384, 16384, kStatusUnsupportedFile},  // 2^31 bytes: past the sample's signed sizes
      {16385, 4, kStatusUnsupportedFile},
      {4, 16385, kStatusUnsupportedFile},
      {65536, 8192, kStatusUnsupportedFile},  // 8-byte rows times height wrap 32 bits to 0
  };
  for (const Case& c : cases) {
    dbl::reset();
    edit([&](dbl::Script& s) {
      s.width = c.width;
      s.height = c.height;
    });
    Reader r;
    EXPECT_EQ(r.opened, c.opened) << c.width << "x" << c.height;
  }
}

// In a child: opens a clip, then reads frame 0 with 16 MiB of address
// space left; 0 when the read gives `expected`.
int readWithLittleRoom(const dbl::Script& script, TRVStatus expected) {
  dbl::reset(script);
  Reader r;
  if (r.opened != kStatusOk) return 3;
  TRVStatus status = kStatusOk;
  {
    const vorlan::test::AddressSpaceRoom room(rlim_t(16) << 20);
    if (!room.set()) return 4;
    status = r.read(0);
  }
  return status == expected ? 0 : 5;
}

TEST(R3dReader, BuffersThatCannotBeHadFailTheRead) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators abort where malloc gives null";
#else
  dbl::Script cpu;  // the CPU stage's buffer
  cpu.cpuBytes = size_t(256) << 20;
  EXPECT_EXIT(_exit(readWithLittleRoom(cpu, kStatusReadError)), ::testing::ExitedWithCode(0), "");
  dbl::Script picture;  // the 70 MB picture
  picture.width = 4096;
  picture.height = 2160;
  EXPECT_EXIT(_exit(readWithLittleRoom(picture, kStatusOutOfMemory)), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(R3dReader, NoDeviceOrNoClipMeansNoReader) {
  dbl::reset();
  edit([](dbl::Script& s) { s.devices = 0; });
  EXPECT_EQ(Reader().opened, kStatusUnsupportedFile);
  dbl::reset();
  edit([](dbl::Script& s) { s.loads = false; });
  EXPECT_EQ(Reader().opened, kStatusUnsupportedFile);
}

TEST(R3dReader, AudioOnlyReadsGiveASampleWithoutParts) {
  dbl::reset();
  Reader r;
  TRVSample* sample = nullptr;
  ASSERT_EQ(r.read(7, &sample, 2), kStatusOk);
  EXPECT_EQ(sample->getVideo(), nullptr);
  EXPECT_EQ(sample->getAudio(), nullptr);
  EXPECT_EQ(sample->getFrameNumber(), 7);
  EXPECT_EQ(sample->getTimecode(), 86407);
  sample->release();
  EXPECT_TRUE(dbl::counters().submitted.empty());
  TRVProperty p = trv::makeProperty(kPropTimebase);
  EXPECT_EQ(r.reader->getProperty(&p), kStatusOk);
  EXPECT_EQ(p.read<int64_t>(4), 24);
  p = trv::makeProperty(trv::prop::GopInfo{});
  p.write<int32_t>(4, 9);
  EXPECT_EQ(r.reader->setProperty(&p), kStatusOk);
  EXPECT_EQ(p.get<trv::prop::GopInfo>().keyFrame, p.get<trv::prop::GopInfo>().frame);
}

TEST(R3dReader, TimeCodesPastTheLastCountWrapAround) {
  dbl::reset();
  edit([](dbl::Script& s) {
    s.timecode = "00:00:00:2147483640";
    s.rateNumerator = 25;
    s.rateDenominator = 1;
  });
  Reader r;
  ASSERT_EQ(r.opened, kStatusOk);
  TRVSample* sample = nullptr;
  ASSERT_EQ(r.read(10, &sample, 2), kStatusOk);
  EXPECT_EQ(sample->getTimecode(), INT32_MIN + 2);
  sample->release();
}

TEST(R3dReader, TeardownWaitsForEveryAcceptedDecode) {
  dbl::reset();
  edit([](dbl::Script& s) { s.finishAtOnce = false; });
  auto* reader = new R3DParser(*dbl::table());
  ASSERT_EQ(reader->open(L"/clips/A001.R3D"), kStatusOk);
  std::thread reading([&] {
    TRVSample* sample = nullptr;
    EXPECT_EQ(reader->read(0, &sample, 1), kStatusOk);
    sample->release();
  });
  dbl::waitSubmitted(4);
  dbl::finish(0);
  reading.join();
  // 1 to 3 still run in the layer: the release returns once they called back.
  std::thread releasing([&] { reader->release(); });
  for (uint32_t frame : {3u, 1u, 2u}) dbl::finish(frame);
  releasing.join();
  EXPECT_EQ(dbl::counters().finished, 4);
}

}  // namespace
}  // namespace vorlan::r3dreader
