#include "vorlan/bitstream/h264_picture_size.h"

#include <algorithm>
#include <vector>

#include "golomb_reader.h"
#include "vorlan/bitstream/avc_config.h"
#include "vorlan/bitstream/picture_limits.h"

namespace vorlan::bitstream {

namespace {

constexpr uint8_t kSliceNonIdr = 1, kSliceIdr = 5, kSps = 7, kPps = 8;

// The record's sets when it is of version 1 and every set holds at least a
// header byte and one of payload.
std::optional<AvcParameterSets> readAvcConfig(const uint8_t* p, uint32_t length) {
  if (p == nullptr || length < 7 || p[0] != 1) return std::nullopt;
  std::optional<AvcParameterSets> sets = readAvcParameterSets(p, length);
  if (!sets) return std::nullopt;
  for (const std::vector<NalSpan>* list : {&sets->sps, &sets->pps})
    for (const NalSpan& set : *list)
      if (set.length < 2) return std::nullopt;
  return sets;
}

// A reader over a NAL unit's payload, past its header byte.
struct PayloadReader {
  NalBitReader bits;
  GolombReader golomb;
  explicit PayloadReader(NalSpan nal) : golomb(bits) { nalBitReaderInit(&bits, nal.data + 1, nal.length - 1); }
};

// What the size depends on in a sequence parameter set.
struct Sequence {
  uint32_t id = 0;
  int32_t width = 0, height = 0;
};

bool hasChromaFields(uint32_t profile) {
  for (const uint32_t p : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u})
    if (profile == p) return true;
  return false;
}

bool knownProfile(uint32_t profile) {
  for (const uint32_t p : {66u, 77u, 88u, 100u, 110u, 122u, 244u})
    if (profile == p) return true;
  return false;
}

// Reads past hypothetical reference decoder parameters; false when they
// are out of range.
bool skipHrd(GolombReader& s) {
  const uint32_t cpbCount = s.ue() + 1;
  if (cpbCount > 32) return false;
  s.bits(8);  // bit_rate_scale, cpb_size_scale
  for (uint32_t i = 0; i < cpbCount && !s.failed(); ++i) {
    s.ue();
    s.ue();
    s.bits(1);
  }
  s.bits(20);  // the four delay and length fields
  return true;
}

// The sequence when its pictures are progressive frames no picture timing
// can flag as fields, with the decoder's cropping known.
std::optional<Sequence> readSequence(NalSpan nal) {
  if ((nal.data[0] & 0x1F) != kSps) return std::nullopt;
  PayloadReader reader(nal);
  GolombReader& s = reader.golomb;
  const uint32_t profile = s.bits(8);
  s.bits(16);  // constraint flags, level_idc
  Sequence sequence;
  sequence.id = s.ue();
  uint32_t chroma = 1, lumaDepth = 8, chromaDepth = 8;
  if (hasChromaFields(profile)) {
    chroma = s.ue();
    if (chroma == 3 && s.bits(1) != 0) return std::nullopt;  // separate colour planes
    // Kept to a byte before the 8 is added: a coded value near 2^32 would
    // otherwise wrap round to a small depth.
    lumaDepth = std::min<uint32_t>(s.ue(), 255) + 8;
    chromaDepth = std::min<uint32_t>(s.ue(), 255) + 8;
    s.bits(1);  // qpprime_y_zero_transform_bypass_flag
    if (s.bits(1) != 0) {
      for (int32_t i = 0; i < (chroma != 3 ? 8 : 12) && !s.failed(); ++i)
        if (s.bits(1) != 0) s.scalingList(i < 6 ? 16 : 64);
    }
  }
  if (s.scaleOutOfRange() || !knownProfile(profile) || sequence.id >= 32 || (chroma != 1 && chroma != 2) || lumaDepth > 10 ||
      chromaDepth != lumaDepth)
    return std::nullopt;
  if (s.ue() > 12) return std::nullopt;  // log2_max_frame_num_minus4
  const uint32_t pocType = s.ue();
  if (pocType == 0) {
    if (s.ue() > 12) return std::nullopt;
  } else if (pocType == 1) {
    s.bits(1);
    s.se();
    s.se();
    const uint32_t cycle = s.ue();
    if (cycle > 255) return std::nullopt;
    for (uint32_t i = 0; i < cycle && !s.failed(); ++i) s.se();
  } else if (pocType != 2) {
    return std::nullopt;
  }
  if (s.ue() > 16) return std::nullopt;  // max_num_ref_frames
  s.bits(1);                             // gaps_in_frame_num_value_allowed_flag
  const uint32_t widthMbs = s.ue() + 1, heightMapUnits = s.ue() + 1;
  if (s.bits(1) == 0) return std::nullopt;  // frame_mbs_only_flag: fields or MBAFF frames
  s.bits(1);                                // direct_8x8_inference_flag
  uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (s.bits(1) != 0) {
    cropLeft = s.ue();
    cropRight = s.ue();
    cropTop = s.ue();
    cropBottom = s.ue();
  }
  if (s.bits(1) != 0) {  // vui_parameters_present_flag
    if (s.bits(1) != 0 && s.bits(8) == 255) s.bits(32);  // aspect ratio, extended SAR
    if (s.bits(1) != 0) s.bits(1);                        // overscan
    if (s.bits(1) != 0) {                                 // video signal type
      s.bits(4);
      if (s.bits(1) != 0) s.bits(24);  // colour description
    }
    if (s.bits(1) != 0) {  // chroma location
      s.ue();
      s.ue();
    }
    if (s.bits(1) != 0) {  // timing info
      s.bits(32);
      s.bits(32);
      s.bits(1);
    }
    const bool nalHrd = s.bits(1) != 0;
    if (nalHrd && !skipHrd(s)) return std::nullopt;
    const bool vclHrd = s.bits(1) != 0;
    if (vclHrd && !skipHrd(s)) return std::nullopt;
    if (nalHrd || vclHrd) s.bits(1);  // low_delay_hrd_flag
    if (s.bits(1) != 0) return std::nullopt;  // pic_struct_present_flag
  }
  if (s.failed() || widthMbs > kMaxPictureSide / 16 || heightMapUnits > kMaxPictureSide / 16) return std::nullopt;
  // The decoder's crop units, and its refusal of crops that leave nothing.
  const uint32_t stepX = 2, stepY = chroma == 1 ? 2 : 1;
  const uint32_t width = 16 * widthMbs, height = 16 * heightMapUnits;
  // A left crop the decoder may shorten to keep its rows aligned.
  if (cropLeft != 0) return std::nullopt;
  if (cropRight > width || cropTop > height || cropBottom > height || cropRight * stepX >= width ||
      (cropTop + cropBottom) * stepY >= height)
    return std::nullopt;
  sequence.width = static_cast<int32_t>(width - cropRight * stepX);
  sequence.height = static_cast<int32_t>(height - (cropTop + cropBottom) * stepY);
  return sequence;
}

// The sequence parameter set id of a picture parameter set.
std::optional<std::pair<uint32_t, uint32_t>> readPictureSetIds(NalSpan nal) {
  if ((nal.data[0] & 0x1F) != kPps) return std::nullopt;
  PayloadReader reader(nal);
  const uint32_t pps = reader.golomb.ue(), sps = reader.golomb.ue();
  if (reader.golomb.failed()) return std::nullopt;
  return std::make_pair(pps, sps);
}

// The picture parameter set id of the first IDR slice of the sample, when
// it comes before any other slice and no parameter set is in the sample.
std::optional<uint32_t> firstIdrPictureSet(const uint8_t* sample, uint32_t length, uint32_t nalLengthSize) {
  uint32_t at = 0;
  while (sample != nullptr && length - at > nalLengthSize) {
    uint32_t size = 0;
    for (uint32_t i = 0; i < nalLengthSize; ++i) size = (size << 8) | sample[at + i];
    at += nalLengthSize;
    if (size == 0 || size > length - at) return std::nullopt;
    const NalSpan nal{sample + at, size};
    at += size;
    const uint8_t type = nal.data[0] & 0x1F;
    if (type == kSps || type == kPps || (type >= kSliceNonIdr && type < kSliceIdr)) return std::nullopt;
    if (type != kSliceIdr || size < 2) continue;
    PayloadReader reader(nal);
    reader.golomb.ue();  // first_mb_in_slice
    if (reader.golomb.ue() > 9) return std::nullopt;  // slice_type
    const uint32_t pps = reader.golomb.ue();
    if (reader.golomb.failed()) return std::nullopt;
    return pps;
  }
  return std::nullopt;
}

}  // namespace

std::optional<H264PictureSize> h264ProgressivePictureSize(const uint8_t* avcC, uint32_t avcCLength,
                                                          const uint8_t* sample, uint32_t sampleLength) {
  const std::optional<AvcParameterSets> config = readAvcConfig(avcC, avcCLength);
  if (!config || config->sps.size() != 1 || config->pps.empty()) return std::nullopt;
  const std::optional<Sequence> sequence = readSequence(config->sps.front());
  if (!sequence) return std::nullopt;
  const std::optional<uint32_t> pictureSet = firstIdrPictureSet(sample, sampleLength, config->nalLengthSize);
  if (!pictureSet) return std::nullopt;
  for (const NalSpan& pps : config->pps) {
    const auto ids = readPictureSetIds(pps);
    if (ids && ids->first == *pictureSet) {
      if (ids->second != sequence->id) return std::nullopt;
      return H264PictureSize{sequence->width, sequence->height};
    }
  }
  return std::nullopt;
}

}  // namespace vorlan::bitstream
