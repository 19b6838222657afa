#pragma once
// Hand-made MPEG-2 headers and slices for the cases no encoder writes:
// most significant bit first, start codes byte aligned.
#include <cstdint>
#include <vector>

namespace mpeg2test {

// One intra slice of a hand-made picture: its row (0-based), its macroblocks
// and the luma DC differential of its first block.
struct SlicePlan {
  int32_t row, macroblocks, lumaDc;
};

class StreamBuilder {
 public:
  void bits(uint32_t value, int32_t count);
  void align();
  void startCode(uint8_t code);
  // Sequence header (default matrices) and, unless chromaFormat is 0, its extension.
  void sequence(int32_t width, int32_t height, int32_t chromaFormat, bool progressive);
  void gop(bool closed);
  // Picture header and picture coding extension (f_codes 1 when predicted).
  // With concealmentFCode 0 or more, concealment_motion_vectors is set and
  // the forward f_codes take that value.
  void picture(int32_t type, int32_t structure, bool frameDct, int32_t concealmentFCode = -1);
  // A slice of intra macroblocks at row (0-based), each block with an
  // immediate end of block; the first luma block of the slice has the DC
  // differential lumaDc (-15 to 15), every other block 0. The macroblock
  // type is the intra code of the last picture header's type.
  void intraSlice(int32_t row, int32_t macroblocks, int32_t blocks, int32_t lumaDc = 0);
  std::vector<uint8_t> bytes() const;

 private:
  std::vector<uint8_t> bytes_;
  uint32_t pending_ = 0;
  int32_t pendingBits_ = 0;
  int32_t pictureType_ = 1;
};

}  // namespace mpeg2test
