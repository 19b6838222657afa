// The H.264 NAL scans: hand-made units, and libx264 streams that FFmpeg's
// h264_mp4toannexb filter turned into start-code form.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "vorlan/bitstream/h264_picture_size.h"
#include "vorlan/bitstream/h264_sps.h"
#include "vorlan/bitstream/nal_scans.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::bitstream {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(NalScans, HandMadeUnits) {
  const Bytes idr = {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E,
                     0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88, 0x84};
  EXPECT_TRUE(containsIdrSlice(idr.data(), uint32_t(idr.size())));
  EXPECT_EQ(countSliceUnits(idr.data(), uint32_t(idr.size())), 1);
  const Bytes slice = {0, 0, 1, 0x41, 0x9A, 0x02};
  EXPECT_FALSE(containsIdrSlice(slice.data(), uint32_t(slice.size())));
  EXPECT_EQ(countSliceUnits(slice.data(), uint32_t(slice.size())), 1);
  const Bytes fields = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0, 0, 0, 1, 0x41, 0x9B, 0x04};
  EXPECT_EQ(countSliceUnits(fields.data(), uint32_t(fields.size())), 2);
  // The window reads bytes with emulation-prevention bytes dropped: 00 00 03 01
  // right behind a start code reads as one more start code there.
  const Bytes escaped = {0, 0, 1, 0x41, 0x00, 0x00, 0x03, 0x01, 0x65, 0, 0, 1, 0x01, 0x20};
  EXPECT_EQ(countSliceUnits(escaped.data(), uint32_t(escaped.size())), 3);
  EXPECT_FALSE(containsIdrSlice(nullptr, 0));
  EXPECT_EQ(countSliceUnits(nullptr, 0), 0);
}

TEST(NalScans, ConfigurationRecords) {
  Bytes record = {1, 0x64, 0, 0x1F, 0xFF, 0xE1, 0, 25};
  for (int i = 0; i < 25; ++i) record.push_back(uint8_t(0x67 + i));
  record.insert(record.end(), {1, 0, 4, 0x68, 0xEE, 0x3C, 0x80});
  Bytes out;
  EXPECT_TRUE(avccToAnnexB(record.data(), uint32_t(record.size()), out));
  EXPECT_EQ(out.size(), 37u);
  Bytes none;
  record[0] = 0;
  EXPECT_FALSE(avccToAnnexB(record.data(), uint32_t(record.size()), none));
  EXPECT_TRUE(none.empty());
  record[0] = 1;
  Bytes cut;
  EXPECT_TRUE(avccToAnnexB(record.data(), 20, cut) || cut.empty());  // a set past the end stops the conversion
  EXPECT_LE(cut.size(), 37u);
}

Bytes readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(NalScans, AgreeWithFFmpegOnLibx264Streams) {
  for (const std::string slices : {"1", "4"}) {
    const auto mp4 = test::fixture({"nal_scans_" + slices + ".mp4",
                                    {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "12", "-c:v",
                                     "libx264", "-g", "6", "-x264-params", "slices=" + slices}});
    test::TempDir dir;
    const auto annexB = dir.path() / "annexb.h264";
    ASSERT_EQ(test::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", mp4.string(), "-c:v", "copy", "-bsf:v",
                                                   "h264_mp4toannexb", "-f", "h264", annexB.string()})
                  .rawStatus,
              0);
    // Packet sizes and key flags as ffprobe reads the MP4.
    const auto probe = test::runProgram(
        "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "packet=flags", "-of", "csv=p=0", mp4.string()});
    std::vector<bool> keys;
    for (size_t at = 0; at < probe.out.size();) {
      const size_t end = probe.out.find('\n', at);
      keys.push_back(probe.out[at] == 'K');
      at = end == std::string::npos ? probe.out.size() : end + 1;
    }
    const Bytes stream = readFile(annexB);
    // One slice unit per picture and slice; the key frames are IDR pictures.
    EXPECT_TRUE(containsIdrSlice(stream.data(), uint32_t(stream.size())));
    EXPECT_EQ(countSliceUnits(stream.data(), uint32_t(stream.size())), int32_t(keys.size()) * std::stoi(slices));
  }
}

