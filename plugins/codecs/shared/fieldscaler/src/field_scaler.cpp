#include "fieldscaler/field_scaler.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace trv::codecs {
namespace {

// chromaPosition in 1/256 of a luma line, as swscale counts; negative for
// its default.
SwsContext* makeScaler(int width, int height, AVPixelFormat from, int codedWidth, AVPixelFormat to, int flags,
                       int chromaPosition) {
  SwsContext* s = sws_alloc_context();
  if (s == nullptr) return nullptr;
  av_opt_set_int(s, "srcw", width, 0);
  av_opt_set_int(s, "srch", height, 0);
  av_opt_set_int(s, "src_format", from, 0);
  av_opt_set_int(s, "dstw", codedWidth, 0);
  av_opt_set_int(s, "dsth", height, 0);
  av_opt_set_int(s, "dst_format", to, 0);
  av_opt_set_int(s, "sws_flags", flags, 0);
  if (chromaPosition >= 0) av_opt_set_int(s, "dst_v_chr_pos", chromaPosition, 0);
  if (sws_init_context(s, nullptr, nullptr) < 0) {
    sws_freeContext(s);
    return nullptr;
  }
  return s;
}

}  // namespace

bool scaleFieldsApart(SwsContext* topScaler, SwsContext* bottomScaler, const uint8_t* const from[4],
                      const int fromStrides[4], uint8_t* const to[4], const int toStrides[4], int height) {
  if (topScaler == nullptr || bottomScaler == nullptr) return false;
  bool whole = true;
  for (int field = 0; field < 2; ++field) {
    const uint8_t* source[4] = {};
    int sourceStrides[4] = {};
    uint8_t* target[4] = {};
    int targetStrides[4] = {};
    for (int plane = 0; plane < 4; ++plane) {
      if (from[plane] != nullptr) {
        source[plane] = from[plane] + int64_t(field) * fromStrides[plane];
        sourceStrides[plane] = 2 * fromStrides[plane];
      }
      if (to[plane] != nullptr) {
        target[plane] = to[plane] + int64_t(field) * toStrides[plane];
        targetStrides[plane] = 2 * toStrides[plane];
      }
    }
    if (sws_scale(field == 0 ? topScaler : bottomScaler, source, sourceStrides, 0, height / 2, target,
                  targetStrides) != height / 2)
      whole = false;
  }
  return whole;
}

void FieldScaler::clear() {
  for (auto& scaler : scalers_) scaler.reset();
  byField_ = false;
  height_ = 0;
}

bool FieldScaler::reset(int width, int height, AVPixelFormat from, int codedWidth, AVPixelFormat to, int flags,
                        bool interlaced420) {
  clear();
  byField_ = interlaced420 && height % 4 == 0;
  height_ = height;
  for (int field = 0; field < (byField_ ? 2 : 1); ++field) {
    SwsContext* s = byField_ ? makeScaler(width, height / 2, from, codedWidth, to, flags, field == 0 ? 64 : 192)
                             : makeScaler(width, height, from, codedWidth, to, flags, -1);
    if (s == nullptr) {
      clear();
      return false;
    }
    scalers_[field] = std::shared_ptr<SwsContext>(s, sws_freeContext);
  }
  return true;
}

void FieldScaler::scale(const uint8_t* const planes[4], const int strides[4], uint8_t* const target[4],
                        const int linesizes[4]) const {
  if (!byField_) {
    sws_scale(scalers_[0].get(), planes, strides, 0, height_, target, linesizes);
    return;
  }
  // Each field as a picture of its own: every other row, from row 0 or 1.
  scaleFieldsApart(scalers_[0].get(), scalers_[1].get(), planes, strides, target, linesizes, height_);
}

}  // namespace trv::codecs
