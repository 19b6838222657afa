// The frame layer's cases: display order, skip-B, flush and reset, packing
// rules, the intra variant, slice ranges and the streams it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "mpeg2_streams.h"
#include "stream_builder.h"

namespace {

using namespace xdcam_decoder;
using mpeg2test::Bytes;
using mpeg2test::SlicePlan;
using mpeg2test::StreamBuilder;

std::unique_ptr<XDCAMDecoder> serialDecoder() {
  auto d = std::make_unique<XDCAMDecoder>();
  mpeg2SetSliceCallback(d.get(), nullptr, nullptr);
  return d;
}

const mpeg2test::StreamCase kSdOpen{"sd_open_gop", "720x576", "testsrc2", 13,
                                    {"-g", "12", "-bf", "2", "-flags", "+ildct+ilme", "-top", "1", "-b:v", "15M"},
                                    "yuv422p"};
const mpeg2test::StreamCase kSdClosedIpb{"sd_closed_ipb", "720x576", "testsrc2", 10,
                                         {"-g", "12", "-bf", "2", "-flags", "+cgop", "-sc_threshold", "1000000000",
                                          "-b:v", "15M"},
                                         "yuv420p"};

std::vector<Bytes> framesOf(const mpeg2test::StreamCase& c) {
  return mpeg2test::splitFrames(mpeg2test::readFile(mpeg2test::streamOf(c)));
}

int32_t pictureType(const Bytes& frame) {
  for (size_t i = 0; i + 5 < frame.size(); ++i)
    if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && frame[i + 3] == 0) return (frame[i + 5] >> 3) & 7;
  return 0;
}

struct OrderCase {
  const mpeg2test::StreamCase* stream;
};

class DisplayOrder : public testing::TestWithParam<OrderCase> {};

// The first call holds the I picture (1); every later frame and the flush
// give one picture each, and the pictures are FFmpeg's in its order.
TEST_P(DisplayOrder, FramesAndFlushGiveEveryPictureInDisplayOrder) {
  const auto& c = *GetParam().stream;
  const auto frames = framesOf(c);
  auto d = serialDecoder();
  ASSERT_TRUE(mpeg2InitDecoder(d.get(), frames[0].data(), uint32_t(frames[0].size())));
  std::vector<int32_t> results;
  for (const auto& f : frames) results.push_back(mpeg2DecodeFrame(d.get(), f.data(), uint32_t(f.size()), false));
  EXPECT_EQ(results.front(), 1);
  for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], 0) << i;
  EXPECT_EQ(mpeg2DecodeFrame(d.get(), nullptr, 0, false), 0);
  EXPECT_EQ(mpeg2DecodeFrame(d.get(), nullptr, 0, false), -1);
  const auto ours = mpeg2test::decodeAll(frames);
  const auto expected = mpeg2test::ffmpegPictures(mpeg2test::streamOf(c), c, false);
  ASSERT_EQ(ours.size(), frames.size());
  ASSERT_EQ(expected.size(), frames.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_GE(mpeg2test::psnrOf(ours[i], expected[i]).psnr[0], 45) << i;
}

INSTANTIATE_TEST_SUITE_P(Gops, DisplayOrder, testing::Values(OrderCase{&kSdOpen}, OrderCase{&kSdClosedIpb}));

TEST(FrameLayer, OpenGopCutAtItsSecondGopPredictsLeadingBFromTheIPicture) {
  const auto frames = framesOf(kSdOpen);
  // Coded order I P B B P B B P B B P | I B B: the second GOP starts at frame 11.
  size_t cut = 1;
  while (cut < frames.size() && pictureType(frames[cut]) != 1) ++cut;
  ASSERT_LT(cut + 2, frames.size());
  ASSERT_EQ(pictureType(frames[cut + 1]), 3);
  const std::vector<Bytes> tail(frames.begin() + long(cut), frames.end());
  const auto ours = mpeg2test::decodeAll(tail);
  const auto expected = mpeg2test::ffmpegPictures(mpeg2test::streamOf(kSdOpen), kSdOpen, false);
  ASSERT_EQ(ours.size(), tail.size());
  // Display positions 10 and 11 (the leading B pictures), then the I picture.
  for (size_t i = 0; i < ours.size(); ++i)
    EXPECT_GE(mpeg2test::psnrOf(ours[i], expected[expected.size() - ours.size() + i]).psnr[0], 20) << i;
}