// Bits written most significant first, with Exp-Golomb codes.
struct BitWriter {
  Bytes bytes;
  int32_t count = 0;
  void put(uint64_t value, int32_t bits) {
    for (int32_t i = bits - 1; i >= 0; --i, ++count) {
      if (count % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() = static_cast<uint8_t>(bytes.back() | (0x80 >> (count % 8)));
    }
  }
  void ue(uint64_t value) {
    int32_t length = 0;
    while ((value + 1) >> length) ++length;
    put(0, length - 1);
    put(value + 1, length);
  }
  void se(int64_t value) { ue(value > 0 ? 2 * uint64_t(value) - 1 : 2 * uint64_t(-value)); }
};

// A High profile sequence parameter set whose first scaling list steps by
// delta, the rest of it all one bits.
Bytes spsWithScalingStep(int64_t delta) {
  BitWriter w;
  w.put(0x67, 8);
  w.put(100, 8);  // profile_idc
  w.put(0, 8);
  w.put(40, 8);
  w.ue(0);     // seq_parameter_set_id
  w.ue(1);     // chroma_format_idc
  w.ue(0);     // bit depths
  w.ue(0);
  w.put(0, 1);  // qpprime_y_zero_transform_bypass_flag
  w.put(1, 1);  // seq_scaling_matrix_present_flag
  w.put(1, 1);  // the first list is present
  w.se(delta);
  for (int32_t i = 0; i < 40; ++i) w.put(0xFF, 8);
  return w.bytes;
}

// Steps beyond any valid scaling list's, read without overflow: the
// interlace test answers, and the picture size is left to the decoder.
TEST(H264ParameterSets, ScalingStepsOfAnySizeAreReadWithoutOverflow) {
  for (const int64_t delta : {int64_t{2000000000}, int64_t{-2000000000}, int64_t{2147483647}, int64_t{-128}}) {
    SCOPED_TRACE(delta);
    const Bytes sps = spsWithScalingStep(delta);
    Bytes annexB = {0, 0, 0, 1};
    annexB.insert(annexB.end(), sps.begin(), sps.end());
    const int32_t interlaced = h264SpsIsInterlaced(annexB.data(), uint32_t(annexB.size()));
    EXPECT_TRUE(interlaced == 0 || interlaced == 1);
    // An avcC record of that set and one picture parameter set, and an IDR.
    Bytes record = {1, 100, 0, 40, 0xFF, 0xE1, uint8_t(sps.size() >> 8), uint8_t(sps.size())};
    record.insert(record.end(), sps.begin(), sps.end());
    record.insert(record.end(), {1, 0, 2, 0x68, 0xCE});
    const Bytes sample = {0, 0, 0, 3, 0x65, 0x88, 0x84};
    EXPECT_FALSE(h264ProgressivePictureSize(record.data(), uint32_t(record.size()), sample.data(),
                                            uint32_t(sample.size())));
  }
}

// A progressive 64 x 64 High profile sequence whose luma and chroma
// bit_depth_*_minus8 are both depthMinus8.
Bytes spsWithBitDepth(uint64_t depthMinus8) {
  BitWriter w;
  w.put(0x67, 8);
  w.put(100, 8);  // profile_idc
  w.put(0, 8);
  w.put(30, 8);
  w.ue(0);  // seq_parameter_set_id
  w.ue(1);  // chroma_format_idc
  w.ue(depthMinus8);
  w.ue(depthMinus8);
  w.put(0, 2);  // qpprime_y_zero_transform_bypass_flag, seq_scaling_matrix_present_flag
  w.ue(0);      // log2_max_frame_num_minus4
  w.ue(2);      // pic_order_cnt_type
  w.ue(1);      // max_num_ref_frames
  w.put(0, 1);  // gaps_in_frame_num_value_allowed_flag
  w.ue(3);      // pic_width_in_mbs_minus1
  w.ue(3);      // pic_height_in_map_units_minus1
  w.put(0b1100, 4);  // frame_mbs_only_flag, direct_8x8_inference_flag, no cropping, no VUI
  w.put(1, 1);       // rbsp_stop_one_bit
  return w.bytes;
}

// Depths beyond 10 bits leave the size to the decoder, also those whose
// coded value would wrap round to a small depth.
TEST(H264ParameterSets, OnlyDepthsOfEightToTenBitsGiveASize) {
  const struct {
    uint64_t depthMinus8;
    bool sized;
  } cases[] = {{0, true}, {2, true}, {3, false}, {0xFFFFFFF8u, false}, {0xFFFFFFFAu, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depthMinus8);
    const Bytes sps = spsWithBitDepth(c.depthMinus8);
    Bytes record = {1, 100, 0, 30, 0xFF, 0xE1, uint8_t(sps.size() >> 8), uint8_t(sps.size())};
    record.insert(record.end(), sps.begin(), sps.end());
    record.insert(record.end(), {1, 0, 2, 0x68, 0xCE});
    const Bytes sample = {0, 0, 0, 3, 0x65, 0x88, 0x84};
    const auto size =
        h264ProgressivePictureSize(record.data(), uint32_t(record.size()), sample.data(), uint32_t(sample.size()));
    EXPECT_EQ(size.has_value(), c.sized);
    if (size && c.sized) {
      EXPECT_EQ(size->width, 64);
      EXPECT_EQ(size->height, 64);
    }
  }
}

}  // namespace
}  // namespace vorlan::bitstream
