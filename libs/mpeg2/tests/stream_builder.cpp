#include "stream_builder.h"

namespace mpeg2test {

// Appends the low count bits of value, highest first: bits(5, 3) adds 1, 0, 1.
void StreamBuilder::bits(uint32_t value, int32_t count) {
  for (int32_t i = count - 1; i >= 0; --i) {
    pending_ = (pending_ << 1) | ((value >> i) & 1);
    if (++pendingBits_ == 8) {
      bytes_.push_back(uint8_t(pending_));
      pending_ = 0;
      pendingBits_ = 0;
    }
  }
}

void StreamBuilder::align() {
  while (pendingBits_ != 0) bits(0, 1);
}

void StreamBuilder::startCode(uint8_t code) {
  // Start codes must begin on a byte boundary, so an open byte is first filled with zeros.
  align();
  bits(0x000001, 24);
  bits(code, 8);
}

void StreamBuilder::sequence(int32_t width, int32_t height, int32_t chromaFormat, bool progressive) {
  startCode(0xB3);
  bits(uint32_t(width), 12);
  bits(uint32_t(height), 12);
  bits(2, 4);       // 4:3
  bits(3, 4);       // 25 fps
  bits(0x3FFFF, 18);
  bits(1, 1);
  bits(112, 10);
  bits(0, 3);       // constrained parameters, no matrices
  // Chroma format 0 ends the sequence with its plain header, without the extension that carries
  // the format.
  if (chromaFormat == 0) return;
  startCode(0xB5);
  bits(1, 4);
  bits(0x82, 8);
  bits(progressive ? 1 : 0, 1);
  bits(uint32_t(chromaFormat), 2);
  bits(0, 4);
  bits(0, 12);
  bits(1, 1);
  bits(0, 8);
  bits(0, 1);
  bits(0, 7);
}

void StreamBuilder::gop(bool closed) {
  startCode(0xB8);
  bits(0, 25);
  bits(closed ? 1 : 0, 1);
  bits(0, 1);
}

void StreamBuilder::picture(int32_t type, int32_t structure, bool frameDct, int32_t concealmentFCode) {
  pictureType_ = type;
  startCode(0x00);
  bits(0, 10);
  bits(uint32_t(type), 3);
  bits(0xFFFF, 16);
  if (type == 2 || type == 3) bits(7, 4);
  if (type == 3) bits(7, 4);
  bits(0, 1);
  startCode(0xB5);
  bits(8, 4);
  const bool concealment = concealmentFCode >= 0;
  const uint32_t forward = concealment ? uint32_t(concealmentFCode) : type >= 2 ? 1 : 15,
                 backward = type == 3 ? 1 : 15;
  bits(forward, 4);
  bits(forward, 4);
  bits(backward, 4);
  bits(backward, 4);
  bits(0, 2);  // intra_dc_precision 8 bits
  bits(uint32_t(structure), 2);
  bits(1, 1);  // top_field_first
  bits(frameDct ? 1 : 0, 1);
  bits(concealment ? 1 : 0, 1);
  bits(0, 7);  // q_scale_type, intra_vlc, alternate scan, rff, 420 type, progressive frame, composite
}

// More macroblocks than a row holds run on into the rows below: five in a picture two wide fill
// rows 0 and 1 and one of row 2.
void StreamBuilder::intraSlice(int32_t row, int32_t macroblocks, int32_t blocks, int32_t lumaDc) {
  startCode(uint8_t(row + 1));
  bits(8, 5);  // quantiser_scale_code
  bits(0, 1);
  for (int32_t mb = 0; mb < macroblocks; ++mb) {
    bits(1, 1);  // macroblock_address_increment 1
    if (pictureType_ == 1) {
      bits(1, 1);  // macroblock_type intra
    } else {
      bits(3, 5);  // intra in a P or B picture
    }
    for (int32_t b = 0; b < blocks; ++b) {
      // Only the first luma block carries a difference. The later ones code zero against the
      // prediction and so keep its level: 12 makes the slice's luma 128 + 12 = 140.
      if (b == 0 && mb == 0 && lumaDc != 0) {
        bits(0x6, 3);  // luma dct_dc_size 4, then the differential
        // Size 4 covers magnitudes 8 to 15 only, with negatives offset by 15: 8 is written as 8
        // and -8 as 7.
        bits(uint32_t(lumaDc > 0 ? lumaDc : lumaDc + 15), 4);
      } else if (b < 4) {
        bits(0x4, 3);  // luma dct_dc_size 0
      } else {
        bits(0x0, 2);  // chroma dct_dc_size 0
      }
      bits(0x2, 2);  // end of block (table zero)
    }
  }
}

std::vector<uint8_t> StreamBuilder::bytes() const {
  std::vector<uint8_t> out = bytes_;
  // Pads the open byte in the copy alone, so building can go on afterwards. Pending bits 101 come
  // out as 10100000.
  if (pendingBits_ != 0) out.push_back(uint8_t(pending_ << (8 - pendingBits_)));
  return out;
}

}  // namespace mpeg2test