TEST(FrameLayer, SkipBLeavesTheOutputAndFlushAfterResetFails) {
  const auto frames = framesOf(kSdOpen);
  auto d = serialDecoder();
  ASSERT_TRUE(mpeg2InitDecoder(d.get(), frames[0].data(), uint32_t(frames[0].size())));
  ASSERT_EQ(mpeg2DecodeFrame(d.get(), frames[0].data(), uint32_t(frames[0].size()), false), 1);
  ASSERT_EQ(mpeg2DecodeFrame(d.get(), frames[1].data(), uint32_t(frames[1].size()), false), 0);
  ASSERT_EQ(pictureType(frames[2]), 3);
  uint8_t* const before[3] = {d->output[0], d->output[1], d->output[2]};
  const Bytes held(d->output[0], d->output[0] + 720 * 576);
  EXPECT_EQ(mpeg2DecodeFrame(d.get(), frames[2].data(), uint32_t(frames[2].size()), true), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d->output[i], before[i]);
  EXPECT_EQ(0, std::memcmp(held.data(), d->output[0], held.size()));
  mpeg2ResetDecoder(d.get());
  EXPECT_EQ(mpeg2DecodeFrame(d.get(), nullptr, 0, false), -1);
  // After a reset the first frame must begin with a sequence or GOP header.
  EXPECT_EQ(mpeg2DecodeFrame(d.get(), frames[2].data(), uint32_t(frames[2].size()), false), 0);
  EXPECT_EQ(mpeg2DecodeFrame(d.get(), frames[0].data(), uint32_t(frames[0].size()), false), 1);
}

TEST(FrameLayer, ShortFramesAndEmptyStarts) {
  const auto frames = framesOf(kSdOpen);
  auto d = serialDecoder();
  ASSERT_TRUE(mpeg2InitDecoder(d.get(), frames[0].data(), uint32_t(frames[0].size())));
  for (uint32_t n = 1; n <= 15; ++n) EXPECT_EQ(mpeg2DecodeFrame(d.get(), frames[0].data(), n, false), -1) << n;
  const Bytes zeros(64, 0);
  EXPECT_EQ(mpeg2DecodeFrame(d.get(), zeros.data(), uint32_t(zeros.size()), false), -1);
  EXPECT_EQ(mpeg2DecodeFrame(d.get(), zeros.data(), 0, false), -1);
}

TEST(Packing, InterlacedFourTwoZeroRowsShareChromaByField) {
  StreamBuilder s;
  s.sequence(32, 32, 1, false);
  const Bytes header = s.bytes();
  auto d = serialDecoder();
  ASSERT_TRUE(mpeg2InitDecoder(d.get(), header.data(), uint32_t(header.size())));
  const int32_t cw = d->context.chromaWidth;
  for (int32_t row = 0; row < 16; ++row) {
    std::memset(d->sets[0][1] + row * cw, 100 + row, size_t(cw));
    std::memset(d->sets[0][2] + row * cw, 200 + row, size_t(cw));
  }
  for (int i = 0; i < 3; ++i) d->output[i] = d->sets[0][i];
  d->context.header.progressive_frame = 0;
  std::vector<uint8_t> rows(64 * 32);
  mpeg2OutputUYVY(d.get(), rows.data(), 64);
  const int32_t expected[8] = {0, 1, 0, 1, 2, 3, 2, 3};
  for (int32_t n = 0; n < 8; ++n) {
    EXPECT_EQ(rows[size_t(64 * n)], 100 + expected[n]) << n;
    EXPECT_EQ(rows[size_t(64 * n + 2)], 200 + expected[n]) << n;
  }
  d->context.header.progressive_frame = 1;
  mpeg2OutputUYVY(d.get(), rows.data(), 64);
  for (int32_t n = 0; n < 8; ++n) EXPECT_EQ(rows[size_t(64 * n)], 100 + n / 2) << n;
}

TEST(Packing, OddHeightsWriteExactlyTheirRows) {
  for (const int32_t height : {30, 31, 33, 570}) {
    StreamBuilder s;
    s.sequence(64, height, 1, false);
    const Bytes header = s.bytes();
    auto d = serialDecoder();
    ASSERT_TRUE(mpeg2InitDecoder(d.get(), header.data(), uint32_t(header.size())));
    for (int i = 0; i < 3; ++i) d->output[i] = d->sets[0][i];
    // Exactly vertical_size rows: the sanitizers see a write past them.
    std::vector<uint8_t> rows(size_t(128) * size_t(height));
    mpeg2OutputUYVY(d.get(), rows.data(), 128);
  }
}

