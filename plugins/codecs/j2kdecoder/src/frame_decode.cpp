#include "frame_decode.h"

#include <algorithm>
#include <cstring>
#include <memory>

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

// Whether the decoded image is 4:2:2 (three full-size components for an
// RGB layout) of unsigned samples that fit a field of rows x width.
bool fitsLayout(const opj_image_t& image, int32_t width, int32_t rows, bool rgb) {
  if (image.numcomps != 3) return false;
  const opj_image_comp_t* c = image.comps;
  if (c[0].dx != 1 || c[0].dy != 1 || c[0].w == 0 || c[0].h == 0) return false;
  if (c[0].w > uint32_t(width) || c[0].h > uint32_t(rows)) return false;
  for (int i = 0; i < 3; ++i) {
    if (c[i].data == nullptr || c[i].sgnd != 0 || c[i].prec < 1 || c[i].prec > 16 || c[i].prec != c[0].prec)
      return false;
    const uint32_t dx = rgb ? 1 : 2;
    if (i > 0 && (c[i].dx != dx || c[i].dy != 1 || c[i].w != (c[0].w + dx - 1) / dx || c[i].h != c[0].h))
      return false;
  }
  return true;
}

// One field's codestream and where its rows go.
struct FieldTarget {
  const PackingRow& packing;
  int32_t field;
  uint8_t* picture;
  int32_t stride;
  size_t capacity;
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
    if (!fitsLayout(*image, s_.width, rows, target.packing.rgb)) {
      error("Decode failed: the codestream's components do not fit the picture's layout", __LINE__);
      return false;
    }
    const opj_image_comp_t* c = image->comps;
    const Planes planes{c[0].data, c[1].data, c[2].data, int32_t(c[0].w), int32_t(c[0].h), int32_t(c[0].prec),
                        s_.width};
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
      if (coded.length == 0 ||
          !decodeField(data + coded.start, coded.length, {*packing, field, destination, stride, capacity})) {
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
