// OpenJPEG's codec, stream and image objects owned by std::unique_ptr, each
// destroyed by OpenJPEG's own call for it, and the text of its messages.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <openjpeg.h>
}

namespace trv::codecs {

struct OpenJpegCodecDeleter {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct OpenJpegStreamDeleter {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct OpenJpegImageDeleter {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

using OpenJpegCodec = std::unique_ptr<opj_codec_t, OpenJpegCodecDeleter>;
using OpenJpegStream = std::unique_ptr<opj_stream_t, OpenJpegStreamDeleter>;
using OpenJpegImage = std::unique_ptr<opj_image_t, OpenJpegImageDeleter>;

// A line OpenJPEG hands its message callbacks, without its line ends.
inline std::string openJpegLine(const char* text) {
  std::string line(text);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

}  // namespace trv::codecs