std::unique_ptr<XDCAMDecoder> intraDecoder(const Bytes& first) {
  auto d = std::make_unique<XDCAMDecoder>();
  EXPECT_TRUE(mpeg2OpenIntraDecoder(d.get(), first.data(), uint32_t(first.size())));
  return d;
}

TEST(IntraVariant, FieldsDropTopLinesAndSwapPairs) {
  const auto frames = framesOf({"imx_small", "64x48", "testsrc2", 1, {"-g", "1", "-flags", "+ildct"}, "yuv422p"});
  auto d = intraDecoder(frames[0]);
  ASSERT_EQ(mpeg2DecodeIntraFrame(d.get(), frames[0].data(), uint32_t(frames[0].size())), 0);
  std::vector<uint8_t> full(128 * 48), cropped(128 * 16), swapped(128 * 48);
  mpeg2OutputFieldsUYVY(d.get(), full.data(), 48, 128, true);
  mpeg2OutputFieldsUYVY(d.get(), cropped.data(), 16, 128, true);
  mpeg2OutputFieldsUYVY(d.get(), swapped.data(), 48, 128, false);
  EXPECT_EQ(0, std::memcmp(cropped.data(), full.data() + 128 * 32, cropped.size()));
  EXPECT_EQ(0, std::memcmp(swapped.data(), full.data() + 128, 128));
  EXPECT_EQ(0, std::memcmp(swapped.data() + 128, full.data(), 128));
}

TEST(IntraVariant, PredictedPictureIsRefusedWithBuffersUnchanged) {
  const auto frames =
      framesOf({"small_ip", "64x48", "testsrc2", 2, {"-g", "12", "-bf", "0"}, "yuv422p"});
  ASSERT_EQ(pictureType(frames[1]), 2);
  auto d = intraDecoder(frames[0]);
  ASSERT_EQ(mpeg2DecodeIntraFrame(d.get(), frames[0].data(), uint32_t(frames[0].size())), 0);
  const Bytes before(d->sets[1][0], d->sets[1][0] + 3 * 64 * 48);
  EXPECT_EQ(mpeg2DecodeIntraFrame(d.get(), frames[1].data(), uint32_t(frames[1].size())), -1);
  EXPECT_EQ(0, std::memcmp(before.data(), d->sets[1][0], before.size()));
  EXPECT_EQ(mpeg2DecodeIntraFrame(d.get(), nullptr, 0), -1);
}

TEST(IntraVariant, FlatSliceDecodesToMidGrey) {
  StreamBuilder s;
  s.sequence(32, 16, 2, true);
  s.picture(1, 3, true);
  s.intraSlice(0, 2, 8);
  const Bytes frame = s.bytes();
  auto d = intraDecoder(frame);
  ASSERT_EQ(mpeg2DecodeIntraFrame(d.get(), frame.data(), uint32_t(frame.size())), 0);
  for (int i = 0; i < 32 * 16; ++i) ASSERT_EQ(d->sets[1][0][i], 128) << i;
  for (int i = 0; i < 16 * 16; ++i) ASSERT_EQ(d->sets[1][1][i], 128) << i;
}

// A damaged slice whose last code (an escape) reads its run and level out of
// the next slice's start code loses only itself: the next slice is found by
// its start code and decoded, serially, by the slice ranges and by the
// intra variant alike. Its DC differential of +8 gives its row 136.
TEST(DamagedSlice, TheNextSliceIsStillDecoded) {
  StreamBuilder s;
  s.sequence(32, 32, 2, false);
  s.gop(true);
  s.picture(1, 3, true);
  s.startCode(1);
  s.bits(8, 6);    // quantiser_scale_code, no extra slice information
  s.bits(3, 2);    // address increment 1, intra
  s.bits(0x4, 3);  // dct_dc_size 0
  s.bits(0x1, 6);  // escape: its 18 bits of run and level come from the start code below
  s.intraSlice(1, 2, 8, 8);
  const Bytes frame = s.bytes();
  for (const int mode : {0, 1, 2}) {  // serial, ranged, intra variant
    SCOPED_TRACE(mode);
    auto d = std::make_unique<XDCAMDecoder>();
    if (mode == 2) {
      ASSERT_TRUE(mpeg2OpenIntraDecoder(d.get(), frame.data(), uint32_t(frame.size())));
      ASSERT_EQ(mpeg2DecodeIntraFrame(d.get(), frame.data(), uint32_t(frame.size())), 0);
    } else {
      SharedSliceRanges shared;
      mpeg2SetSliceCallback(d.get(), &shared, mode == 1 ? mpeg2test::sharedRangesInline : nullptr);
      ASSERT_TRUE(mpeg2InitDecoder(d.get(), frame.data(), uint32_t(frame.size())));
      ASSERT_EQ(mpeg2DecodeFrame(d.get(), frame.data(), uint32_t(frame.size()), false), 1);
      ASSERT_EQ(mpeg2DecodeFrame(d.get(), nullptr, 0, false), 0);
    }
    std::vector<uint8_t> rows(64 * 32);
    if (mode == 2) {
      mpeg2OutputFieldsUYVY(d.get(), rows.data(), 32, 64, true);
    } else {
      mpeg2OutputUYVY(d.get(), rows.data(), 64);
    }
    for (int32_t line = 16; line < 32; ++line)
      for (int32_t x = 1; x < 64; x += 2) ASSERT_EQ(rows[size_t(64 * line + x)], 136) << line << " " << x;
  }
}

