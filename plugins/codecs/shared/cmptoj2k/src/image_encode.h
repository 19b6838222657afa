// One 4:2:2 picture of the kit's sample layouts coded by OpenJPEG into a
// JPEG 2000 codestream (ISO/IEC 15444-1, no file wrapper).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cmpto {

struct StreamSettings {
  int resolutions = 6;
  int codeblockWidth = 64, codeblockHeight = 64;
  int precinctWidth = 0, precinctHeight = 0;  // 0: the largest
  int mct = 0;
  int width = 0, height = 0;
  int format = -1;  // cmpto_j2k_enc_samples_format
  int progression = 0;
  bool lossless = false;
  size_t limit = 0;  // bytes, 0 for none
  int tileWidth = 0, tileHeight = 0;
};

// A line OpenJPEG wrote while coding: 0 error, 1 warning, 2 information.
struct Message {
  int level;
  std::string text;
};

// Bytes of one row of the layout; 0 for an unknown layout.
size_t minimumRowBytes(int format, int width);

// The samples (rows of stride bytes) into codestream; false when the
// settings or the buffer cannot be coded, or a limited codestream does not
// fit its limit. messages receives what OpenJPEG said while making the
// codestream kept (or the last one tried). OpenJPEG codes it on `threads`
// threads (the same codestream for any number).
bool encodeImage(const StreamSettings& settings, const uint8_t* samples, size_t size, std::vector<uint8_t>& codestream,
                 std::vector<Message>& messages, int threads = 1);

}  // namespace cmpto
