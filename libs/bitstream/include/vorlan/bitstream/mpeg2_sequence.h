#pragma once
// The MPEG-2 video sequence header with its extensions, and the set-up of a
// decoding context (geometry and frame buffers) from a coded frame.
#include <cstdint>
#include <memory>

#include "vorlan/bitstream/bit_reader.h"

namespace vorlan::bitstream {

struct Mpeg2SequenceHeader {
  int32_t valid = 0;
  int32_t horizontal_size = 0;
  int32_t vertical_size = 0;
  int32_t aspect_ratio_information = 0;
  int32_t frame_rate_code = 0;
  int32_t bit_rate_value = 0;
  int32_t vbv_buffer_size_value = 0;
  int32_t constrained_parameters_flag = 0;
  int32_t load_intra_quantiser_matrix = 0;
  int32_t intraMatrix[64] = {};
  int32_t load_non_intra_quantiser_matrix = 0;
  int32_t nonIntraMatrix[64] = {};
  int32_t chromaIntraMatrix[64] = {};
  int32_t chromaNonIntraMatrix[64] = {};
  int32_t displayExtensionPresent = 0;
  int32_t profile_and_level_indication = 0;
  int32_t progressive_sequence = 0;
  int32_t chroma_format = 0;
  int32_t horizontal_size_extension = 0;
  int32_t vertical_size_extension = 0;
  int32_t bit_rate_extension = 0;
  int32_t vbv_buffer_size_extension = 0;
  int32_t low_delay = 0;
  int32_t frame_rate_extension_n = 0;
  int32_t frame_rate_extension_d = 0;
  double frameRate = 0;
  int32_t video_format = 0;
  int32_t colour_description = 0;
  int32_t colour_primaries = 0;
  int32_t transfer_characteristics = 0;
  int32_t matrix_coefficients = 0;
  int32_t display_horizontal_size = 0;
  int32_t display_vertical_size = 0;
  int32_t load_chroma_intra_quantiser_matrix = 0;
  int32_t load_chroma_non_intra_quantiser_matrix = 0;
  // Set by a picture coding extension (the headers of a picture).
  int32_t pictureCodingExtensionPresent = 0;
  int32_t f_code[2][2] = {};
  int32_t intra_dc_precision = 0;
  int32_t picture_structure = 0;
  int32_t top_field_first = 0;
  int32_t frame_pred_frame_dct = 0;
  int32_t concealment_motion_vectors = 0;
  int32_t q_scale_type = 0;
  int32_t intra_vlc_format = 0;
  int32_t alternate_scan = 0;
  int32_t repeat_first_field = 0;
  int32_t chroma_420_type = 0;
  int32_t progressive_frame = 0;
  int32_t composite_display_flag = 0;
};

// One frame buffer: its allocation and three plane pointers (Y, Cb, Cr) at
// 32-byte aligned addresses inside it.
struct Mpeg2FrameBuffer {
  std::unique_ptr<uint8_t[]> storage;
  uint8_t* planes[3] = {};
};

struct Mpeg2DecodeContext {
  BitReader reader;
  Mpeg2SequenceHeader header;
  int32_t mbWidth = 0;
  int32_t mbHeight = 0;
  int32_t codedWidth = 0;
  int32_t codedHeight = 0;
  int32_t chromaWidth = 0;
  int32_t chromaHeight = 0;
  int32_t blocksPerMacroblock = 0;
  int32_t initialised = 0;
  Mpeg2FrameBuffer frames[3];
  // For 1440-wide pictures: the 1920-wide output.
  Mpeg2FrameBuffer wideFrame;
};

// The scan order: entry k is the natural position of the k-th coded value.
extern const uint8_t kMpeg2ZigZag[64];
extern const uint8_t kMpeg2DefaultIntraMatrix[64];

// The reader stands after a sequence header start code.
void mpeg2ParseSequenceHeader(BitReader* reader, Mpeg2SequenceHeader* header);
void mpeg2ParseExtensions(BitReader* reader, Mpeg2SequenceHeader* header);
// False when the data holds no sequence header; the context owns the
// buffers it allocates.
bool mpeg2InitDecoder(Mpeg2DecodeContext* context, const uint8_t* data, uint32_t length);

}  // namespace vorlan::bitstream
