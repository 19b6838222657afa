#pragma once
// An encoder's input rows scaled to the planes it codes. 4:2:0 of an
// interlaced picture is reduced field by field: each field's chroma lines
// (even chroma lines the top field's, odd ones the bottom's) come from that
// field's own lines alone, never from the other field's instant, placed as
// interlaced MPEG-2 and H.264 place them (the top field's a quarter of a
// field line below its luma, the bottom field's three quarters). Other
// pictures scale as one.
#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace trv::codecs {

// Converts the two fields of an interlaced picture apart, each made of
// every other line of the source planes and written to every other line of
// the target planes, with a scaler made for one field (half the height),
// the top field's and the bottom field's: the chroma lines of an interlaced
// 4:2:0 picture belong to their fields. Null planes are left out. True when
// both fields came out whole.
bool scaleFieldsApart(SwsContext* topScaler, SwsContext* bottomScaler, const uint8_t* const from[4],
                      const int fromStrides[4], uint8_t* const to[4], const int toStrides[4], int height);
// The same with one scaler for both fields.
inline bool scaleFieldsApart(SwsContext* fieldScaler, const uint8_t* const from[4], const int fromStrides[4],
                             uint8_t* const to[4], const int toStrides[4], int height) {
  return fieldScaler != nullptr && scaleFieldsApart(fieldScaler, fieldScaler, from, fromStrides, to, toStrides, height);
}

class FieldScaler {
 public:
  // The scaler of width x height rows of `from` to codedWidth x height of
  // `to` with swscale's flags; by field when asked and the height holds
  // whole chroma lines of both fields. False when swscale refuses.
  bool reset(int width, int height, AVPixelFormat from, int codedWidth, AVPixelFormat to, int flags,
             bool interlaced420);
  void clear();
  bool ready() const { return scalers_[0] != nullptr; }
  bool byField() const { return byField_; }
  // The picture's height rows from planes to target (null planes unused).
  void scale(const uint8_t* const planes[4], const int strides[4], uint8_t* const target[4],
             const int linesizes[4]) const;

 private:
  std::shared_ptr<SwsContext> scalers_[2];
  bool byField_ = false;
  int height_ = 0;
};

}  // namespace trv::codecs
