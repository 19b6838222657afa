#include "frame_decode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <trv/glue/sample.h>
#include <trv/logger.h>

#include "codecopenjpeg/openjpeg_handles.h"
#include "codestream_walk.h"
#include "picture_packing.h"

extern "C" {
#include <openjpeg.h>
}

namespace trv::codecs {
namespace {

// The codestream handed to OpenJPEG from memory, read in place.
struct MemorySource {
  const uint8_t* data;
  size_t size;
  size_t position = 0;
};

OPJ_SIZE_T readSource(void* buffer, OPJ_SIZE_T bytes, void* user) {
  auto* source = static_cast<MemorySource*>(user);
  const size_t count = std::min<size_t>(bytes, source->size - source->position);
  if (count == 0) return OPJ_SIZE_T(-1);
  std::memcpy(buffer, source->data + source->position, count);
  source->position += count;
  return count;
}

OPJ_OFF_T skipSource(OPJ_OFF_T bytes, void* user) {
  auto* source = static_cast<MemorySource*>(user);
  if (bytes < 0) {
    const size_t back = std::min<size_t>(size_t(-bytes), source->position);
    source->position -= back;
    return -OPJ_OFF_T(back);
  }
  const size_t forward = std::min<size_t>(size_t(bytes), source->size - source->position);
  source->position += forward;
  return OPJ_OFF_T(forward);
}

OPJ_BOOL seekSource(OPJ_OFF_T offset, void* user) {
  auto* source = static_cast<MemorySource*>(user);
  if (offset < 0 || size_t(offset) > source->size) return OPJ_FALSE;
  source->position = size_t(offset);
  return OPJ_TRUE;
}

template <int32_t Level>
void keep(const char* text, void* user) {
  if (text == nullptr) return;
  static_cast<std::vector<LogLine>*>(user)->push_back({Level, openJpegLine(text), "OpenJPEG", 0});
}

// How the codestream's second and third components are sampled against
// its first.
enum class Sampling { kNone, k444, k422, k420 };

// The sampling of a decoded image of three unsigned components of one
// precision whose first fits a field of rows x width; kNone for any other.
Sampling samplingOf(const opj_image_t& image, int32_t width, int32_t rows) {
  if (image.numcomps != 3) return Sampling::kNone;
  const opj_image_comp_t* c = image.comps;
  if (c[0].dx != 1 || c[0].dy != 1 || c[0].w == 0 || c[0].h == 0) return Sampling::kNone;
  if (c[0].w > uint32_t(width) || c[0].h > uint32_t(rows)) return Sampling::kNone;
  const uint32_t dx = c[1].dx, dy = c[1].dy;
  if (dx < 1 || dx > 2 || dy < 1 || dy > dx) return Sampling::kNone;
  for (int i = 0; i < 3; ++i) {
    if (c[i].data == nullptr || c[i].sgnd != 0 || c[i].prec < 1 || c[i].prec > 16 || c[i].prec != c[0].prec)
      return Sampling::kNone;
    if (i > 0 && (c[i].dx != dx || c[i].dy != dy || c[i].w != (c[0].w + dx - 1) / dx ||
                  c[i].h != (c[0].h + dy - 1) / dy))
      return Sampling::kNone;
  }
  return dx == 1 ? Sampling::k444 : dy == 1 ? Sampling::k422 : Sampling::k420;
}

// Planes of 4:2:2 samples made from a codestream of another layout.
struct ConvertedPlanes {
  std::vector<int32_t> y, cb, cr;
};

// 4:2:0 chroma to 4:2:2: each row between the two chroma rows nearest it,
// weighted 3:1 (chroma sits midway between its two luma rows).
void chromaRows420(const int32_t* from, int32_t width, int32_t fromRows, int32_t rows, std::vector<int32_t>* to) {
  to->resize(size_t(width) * size_t(rows));
  for (int32_t y = 0; y < rows; ++y) {
    const int32_t closer = std::min(y / 2, fromRows - 1);
    const int32_t other = std::clamp(y % 2 != 0 ? closer + 1 : closer - 1, 0, fromRows - 1);
    const int32_t* a = from + size_t(closer) * width;
    const int32_t* b = from + size_t(other) * width;
    int32_t* out = to->data() + size_t(y) * width;
    for (int32_t x = 0; x < width; ++x) out[x] = (3 * a[x] + b[x] + 2) >> 2;
  }
}

// Each pair of columns' chroma averaged, as FFmpeg's scaler takes them.
void chromaColumns444(const int32_t* from, int32_t width, int32_t rows, std::vector<int32_t>* to) {
  const int32_t chromaWidth = (width + 1) / 2;
  to->resize(size_t(chromaWidth) * size_t(rows));
  for (int32_t y = 0; y < rows; ++y) {
    const int32_t* in = from + size_t(y) * width;
    int32_t* out = to->data() + size_t(y) * chromaWidth;
    for (int32_t x = 0; x < width; x += 2) out[x / 2] = (in[x] + in[std::min(x + 1, width - 1)] + 1) >> 1;
  }
}

// Full-range R G B to video-range Y Cb Cr 4:2:2 at the same precision, by
// the BT.709 matrix for HD pictures and BT.601 below, as the engine tags
// what it writes; Cb and Cr of each pair of columns averaged, as FFmpeg's
// scaler takes them.
void rgbTo422(const opj_image_comp_t* c, int32_t pictureHeight, ConvertedPlanes* out) {
  const int32_t width = int32_t(c[0].w), height = int32_t(c[0].h), chromaWidth = (width + 1) / 2;
  const int32_t precision = int32_t(c[0].prec);
  const bool hd = pictureHeight > 576;
  const double kr = hd ? 0.2126 : 0.299, kb = hd ? 0.0722 : 0.114, kg = 1.0 - kr - kb;
  const double top = double((1 << precision) - 1), unit = std::ldexp(1.0, precision - 8);
  const auto clip = [&](double v) { return int32_t(std::clamp(std::lround(v), 0L, long(top))); };
  out->y.resize(size_t(width) * height);
  out->cb.resize(size_t(chromaWidth) * height);
  out->cr.resize(size_t(chromaWidth) * height);
  std::vector<double> cb(static_cast<size_t>(width)), cr(static_cast<size_t>(width));
  for (int32_t row = 0; row < height; ++row) {
    const size_t at = size_t(row) * width;
    for (int32_t x = 0; x < width; ++x) {
      const double r = c[0].data[at + x] / top, g = c[1].data[at + x] / top, b = c[2].data[at + x] / top;
      const double luma = kr * r + kg * g + kb * b;
      out->y[at + x] = clip((16.0 + 219.0 * luma) * unit);
      cb[x] = (b - luma) / (2.0 * (1.0 - kb));
      cr[x] = (r - luma) / (2.0 * (1.0 - kr));
    }
    for (int32_t x = 0; x < width; x += 2) {
      const int32_t right = std::min(x + 1, width - 1);
      const double u = (cb[x] + cb[right]) / 2.0, v = (cr[x] + cr[right]) / 2.0;
      out->cb[size_t(row) * chromaWidth + x / 2] = clip((128.0 + 224.0 * u) * unit);
      out->cr[size_t(row) * chromaWidth + x / 2] = clip((128.0 + 224.0 * v) * unit);
    }
  }
}

// One field's codestream and where its rows go.
struct FieldTarget {
  const PackingRow& packing;
  int32_t field;
  uint8_t* picture;
  int32_t stride;
  size_t capacity;
  uint32_t colourSpace;  // the JP2 header's, 0 when none
};

class FrameDecoder {
 public:
  FrameDecoder(const FrameSettings& settings, DecodedFrame* result) : s_(settings), result_(result) {}

