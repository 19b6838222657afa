// The per-frame fields of a stream of output frames made from one metadata
// frame: a 16-bit running frame count, and per program a description text
// that is sent one character a frame (start mark, the text, end mark, and
// again from the start; 0 all along for an empty text).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vorlan/rdd6/rdd6_frame.h"

namespace vorlan::rdd6 {

class Sequence {
 public:
  Sequence() = default;
  // Starts at the frame count of the first sub-frame (of the second without
  // a first), with one text per program of the first sub-frame.
  explicit Sequence(const Frame& frame);

  uint16_t frameCount() const { return frameCount_; }
  std::vector<uint8_t> characters() const;
  // This frame's count and characters into frame.
  void update(Frame& frame) const { writeFrameFields(frame, frameCount_, characters()); }
  // One frame on: the count wraps at 16 bits.
  void advance();

 private:
  struct Text {
    std::string text;
    size_t position = 0;  // 0 start mark, 1..n the text, n + 1 end mark
  };
  uint16_t frameCount_ = 0;
  std::vector<Text> texts_;
};

}  // namespace vorlan::rdd6