// A coded frame of two field pictures, top then bottom: each field goes to
// its own lines of one picture. DC differentials of +8 and -8 (at 8-bit DC
// precision) give the fields 128 + 8 and 128 - 8 everywhere.
TEST(FieldPictures, BothFieldsOfACodedFrameFillAlternateLines) {
  StreamBuilder s;
  s.sequence(32, 32, 2, false);
  s.gop(true);
  s.picture(1, 1, false);
  s.intraSlice(0, 2, 8, 8);
  s.picture(1, 2, false);
  s.intraSlice(0, 2, 8, -8);
  const Bytes frame = s.bytes();
  for (const bool intra : {false, true}) {
    auto d = std::make_unique<XDCAMDecoder>();
    if (intra) {
      ASSERT_TRUE(mpeg2OpenIntraDecoder(d.get(), frame.data(), uint32_t(frame.size())));
      ASSERT_EQ(mpeg2DecodeIntraFrame(d.get(), frame.data(), uint32_t(frame.size())), 0);
    } else {
      mpeg2SetSliceCallback(d.get(), nullptr, nullptr);
      ASSERT_TRUE(mpeg2InitDecoder(d.get(), frame.data(), uint32_t(frame.size())));
      ASSERT_EQ(mpeg2DecodeFrame(d.get(), frame.data(), uint32_t(frame.size()), false), 1);
      ASSERT_EQ(mpeg2DecodeFrame(d.get(), nullptr, 0, false), 0);
    }
    std::vector<uint8_t> rows(64 * 32);
    if (intra) {
      mpeg2OutputFieldsUYVY(d.get(), rows.data(), 32, 64, true);
    } else {
      mpeg2OutputUYVY(d.get(), rows.data(), 64);
    }
    for (int32_t line = 0; line < 32; ++line) {
      EXPECT_EQ(rows[size_t(64 * line + 1)], line % 2 == 0 ? 136 : 120) << line;
      EXPECT_EQ(rows[size_t(64 * line + 63)], line % 2 == 0 ? 136 : 120) << line;
      EXPECT_EQ(rows[size_t(64 * line)], 128) << line;
    }
  }
}

// An I frame picture of 32 x 32 4:2:2, two slices of two flat macroblocks.
Bytes goodFrame() {
  StreamBuilder s;
  s.sequence(32, 32, 2, false);
  s.gop(true);
  s.picture(1, 3, true);
  s.intraSlice(0, 2, 8);
  s.intraSlice(1, 2, 8);
  return s.bytes();
}

struct RowPackingCase {
  const char* name;
  std::vector<SlicePlan> slices;  // of a B picture, 32 x 32, after an I picture
  bool packedByWorkers;
};

class RowPacking : public testing::TestWithParam<RowPackingCase> {};

