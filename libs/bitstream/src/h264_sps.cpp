#include "vorlan/bitstream/h264_sps.h"

#include "golomb_reader.h"

namespace vorlan::bitstream {

namespace {

// The profiles whose sequence parameter set carries chroma_format_idc and
// the bit depths: the High profiles (and the old High 4:4:4, 144), the
// 4:4:4 ones (244 Predictive, 44 CAVLC intra) and the scalable, multiview
// and depth extensions.
bool hasChromaFormat(uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 144: case 244: case 44:
    case 83: case 86: case 118: case 128: case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

}  // namespace

int32_t h264SpsIsInterlaced(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length == 0) return 0;
  NalBitReader r;
  nalBitReaderInit(&r, data, length);
  int32_t shifts = 0;
  while ((r.window & 0xFFFFFF1Fu) != 0x00000107u) {
    if (shifts == 256) return 0;
    ++shifts;
    r.bitCount -= 8;
    r.window <<= 8;
    nalBitReaderRefill(&r);
  }
  r.bitCount = 0;
  r.window = 0;
  nalBitReaderRefill(&r);

  GolombReader s(r);
  const uint32_t profile = s.bits(8);
  s.bits(8);  // constraint flags and reserved bits
  s.bits(8);  // level_idc
  s.ue();     // seq_parameter_set_id
  if (hasChromaFormat(profile)) {
    if (s.ue() == 3) s.bits(1);  // separate_colour_plane_flag
    s.ue();                      // bit_depth_luma_minus8
    s.ue();                      // bit_depth_chroma_minus8
    s.bits(1);                   // qpprime_y_zero_transform_bypass_flag
    if (s.bits(1)) {             // seq_scaling_matrix_present_flag
      for (int32_t i = 0; i < 8 && !s.failed(); ++i) {
        if (s.bits(1)) s.scalingList(i < 6 ? 16 : 64);
      }
    }
  }
  s.ue();  // log2_max_frame_num_minus4
  const uint32_t pocType = s.ue();
  if (pocType == 0) {
    s.ue();
  } else if (pocType == 1) {
    s.bits(1);
    s.se();
    s.se();
    const uint32_t cycle = s.ue();
    for (uint32_t i = 0; i < cycle && !s.failed(); ++i) s.se();
  }
  s.ue();    // max_num_ref_frames
  s.bits(1); // gaps_in_frame_num_value_allowed_flag
  s.ue();    // pic_width_in_mbs_minus1
  s.ue();    // pic_height_in_map_units_minus1
  if (s.failed()) return 0;
  const uint32_t frameMbsOnly = s.bits(1);
  if (s.failed()) return 0;
  return frameMbsOnly == 0 ? 1 : 0;
}

uint32_t h264SpsProfile(const uint8_t* data, size_t length) {
  if (data == nullptr) return 0;
  for (size_t i = 0; i + 4 < length; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 7) return data[i + 4];
  return 0;
}

bool h264ProfileCodesBeyond8Bit420(uint32_t profile) {
  return profile == 110 || profile == 122 || profile == 144 || profile == 244;
}

}  // namespace vorlan::bitstream