  void error(const std::string& text, int32_t line) const {
    if (s_.keepLog) result_->log.push_back({kLogError, text, kDecoderFunction, line});
  }

  // One codestream into every second row from row `field` (every row when
  // not interlaced); false when it cannot be decoded into the picture.
  bool decodeField(const uint8_t* data, size_t size, const FieldTarget& target) const {
    MemorySource source{data, size};
    OpenJpegCodec codec(opj_create_decompress(OPJ_CODEC_J2K));
    OpenJpegStream stream(opj_stream_create(64 * 1024, OPJ_TRUE));
    if (!codec || !stream) return false;
    if (s_.keepLog) {
      opj_set_error_handler(codec.get(), keep<kLogError>, &result_->log);
      opj_set_warning_handler(codec.get(), keep<kLogWarning>, &result_->log);
      opj_set_info_handler(codec.get(), keep<kLogDebug>, &result_->log);
    }
    opj_stream_set_user_data(stream.get(), &source, nullptr);
    opj_stream_set_user_data_length(stream.get(), size);
    opj_stream_set_read_function(stream.get(), readSource);
    opj_stream_set_skip_function(stream.get(), skipSource);
    opj_stream_set_seek_function(stream.get(), seekSource);

    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) return false;
    if (s_.openJpegThreads > 1) opj_codec_set_threads(codec.get(), s_.openJpegThreads);
    opj_image_t* header = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &header)) {
      opj_image_destroy(header);
      return false;
    }
    OpenJpegImage image(header);
    // A codestream wider or taller than the picture is refused before its
    // samples are decoded.
    const int32_t step = s_.interlaced != 0 ? 2 : 1;
    const int32_t rows = (s_.height - target.field + step - 1) / step;
    if (image->numcomps != 3) {
      error("Decode failed: unsupported numbers of image components", __LINE__);
      return false;
    }
    if (image->x1 - image->x0 > uint32_t(s_.width) || image->y1 - image->y0 > uint32_t(rows)) return false;
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
      return false;
    // The codestream's own sampling decides how its components are read:
    // the file's descriptor may announce another than the encoder wrote.
    // Full-size components are R G B unless a JP2 header calls them sYCC
    // (as FFmpeg reads them); the 4:2:2 layouts get R G B as Y Cb Cr, and
    // 4:4:4 and 4:2:0 chroma brought to 4:2:2.
    const Sampling sampling = samplingOf(*image, s_.width, rows);
    const bool fits = target.packing.rgb ? sampling == Sampling::k444 : sampling != Sampling::kNone;
    if (!fits) {
      error("Decode failed: the codestream's components do not fit the picture's layout", __LINE__);
      return false;
    }
    const opj_image_comp_t* c = image->comps;
    Planes planes{c[0].data, c[1].data, c[2].data, int32_t(c[0].w), int32_t(c[0].h), int32_t(c[0].prec), s_.width};
    ConvertedPlanes converted;
    constexpr uint32_t kSycc = 18;
    if (!target.packing.rgb && sampling == Sampling::k444 && target.colourSpace == kSycc) {
      chromaColumns444(c[1].data, int32_t(c[1].w), planes.height, &converted.cb);
      chromaColumns444(c[2].data, int32_t(c[2].w), planes.height, &converted.cr);
      planes.cb = converted.cb.data();
      planes.cr = converted.cr.data();
    } else if (!target.packing.rgb && sampling == Sampling::k444) {
      rgbTo422(c, s_.height, &converted);
      planes.y = converted.y.data();
      planes.cb = converted.cb.data();
      planes.cr = converted.cr.data();
    } else if (sampling == Sampling::k420) {
      chromaRows420(c[1].data, int32_t(c[1].w), int32_t(c[1].h), planes.height, &converted.cb);
      chromaRows420(c[2].data, int32_t(c[2].w), int32_t(c[2].h), planes.height, &converted.cr);
      planes.cb = converted.cb.data();
      planes.cr = converted.cr.data();
    }
    const size_t rowBytes = target.packing.rowBytes(std::max(planes.width, s_.width));
    for (int32_t y = 0; y < planes.height; ++y) {
      const size_t offset = size_t(target.field + y * step) * size_t(target.stride);
      if (offset + rowBytes > target.capacity) return false;
      target.packing.packRow(planes, y, target.picture + offset);
    }
    return true;
  }

  void decode(TRVSample* sample) {
    const PackingRow* packing = packingFor(s_.pixelFormat);
    if (packing == nullptr || s_.width <= 0 || s_.height <= 0) {
      error("Decode failed: the pixel format or frame size cannot be filled", __LINE__);
      result_->status = kStatusDecodeFailed;
      return;
    }
    TRVDataSample* picture = nullptr;
    const TRVStatus made = createVideoDataSample(&picture, nullptr, s_.width, s_.height, s_.pixelFormat);
    if (made != kStatusOk || picture == nullptr) {
      result_->status = made != kStatusOk ? made : kStatusOutOfMemory;
      return;
    }
    std::unique_ptr<TRVDataSample, void (*)(TRVDataSample*)> held(picture, [](TRVDataSample* d) { d->release(); });
    auto* destination = static_cast<uint8_t*>(picture->getBuffer(0));
    const int32_t stride = picture->getStride(0);
    const size_t capacity = picture->getSize(0);
    if (destination == nullptr || stride <= 0 || size_t(stride) < packing->rowBytes(s_.width)) {
      result_->status = kStatusOutOfMemory;
      return;
    }
    TRVDataSample* video = sample->getVideo();
    const auto* data = static_cast<const uint8_t*>(video->getBuffer(0));
    size_t remaining = video->getSize(0);
    const int32_t fields = s_.interlaced != 0 ? 2 : 1;
    for (int32_t field = 0; field < fields; ++field) {
      const CodedPicture coded = findCodedPicture(data, remaining);
      const FieldTarget target{*packing, field, destination, stride, capacity, coded.colourSpace};
      if (coded.length == 0 || !decodeField(data + coded.start, coded.length, target)) {
        error("failed to decode line, frame number - " + std::to_string(sample->getFrameNumber()) + ", pitch - " +
                  std::to_string(stride) + ", undecoded left data size - " + std::to_string(remaining) +
                  ", interlaced - " + std::to_string(s_.interlaced) + ", depth - " + std::to_string(packing->bits),
              __LINE__);
        result_->status = kStatusDecodeFailed;
        return;
      }
      data += coded.consumed;
      remaining -= coded.consumed;
    }
    result_->picture = held.release();
  }

 private:
  const FrameSettings& s_;
  DecodedFrame* result_;
};

}  // namespace

DecodedFrame::~DecodedFrame() {
  if (picture != nullptr) picture->release();
}

void decodeFrame(const FrameSettings& settings, TRVSample* sample, DecodedFrame* result) {
  try {
    FrameDecoder(settings, result).decode(sample);
  } catch (...) {
    if (result->picture != nullptr) result->picture->release();
    result->picture = nullptr;
    result->status = kStatusDecodeFailed;
  }
}

}  // namespace trv::codecs