// The workers pack the B picture into the target as they decode its slices
// when each macroblock row is one slice; otherwise (a slice running on into
// the next row, more slices than rows) mpeg2OutputUYVY packs it. Either
// way the target ends up with the packing of the decoded planes.
TEST_P(RowPacking, TargetHoldsThePackedPlanes) {
  const Bytes first = goodFrame();
  StreamBuilder b;
  b.picture(3, 3, true);
  for (const SlicePlan& slice : GetParam().slices) b.intraSlice(slice.row, slice.macroblocks, 8, slice.lumaDc);
  const Bytes second = b.bytes();
  auto d = std::make_unique<XDCAMDecoder>();
  SharedSliceRanges shared;
  mpeg2SetSliceCallback(d.get(), &shared, mpeg2test::sharedRangesInline);
  ASSERT_TRUE(mpeg2InitDecoder(d.get(), first.data(), uint32_t(first.size())));
  std::vector<uint8_t> target(64 * 32, 0xEE), planes(64 * 32);
  mpeg2SetOutputTarget(d.get(), target.data(), 64);
  ASSERT_EQ(mpeg2DecodeFrame(d.get(), first.data(), uint32_t(first.size()), false), 1);
  ASSERT_EQ(mpeg2DecodeFrame(d.get(), second.data(), uint32_t(second.size()), false), 0);
  mpeg2OutputUYVY(d.get(), planes.data(), 64);
  EXPECT_EQ(mpeg2OutputInTarget(d.get()), GetParam().packedByWorkers);
  EXPECT_EQ(target == planes, GetParam().packedByWorkers);
  mpeg2OutputUYVY(d.get(), target.data(), 64);
  EXPECT_TRUE(target == planes);
  EXPECT_EQ(planes[1], 136);
}

const RowPackingCase kRowPacking[] = {
    {"one_slice_a_row", {{0, 2, 8}, {1, 2, -8}}, true},
    {"slice_on_into_the_next_row", {{0, 4, 8}, {1, 2, -8}}, false},
    {"more_slices_than_rows", {{0, 2, 8}, {1, 2, -8}, {1, 2, 4}}, false},
};

INSTANTIATE_TEST_SUITE_P(Slices, RowPacking, testing::ValuesIn(kRowPacking),
                         [](const testing::TestParamInfo<RowPackingCase>& info) {
                           return std::string(info.param.name);
                         });

// The slices one range each, the last slice first: a range running on
// into the next slice's macroblocks would overwrite what that slice wrote.
void slicesLastFirst(void*, XDCAMDecoder* d) {
  for (int32_t i = d->sliceCount - 1; i >= 0; --i) mpeg2DecodeSliceRange(d, i, i + 1);
}

struct OverlapCase {
  const char* name;
  std::vector<SlicePlan> slices;  // of a B picture, 32 x 48, after an I picture
  uint8_t secondRowLuma;          // of the serial decode, at the start of macroblock row 1
};

class SliceOverlap : public testing::TestWithParam<OverlapCase> {};

// Whatever order the ranges take the slices in, no two write the same
// macroblock and the picture is the serial one: a slice running on into
// the next slice, or two slices starting at one macroblock, send the
// picture to the serial decode, where each slice overwrites the ones
// before it.
TEST_P(SliceOverlap, RangesInAnyOrderGiveTheSerialPicture) {
  const Bytes serial = mpeg2test::decodedBPicture(GetParam().slices, nullptr);
  ASSERT_EQ(serial.size(), 64u * 48);
  EXPECT_EQ(serial[64 * 16 + 1], GetParam().secondRowLuma);
  EXPECT_TRUE(mpeg2test::decodedBPicture(GetParam().slices, slicesLastFirst) == serial);
}

const OverlapCase kOverlaps[] = {
    {"one_slice_a_row", {{0, 2, 8}, {1, 2, -8}, {2, 2, 4}}, 120},
    {"slice_on_into_the_next_slice", {{0, 3, 8}, {1, 2, -8}, {2, 2, 4}}, 120},
    {"two_slices_at_one_place", {{0, 2, 8}, {1, 2, -8}, {1, 2, 12}}, 140},
    {"slices_out_of_order", {{1, 2, -8}, {0, 4, 8}}, 136},
};

INSTANTIATE_TEST_SUITE_P(Slices, SliceOverlap, testing::ValuesIn(kOverlaps),
                         [](const testing::TestParamInfo<OverlapCase>& info) { return std::string(info.param.name); });

// Streams that must give a status without decoding past their buffers.
struct HostileCase {
  const char* name;
  Bytes (*make)();
  bool opens;
  int32_t result;  // of mpeg2DecodeFrame on the stream, after a first good frame when it opens
};

Bytes headerOnly(int32_t chroma, int32_t width = 32) {
  StreamBuilder s;
  s.sequence(width, 32, chroma, false);
  return s.bytes();
}

