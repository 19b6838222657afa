// Where a JPEG 2000 codestream ends: its markers and tile-part lengths walked
// from SOC to EOC, so that a second codestream (the second field) can follow.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trv::codecs {

// The length of the codestream at data, its EOC marker included; 0 when the
// bytes hold no complete codestream.
size_t codestreamLength(const uint8_t* data, size_t size);

// One coded picture at the start of the bytes: a bare codestream, or a JP2
// file (as FFmpeg's encoders write by default) whose contiguous codestream
// box holds it.
struct CodedPicture {
  size_t start = 0;     // of the codestream
  size_t length = 0;    // of the codestream, EOC included; 0: none found
  size_t consumed = 0;  // bytes up to the next picture
  // The JP2 header's enumerated colour space (16 sRGB, 17 greyscale, 18
  // sYCC); 0 for a bare codestream or a header without one.
  uint32_t colourSpace = 0;
};
CodedPicture findCodedPicture(const uint8_t* data, size_t size);

}  // namespace trv::codecs
