// The v210 packer the FFmpeg-based decoder libraries carry: one decoded
// 10-bit picture into the engine's v210 layout (128 bytes for every 48
// pixels of a row) by FFmpeg's "v210" encoder, after swscale when the
// picture is not planar 4:2:2 at 10 bits. Its messages go to FFmpeg's log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fieldscaler/field_scaler.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

struct AVCodecContext;
struct AVFrame;
struct SwsContext;

namespace trv::codecs {

// Where the two builds of the packer differ.
enum class V210Build {
  kHevc,  // the scaler is made at init from the first picture's format
  kH264   // the scaler is made at the first picture that needs one
};

struct FFV210enc {
  FFV210enc() = default;
  FFV210enc(const FFV210enc&) = delete;
  FFV210enc& operator=(const FFV210enc&) = delete;
  ~FFV210enc();  // logs "FFV210dec cleanup -> OK"

  std::shared_ptr<AVCodecContext> encoder;
  std::shared_ptr<SwsContext> scaler;
  // For interlaced 4:2:0 pictures: one field's conversion, made at the first.
  std::shared_ptr<SwsContext> fieldScaler;
  std::shared_ptr<AVFrame> converted;  // AV_PIX_FMT_YUV422P10LE with its own buffers
};

// Opens the encoder for pictures of that size and FFmpeg pixel format; the
// H.264 build takes its decoder's time base (30000/1001 when that is not
// positive). False, logged, when FFmpeg cannot: the packer stays unusable.
bool init_v210_encoder(FFV210enc& packer, int width, int height, AVRational timeBase, AVPixelFormat format,
                       V210Build build = V210Build::kHevc);

// Packs the frame into destination (at most capacity bytes): height rows of
// ((width + 47) / 48) * 128 bytes. An interlaced 4:2:0 picture of the H.264
// build holds each field's chroma on lines of its own, so its fields are
// brought to 4:2:2 apart. False, logged, on any failure, and without calling FFmpeg for a
// packer whose init failed.
bool encode_v210(FFV210enc& packer, const AVFrame* frame, uint8_t* destination, size_t capacity,
                 V210Build build = V210Build::kHevc);

}  // namespace trv::codecs