const HostileCase kHostile[] = {
    {"chroma_444", [] { return headerOnly(3); }, false, 0},
    {"no_sequence_extension", [] { return headerOnly(0); }, false, 0},
    {"size_zero", [] { return headerOnly(2, 0); }, false, 0},
    {"d_picture",
     [] {
       StreamBuilder s;
       s.gop(false);
       s.picture(4, 3, true);
       s.intraSlice(0, 2, 8);
       return s.bytes();
     },
     true, -1},
    // An intra picture with concealment vectors reads them with its
    // forward f_codes, which must then lie in 1 to 9.
    {"concealment_vectors_with_f_code_0",
     [] {
       StreamBuilder s;
       s.gop(false);
       s.picture(1, 3, true, 0);
       s.intraSlice(0, 2, 8);
       return s.bytes();
     },
     true, -1},
    {"later_sequence_changes_size",
     [] {
       StreamBuilder s;
       s.sequence(48, 32, 2, false);
       s.picture(1, 3, true);
       s.intraSlice(0, 3, 8);
       return s.bytes();
     },
     true, -1},
    {"later_sequence_changes_chroma",
     [] {
       StreamBuilder s;
       s.sequence(32, 32, 1, false);
       s.picture(1, 3, true);
       s.intraSlice(0, 2, 6);
       return s.bytes();
     },
     true, -1},
    {"slice_rows_past_the_picture",
     [] {
       StreamBuilder s;
       s.gop(false);
       s.picture(1, 3, true);
       s.intraSlice(40, 2, 8);
       s.intraSlice(0, 9, 8);
       return s.bytes();
     },
     true, 0},
    {"more_than_175_slices",
     [] {
       StreamBuilder s;
       s.gop(false);
       s.picture(1, 3, true);
       for (int i = 0; i < 180; ++i) s.intraSlice(0, 1, 8);
       return s.bytes();
     },
     true, 0},
    {"run_past_64",
     [] {
       StreamBuilder s;
       s.gop(false);
       s.picture(1, 3, true);
       s.startCode(1);
       s.bits(8, 6);           // quantiser_scale_code, no extra slice information
       s.bits(3, 2);           // address increment 1, intra
       s.bits(0x4, 3);         // dct_dc_size 0
       s.bits(0x1, 6);         // escape
       s.bits(63, 6);          // run 63: past the 64th coefficient
       s.bits(1, 12);
       return s.bytes();
     },
     true, 0},
    {"escape_level_zero",
     [] {
       StreamBuilder s;
       s.gop(false);
       s.picture(1, 3, true);
       s.startCode(1);
       s.bits(8, 6);
       s.bits(3, 2);
       s.bits(0x4, 3);
       s.bits(0x1, 6);
       s.bits(0, 6);
       s.bits(0, 12);          // level 0 is forbidden
       return s.bytes();
     },
     true, 0},
    {"truncated",
     [] {
       Bytes b = goodFrame();
       b.resize(b.size() - 9);
       return b;
     },
     true, 0},
};

class Hostile : public testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, GivesAStatusWithinItsBuffers) {
  const HostileCase& c = GetParam();
  const Bytes stream = c.make();
  for (const bool ranged : {false, true}) {
    auto d = std::make_unique<XDCAMDecoder>();
    SharedSliceRanges shared;
    mpeg2SetSliceCallback(d.get(), &shared, ranged ? mpeg2test::sharedRangesInline : nullptr);
    if (!c.opens) {
      EXPECT_FALSE(mpeg2InitDecoder(d.get(), stream.data(), uint32_t(stream.size())));
      EXPECT_EQ(d->context.frames[0].storage, nullptr);
      EXPECT_FALSE(mpeg2OpenIntraDecoder(d.get(), stream.data(), uint32_t(stream.size())));
      continue;
    }
    const Bytes good = goodFrame();
    ASSERT_TRUE(mpeg2InitDecoder(d.get(), good.data(), uint32_t(good.size())));
    // Exactly vertical_size rows for the workers' packing and the output's.
    const int32_t rowBytes = 2 * d->context.codedWidth;
    std::vector<uint8_t> target(size_t(rowBytes) * size_t(d->verticalSize));
    mpeg2SetOutputTarget(d.get(), target.data(), rowBytes);
    ASSERT_EQ(mpeg2DecodeFrame(d.get(), good.data(), uint32_t(good.size()), false), 1);
    const int32_t result = mpeg2DecodeFrame(d.get(), stream.data(), uint32_t(stream.size()), false);
    if (result == 0) mpeg2OutputUYVY(d.get(), target.data(), rowBytes);
    // 175 slices fill the table: with ranges the picture is refused.
    const int32_t expected = ranged && std::string(c.name) == "more_than_175_slices" ? -1 : c.result;
    EXPECT_EQ(result, expected) << (ranged ? "ranged" : "serial");
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, Hostile, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

}  // namespace
